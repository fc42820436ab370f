#!/usr/bin/env bash
# Builds the C++ test suites again with the sanitizers and runs them; scripts/test.sh runs it
# after the other suites. Every C++ suite runs with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/, beside the build folder), and the suites whose code runs on threads
# of its own with ThreadSanitizer (build-tsan/). The programs the suites start (dorvane,
# dorvane-cli) are built the same way and report the same way. A report fails the case that
# caused it, and so the run; memory left unfreed at exit counts as a report.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}

# run NAME SANITIZERS LABELS: configures and builds $build-NAME, runs the cases of LABELS
# (a sanitized build has only the C++ suites, each labelled with its module).
# Chained with &&: called as `run ... || status=1`, the function runs without set -e.
run() {
  local dir=$build-$1
  echo "test-sanitized: $2 in $dir"
  cmake -S "$top" -B "$dir" -G Ninja -DDORVANE_SANITIZE="$2" >/dev/null &&
    cmake --build "$dir" -j "$(nproc)" --target cpp_tests &&
    ctest --test-dir "$dir" -L "$3" --output-on-failure --no-tests=error -j "$(nproc)"
}

status=0
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run asan address,undefined '.' || status=1
# GLib is not built with ThreadSanitizer: tests/sanitizers/tsan.supp names what it hands
# between threads out of its sight. The longest history keeps the stack of a report's
# earlier side, which those lines are matched against.
TSAN_OPTIONS="history_size=7 suppressions=$top/tests/sanitizers/tsan.supp" \
  run tsan thread '^(jobs|transfer|search|archive|files|commands|shell)$' || status=1
exit "$status"
