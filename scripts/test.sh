#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite through ctest, then
# the C++ suites again under the sanitizers (scripts/test-sanitized.sh). Fails when either
# run does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=1
"$top/scripts/test-sanitized.sh" || status=1
exit "$status"
