#!/usr/bin/env bash
# Installs what is missing, builds the program and makes its Debian package:
# build/package/dorvane_<version>_<architecture>.deb (or under $DORVANE_BUILD_DIR). Extra
# arguments go to cmake, as with build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "package: this build has no window (-DDORVANE_WINDOW=OFF), so there is nothing to package" >&2
  exit 1
fi
if grep -q '^DORVANE_AUTOMATION:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "package: this build lets WebDriver drive the window (-DDORVANE_AUTOMATION=ON); it is never packaged" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target dorvane
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/package/*.deb
