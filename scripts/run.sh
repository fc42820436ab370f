#!/usr/bin/env bash
# Installs what is missing, builds the program (only the program: the test suites are built by
# scripts/test.sh), and starts Dorvane with the given arguments. A build made without the
# window lists your home folder through the back end instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
if grep -q '^DORVANE_WINDOW:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake --build "$build" -j "$(nproc)" --target dorvane
  exec "$build/dorvane" "$@"
fi
cmake --build "$build" -j "$(nproc)" --target dorvane-cli
echo "This build has no window; listing ~ through the back end instead:"
"$build/tools/dorvane-cli" list_dir '{"path":"~","showHidden":false}' | head -c 2000
echo
