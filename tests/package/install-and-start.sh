#!/usr/bin/env bash
# Installs the package made by check-deb.sh with apt, as the README shows it, starts the
# installed /usr/bin/dorvane once in a private X server and session bus (tests/e2e/launch.mjs),
# and removes the package again when it was not installed before, so that the machine is left
# as it was. Needs root.
#
#   tests/package/install-and-start.sh SOURCE_DIR BUILD_DIR
#
# CTest runs it alone (RUN_SERIAL): while the package is installed, /usr/bin/dorvane and a
# desktop entry that opens folders exist on the machine. A lock file keeps two test runs on
# one machine from installing and removing it under each other.
set -euo pipefail
top=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "installing a package needs root"
  exit 77
fi
version=$(sed -n 's/^project(dorvane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
deb=$build/package/dorvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb (check-deb.sh makes it)"; exit 1; }

exec 9>/tmp/dorvane-package-test.lock
flock 9

before=$(dpkg-query -W -f='${Status} ${Version}' dorvane 2>/dev/null || true)
remove() {
  if [[ $before != "install ok installed"* ]]; then
    apt-get remove -y -q -o DPkg::Lock::Timeout=600 dorvane >/dev/null
  else
    echo "# dorvane ${before##* } was installed before this test; the package built here stays installed"
  fi
}
trap remove EXIT

# apt-get wants a path that names a file, not a package.
apt-get install -y -q -o DPkg::Lock::Timeout=600 "$(realpath "$deb")" >/dev/null
status=$(dpkg-query -W -f='${Status} ${Version}' dorvane)
[ "$status" = "install ok installed $version" ] || { echo "FAIL: after apt-get install: $status"; exit 1; }
[ "$(command -v dorvane)" = /usr/bin/dorvane ] || { echo "FAIL: dorvane on PATH is $(command -v dorvane)"; exit 1; }

xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session --config-file="$top/tests/e2e/session-bus.conf" -- \
  node "$top/tests/e2e/launch.mjs" --command /usr/bin/dorvane --output "$build/tests/e2e/output/installed"
