#!/usr/bin/env bash
# Installs everything the build and the test suites need on Debian 12. Idempotent and quiet:
# packages already present are left alone, and apt-get is only asked when something is missing.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # libraries of the back end
  libfmt-dev nlohmann-json3-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libbrotli-dev brotli zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libxxhash-dev libssl-dev
  libarchive-dev libtag1-dev librust-blake3-dev
  # programs the back end starts: opening files with their applications, mounting volumes
  xdg-utils udisks2
  # tests
  libgtest-dev libgmock-dev googletest
  xvfb xauth dbus dbus-daemon dbus-bin webkit2gtk-driver xdotool
  # xprop: the journeys read the window's icon with it
  x11-utils
  python3 bsdextrautils zip unzip xz-utils zstd bzip2 7zip p7zip-full xorriso libarchive-tools tzdata
  # places and drives: lsblk, the udisks tool (udisks2, above) and zoxide, run for real where
  # they can run
  util-linux zoxide
  clang-16 libclang-rt-16-dev
  # the C++ formatter (.clang-format is written for its version 14)
  clang-format
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # audio fixtures made at test time, and ffprobe as the reference for their facts
  sox flac lame vorbis-tools opus-tools speex wavpack musepack-tools ffmpeg
  # the loudness reference that the level analysis is checked against (tests only)
  libebur128-dev
  # page build, artwork and the user guide
  groff ghostscript fonts-dejavu-core
  # the colour symbols the page draws (the lock of an encrypted drive), as a desktop has them
  fonts-noto-color-emoji
  # the Debian package and its checks
  dpkg-dev desktop-file-utils
  # reference tools of the copy and digest benchmark
  rsync xxhash b3sum
  # reference tools of the find-files benchmark
  fd-find ripgrep
)
# Node.js and npm: a machine may bring its own build (with npm inside); only a machine
# without node gets Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (or install the packages above yourself)" >&2
    exit 1
  fi
  echo "setup: the first install takes a few minutes; apt-get is quiet until it is done"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

top=$(cd "$(dirname "$0")/.." && pwd)

# The page's build and tests run on Debian 12's own Node.js 18 and on anything newer; an
# older node is named here, before npm refuses it in words that are easy to miss.
need=$(sed -n 's/^ *"node": *">=\([0-9.]*\)".*/\1/p' "$top/package.json")
have=$(node -p 'process.versions.node' 2>/dev/null || echo none)
if [ -n "$need" ] && { [ "$have" = none ] || [ "$(printf '%s\n%s\n' "$need" "$have" | sort -V | head -n 1)" != "$need" ]; }; then
  echo "setup: Node.js $have is too old: the page's build and tests need Node.js $need or later." >&2
  echo "setup: install a newer nodejs, or remove this one so that Debian's own is installed." >&2
  exit 1
fi

# npm packages of the page build (pinned in package-lock.json; .npmrc makes npm refuse a
# package whose declared node range leaves this node out)
if [ -f "$top/package-lock.json" ]; then
  if [ ! -d "$top/node_modules" ] || [ "$top/package-lock.json" -nt "$top/node_modules/.package-lock.json" ]; then
    (cd "$top" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
