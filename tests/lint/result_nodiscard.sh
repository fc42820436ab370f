#!/usr/bin/env bash
# A Result or a Status that a call drops is a compile error: compiles a few lines that use
# them with the build's own compiler and warning flags, once as they are (which must compile)
# and once with one dropped call (which must fail, naming the line and the attribute).
#
#   tests/lint/result_nodiscard.sh COMPILER SOURCE_DIR
set -euo pipefail
compiler=$1
top=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/use.cpp" <<'CPP'
#include "core/result.h"
namespace dorvane {
Status check() { return {}; }
Result<int> count() { return 3; }
int use() {
  if (!check()) return -1;
  const Result<int> n = count();
  static_cast<void>(check());  // a drop that is meant
#ifdef DROP
  DROP;
#endif
  return n ? *n : 0;
}
}  // namespace dorvane
CPP

flags=(-std=c++23 -fsyntax-only -Wall -Wextra -Werror=unused-result "-I$top/src")
failures=0
if ! out=$("$compiler" "${flags[@]}" "$work/use.cpp" 2>&1); then
  echo "FAIL: the lines that use every Result do not compile:"
  echo "$out"
  failures=$((failures + 1))
fi
for drop in 'check()' 'count()'; do
  if out=$("$compiler" "${flags[@]}" "-DDROP=$drop" "$work/use.cpp" 2>&1); then
    echo "FAIL: dropping $drop compiles"
    failures=$((failures + 1))
  elif [[ $out != *"use.cpp:10:"*"nodiscard"* ]]; then
    echo "FAIL: dropping $drop fails, but not for the dropped result on line 10:"
    echo "$out"
    failures=$((failures + 1))
  fi
done
if ((failures)); then exit 1; fi
echo "result_nodiscard: a dropped Result or Status does not compile"
