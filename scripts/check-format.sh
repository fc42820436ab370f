#!/usr/bin/env bash
# Checks that the C and C++ sources (src/, tests/cpp/, tools/, bench/, fuzz/) are formatted as
# .clang-format says, without changing them. Each file that is not is named with the first
# lines of the change clang-format would make; the exit status is 1 when any is found.
# scripts/format.sh makes the changes. The ctest test lint.clang_format runs this.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/clang-format-files.sh
. "$top/scripts/clang-format-files.sh"
cd "$top"
tool=$(find_clang_format)
checked=0
bad=()
while IFS= read -r -d '' f; do
  checked=$((checked + 1))
  if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
    bad+=("$f")
    if ((${#bad[@]} <= 10)); then
      echo "--- $f is not formatted; clang-format would change:"
      "$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | sed -n '3,22p' || true
    fi
  fi
done < <(format_files)
if ((${#bad[@]})); then
  if ((${#bad[@]} > 10)); then
    echo "--- and $((${#bad[@]} - 10)) more:"
    printf '    %s\n' "${bad[@]:10}"
  fi
  echo "check-format: ${#bad[@]} of $checked files are not formatted; scripts/format.sh formats them"
  exit 1
fi
echo "check-format: all $checked files are formatted"
