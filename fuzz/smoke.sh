#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a few seconds over a small corpus
# made here with Debian's tools. Usage: smoke.sh CLANG CLANG++ BUILD_DIR SECONDS
set -euo pipefail
cc=$1 cxx=$2 build=$3 secs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j4 >/dev/null

corpus=$build/corpus
rm -rf "$corpus" && mkdir -p "$corpus"/{zip_directory,tar_header,deflate64,sevenzip_listing}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  export TZ=UTC LC_ALL=C.UTF-8
  mkdir -p t/d && printf 'hello\n' > t/d/a.txt && seq 1 500 > t/d/b.txt && ln -s a.txt t/d/l
  (cd t && zip -q -r -y -X "$corpus/zip_directory/basic.zip" .)
  (cd t && zip -q -fz -X "$corpus/zip_directory/zip64.zip" d/a.txt)
  tar --format=gnu -C t -cf "$corpus/tar_header/gnu.tar" d
  tar --format=pax -C t -cf "$corpus/tar_header/pax.tar" d
  truncate -s 1M t/sparse && printf x | dd of=t/sparse bs=1 seek=600000 conv=notrunc status=none
  tar --format=gnu -S -C t -cf "$corpus/tar_header/sparse.tar" sparse
  for p in 7z 7zz 7za; do
    if command -v $p >/dev/null; then
      $p a -bd -bso0 -tzip -mm=Deflate64 d64.zip t/d/b.txt >/dev/null
      cp d64.zip "$corpus/zip_directory/"
      # The raw Deflate64 stream of the member: after its local header.
      /usr/bin/python3 -c '
import struct,sys
d=open("d64.zip","rb").read()
n,e=struct.unpack("<HH",d[26:30]); c=struct.unpack("<I",d[18:22])[0]
open(sys.argv[1],"wb").write(d[30+n+e:30+n+e+c])' "$corpus/deflate64/b.d64"
      $p l -slt -ba d64.zip > "$corpus/sevenzip_listing/zip.txt"
      break
    fi
  done
  printf 'Path = a\nAttributes = A_ -rw-r--r--\nModified = 2024-03-05 14:07:09\n\nPath = d\nFolder = +\n' \
    > "$corpus/sevenzip_listing/blocks.txt"
  printf '\x01\x05\x00\xfa\xffhello' > "$corpus/deflate64/stored.bin"
)
for t in zip_directory tar_header deflate64 sevenzip_listing; do
  echo "fuzz_$t: ${secs}s"
  "$build/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus/$t" 2>"$build/fuzz_$t.log" || { tail -40 "$build/fuzz_$t.log"; exit 1; }
  grep -E "stat::number_of_executed_units" "$build/fuzz_$t.log" || true
done
