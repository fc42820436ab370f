#!/usr/bin/env bash
# Makes the Debian package with scripts/package.sh, as the README shows it, and checks what
# is inside: exactly the program, its desktop entry (valid, a file manager for folders,
# started with URLs), the nine icons at the sizes of their hicolor folders, the licence and
# the copyright file; no maintainer scripts; no automation in the program; the control
# fields.
#
#   tests/package/check-deb.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1
build=$2
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

version=$(sed -n 's/^project(dorvane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
deb=$build/package/dorvane_${version}_$(dpkg --print-architecture).deb

DORVANE_BUILD_DIR=$build "$top/scripts/package.sh"
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh made no $deb"; exit 1; }

# The file list: every path with its owner and mode, nothing more and nothing less.
id=org.dorvane.Dorvane
expected=(
  "-rwxr-xr-x root/root ./usr/bin/dorvane"
  "-rw-r--r-- root/root ./usr/lib/dorvane/dorvane-taglib.so"
  "-rw-r--r-- root/root ./usr/share/applications/$id.desktop"
  "-rw-r--r-- root/root ./usr/share/doc/dorvane/LICENSE"
  "-rw-r--r-- root/root ./usr/share/doc/dorvane/copyright"
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  fail "the package's files differ from the expected list:"
  diff <(echo "$wanted") <(echo "$actual") || true
fi

# The control part: the control file and the checksums, no maintainer scripts. The tag
# reader's private folder is none of ldconfig's business, and a postrm would keep the
# package's record in dpkg after `apt-get remove`.
control_part=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | paste -sd ' ')
[ "$control_part" = "control md5sums" ] ||
  fail "the package's control part is \"$control_part\", not \"control md5sums\""

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $id.desktop"
grep -qx 'Exec=dorvane %U' "$desktop" || fail "the desktop entry does not start dorvane with %U"
grep -qx 'Icon=org.dorvane.Dorvane' "$desktop" || fail "the desktop entry names another icon"
grep -q '^Categories=.*\bFileManager;' "$desktop" || fail "the desktop entry is not in the FileManager category"
grep -q '^MimeType=.*\binode/directory;' "$desktop" || fail "the desktop entry does not open folders"

# Each icon is a PNG of the size its folder says, and the same bytes as its file in icons/.
for size in 16 22 24 32 48 64 128 256 512; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  source=$top/icons/${size}x${size}.png
  [ "$size" = 512 ] && source=$top/icons/icon.png
  cmp -s "$png" "$source" || fail "the ${size}x${size} icon is not $source"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

cmp -s "$root/usr/share/doc/dorvane/LICENSE" "$top/LICENSE" || fail "LICENSE differs from the repository's"
copyright=$root/usr/share/doc/dorvane/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in Debian's machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "copyright names no MIT licence"
grep -q '^ THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND' "$copyright" ||
  fail "copyright lacks the licence text"

# The packaged program is the release build: it cannot let WebDriver drive its view.
if strings "$root/usr/bin/dorvane" | grep -q webkit_web_context_set_automation_allowed; then
  fail "the packaged program allows automation"
fi
if readelf -S "$root/usr/bin/dorvane" | grep -q '\.symtab'; then
  fail "the packaged program is not stripped"
fi

control=$(dpkg-deb --field "$deb" Package Version Depends Recommends)
echo "$control"
grep -qx 'Package: dorvane' <<<"$control" || fail "the package is not named dorvane"
grep -qx "Version: $version" <<<"$control" || fail "the package's version is not $version"
for dep in xdg-utils libwebkit2gtk-4.1-0 libgtk-3-0; do
  grep -q "^Depends:.*\b$dep\b" <<<"$control" || fail "Depends lacks $dep"
done
grep -q '^Recommends:.*\budisks2\b' <<<"$control" || fail "Recommends lacks udisks2"
# The libraries opened when first needed: the package that holds each must be a dependency,
# and the tag reader must sit where the installed program looks for it, needing TagLib (whose
# package dpkg-shlibdeps names from the reader itself).
for lib in libcrypto.so.3 libarchive.so.13; do
  owner=$(dpkg-query -S "/usr/lib/$(gcc -print-multiarch)/$lib" | sed -n '1s/[:,].*//p')
  grep -q "^Depends:.*\b$owner\b" <<<"$control" || fail "Depends lacks $owner, which holds $lib"
done
readelf -d "$root/usr/lib/dorvane/dorvane-taglib.so" | grep -q 'NEEDED.*libtag\.so' ||
  fail "the packaged tag reader does not need TagLib"
grep -q '^Depends:.*\blibtag1' <<<"$control" || fail "Depends lacks TagLib"
readelf -d "$root/usr/bin/dorvane" | grep -qE 'NEEDED.*(libcrypto|libarchive|libtag)\.so' &&
  fail "the packaged program still loads at start what it opens when first needed"
# Nor may it look for anything in the folders it was built in.
for f in "$root/usr/bin/dorvane" "$root/usr/lib/dorvane/dorvane-taglib.so"; do
  if strings "$f" | grep -qF -e "$build" -e "$top/"; then fail "$f names a folder of the build"; fi
done

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
if ((fails)); then
  echo "$fails check(s) failed"
  exit 1
fi
echo "every check passed"
