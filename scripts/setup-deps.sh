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
  # tests
  libgtest-dev libgmock-dev googletest
  xvfb xauth dbus dbus-daemon dbus-bin webkit2gtk-driver xdotool
  python3 zip unzip xz-utils zstd bzip2 7zip p7zip-full xorriso libarchive-tools tzdata
  clang-16 libclang-rt-16-dev
  # the C++ formatter (.clang-format is written for its version 14)
  clang-format
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # audio fixtures made at test time, and ffprobe as the reference for their facts
  sox flac lame vorbis-tools opus-tools speex wavpack musepack-tools ffmpeg
  # page build, artwork and the user guide
  groff ghostscript fonts-dejavu-core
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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the page build (pinned in package-lock.json)
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$top/package-lock.json" ]; then
  if [ ! -d "$top/node_modules" ] || [ "$top/package-lock.json" -nt "$top/node_modules/.package-lock.json" ]; then
    (cd "$top" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
