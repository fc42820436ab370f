# shellcheck shell=bash
# What scripts/format.sh and scripts/check-format.sh share: the clang-format to use and the
# files it formats. Sourced, not run.

# The C and C++ sources, NUL-separated, in a stable order.
format_files() {
  find src tests/cpp tools bench fuzz -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 |
    sort -z
}

# The path of clang-format 14: clang-format-14, or clang-format when that is version 14.
find_clang_format() {
  local candidate
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null &&
        "$candidate" --version | grep -Eq 'clang-format version 14\.'; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "clang-format 14 (Debian 12's) is not installed: scripts/setup-deps.sh installs it" >&2
  return 1
}
