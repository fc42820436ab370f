#!/usr/bin/env bash
# Runs Debian 12's own Node.js 18 with the given arguments, beside whatever node the machine
# has, so that the page suites are tried on the oldest node a fresh Debian 12 gives them.
#
#   tests/js/debian-node.sh FOLDER [node arguments...]
#
# The first call fetches the packages from the machine's apt sources (apt-get download, no
# install) and unpacks them into FOLDER. Debian builds its node with acorn, cjs-module-lexer
# and undici left out of the binary and read from /usr/share/nodejs, so node runs in a
# private mount namespace in which FOLDER's /usr/share lies over the machine's (root, or
# unprivileged user namespaces, are needed for that). Ends with 77 (skipped) when the apt
# sources hold no Node.js 18 of Debian's, when no private mount namespace can be made, or
# when the node on PATH is Debian's 18 already: the page suites run on it anyway then.
set -euo pipefail
dir=$1
shift

current=$(node -p 'process.versions.node' 2>/dev/null || true)
if [[ $current == 18.* ]] && [ "$(command -v node)" = /usr/bin/node ] && dpkg-query -W -f='${Version}' nodejs 2>/dev/null | grep -q '^18\.'; then
  echo "debian-node: the node on PATH is Debian's $current already"
  exit 77
fi

root=$dir/root
if [ ! -x "$root/usr/bin/node" ]; then
  # The newest of Debian's own 18.x builds the sources offer ("+dfsg" sets them apart from
  # other vendors' packages of the same name); the machine's candidate may be another node.
  version=$(apt-cache madison nodejs | awk -F'|' '{gsub(/ /, "", $2); print $2}' | grep '^18\..*+dfsg' | sort -V | tail -n 1 || true)
  if [ -z "$version" ]; then
    echo "debian-node: the apt sources offer no Node.js 18 (apt-get update first?)"
    exit 77
  fi
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  # apt's own download user cannot write into a private folder; what it fetches is checked
  # against the signed package lists all the same.
  (cd "$dir/debs" && apt-get download -q=2 -o APT::Sandbox::User=root \
    "nodejs=$version" "libnode108=$version" node-acorn node-cjs-module-lexer node-undici)
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
fi

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount)
else
  namespace=(unshare --mount --map-root-user)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "debian-node: this machine allows no private mount namespace (${namespace[*]})"
  exit 77
fi
libdir=$(echo "$root"/usr/lib/*-linux-gnu*)
# The overlay is mounted in the namespace only: nothing of the machine's /usr/share changes.
exec "${namespace[@]}" sh -c '
  root=$1 libdir=$2; shift 2
  mount -t overlay debian-node -o "lowerdir=$root/usr/share:/usr/share" /usr/share &&
  LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "$root/usr/bin/node" "$@"
' debian-node "$root" "$libdir" "$@"
