#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dorvane with the given arguments. A build
# made without the window lists your home folder through the back end instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${DORVANE_BUILD_DIR:-$top/build}
"$top/scripts/setup-deps.sh"
"$top/scripts/build.sh"
if [ -x "$build/dorvane" ]; then
  exec "$build/dorvane" "$@"
fi
echo "This build has no window; listing ~ through the back end instead:"
"$build/dorvane-cli" list_dir '{"path":"~","showHidden":false}' | head -c 2000
echo
