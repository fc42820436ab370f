#!/usr/bin/env bash
# Formats the C and C++ sources (src/, tests/cpp/, tools/, bench/, fuzz/) in place with
# clang-format and the repository's .clang-format. Debian 12's clang-format 14 is the one
# the style is written for (scripts/setup-deps.sh installs it); another version formats a
# little differently and is refused. scripts/check-format.sh checks without changing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/clang-format-files.sh
. "$top/scripts/clang-format-files.sh"
cd "$top"
tool=$(find_clang_format)
count=0
while IFS= read -r -d '' f; do
  "$tool" -i --style=file "$f"
  count=$((count + 1))
done < <(format_files)
echo "format: $count files formatted with $("$tool" --version | head -1)"
