#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite through ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
