#!/usr/bin/env bash
# The include-layer check against a made-up tree: each case adds one include to one file and
# says whether the check must pass or name that file and line. The tree holds every module of
# the real map, so the cases test the map and the reading of includes, not the checkout's code.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
check="$top/scripts/check-include-layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

modules=(core assets files jobs system archive transfer search preview audioinfo legal commands shell app)

# file | the line added after line 1 | pass or fail
cases=(
  'core/a.cpp|#include "commands/request.h"|fail'
  'core/a.h|#include "assets/assets.h"|fail'
  'assets/a.cpp|#include "core/result.h"|fail'
  'files/a.cpp|#include "system/places.h"|fail'
  'files/a.cpp|  #  include "jobs/jobs.h"|fail'
  'system/a.cpp|#include "files/paths.h"|pass'
  'archive/a.cpp|#include "system/launch.h"|pass'
  'transfer/a.cpp|#include "search/glob.h"|fail'
  'legal/a.cpp|#include "preview/preview.h"|fail'
  'legal/a.cpp|#include "archive/kinds.h"|pass'
  'audioinfo/sub/a.cpp|#include "archive/kinds.h"|pass'
  'audioinfo/sub/a.cpp|#include "commands/args.h"|fail'
  'commands/a.cpp|#include "legal/legal.h"|pass'
  'commands/a.cpp|#include "shell/shell.h"|fail'
  'shell/a.cpp|#include "assets/assets.h"|pass'
  'app/a.cpp|#include "shell/shell.h"|pass'
  'core/a.cpp|#include "gio/gio.h"|pass'
  'core/a.cpp|// #include "commands/request.h"|pass'
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$c"
  rm -rf "$work/src"
  for m in "${modules[@]}"; do
    mkdir -p "$work/src/$m"
    printf '#pragma once\n' >"$work/src/$m/own.h"
  done
  mkdir -p "$(dirname "$work/src/$file")"
  printf '#pragma once\n%s\n' "$line" >"$work/src/$file"
  set +e
  out=$(python3 "$check" --root "$work" 2>&1)
  rc=$?
  set -e
  if [[ $want == pass && $rc -ne 0 ]]; then
    echo "FAIL: src/$file with '$line' should pass; the check said (status $rc):"
    echo "$out"
    failures=$((failures + 1))
  elif [[ $want == fail && ($rc -ne 1 || $out != *"src/$file:2: "*) ]]; then
    echo "FAIL: src/$file with '$line' should be named at line 2; the check said (status $rc):"
    echo "$out"
    failures=$((failures + 1))
  fi
done

# A folder under src/ that the map does not place is a finding of its own.
rm -rf "$work/src"
mkdir -p "$work/src/core" "$work/src/newmodule"
set +e
out=$(python3 "$check" --root "$work" 2>&1)
rc=$?
set -e
if [[ $rc -ne 1 || $out != *"src/newmodule/: "* ]]; then
  echo "FAIL: an unplaced module should be named; the check said (status $rc):"
  echo "$out"
  failures=$((failures + 1))
fi

if ((failures)); then
  echo "include_layers_selftest: $failures case(s) failed"
  exit 1
fi
echo "include_layers_selftest: all $((${#cases[@]} + 1)) cases behaved"
