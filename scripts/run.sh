#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dorvane. Without the window in this build it
# runs a headless check of the back end instead: it lists your home folder through the
# command dispatcher.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
if [ -x "$build/dorvane" ]; then
  exec "$build/dorvane" "$@"
fi
echo "The window is not part of this build yet; listing ~ through the back end instead:"
"$build/dorvane-cli" list_dir '{"path":"~","showHidden":false}' | head -c 2000
echo
