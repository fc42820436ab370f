#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a few seconds over a small corpus
# made here with Debian's tools. Usage: smoke.sh CLANG CLANG++ BUILD_DIR SECONDS
set -euo pipefail
cc=$1 cxx=$2 build=$3 secs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j4 >/dev/null

corpus=$build/corpus
rm -rf "$corpus" && mkdir -p "$corpus"/{zip_directory,tar_header,deflate64,sevenzip_listing,wav_chunks,mpeg_frames,places}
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
  # Audio: a WAV with extra chunks from python's wave module, and encoded streams when the
  # encoders are there.
  /usr/bin/python3 - "$corpus/wav_chunks/tone.wav" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); w.writeframes(b"\0" * 400)
d = open(sys.argv[1], "rb").read()
extra = b"acid" + struct.pack("<I", 24) + struct.pack("<IHHIIHHf", 2, 60, 0, 0, 8, 4, 4, 120.0)
extra += b"smpl" + struct.pack("<I", 60) + b"\0" * 12 + struct.pack("<I", 60) + b"\0" * 12 + struct.pack("<II", 1, 0) + struct.pack("<6I", 0, 1, 0, 99, 0, 2)
extra += b"cue " + struct.pack("<II", 4, 3) + b"inst" + struct.pack("<I", 7) + bytes([60, 251, 0, 36, 84, 0, 0]) + b"\0"
d = d[:12] + extra + d[12:]
open(sys.argv[1], "wb").write(d[:4] + struct.pack("<I", len(d) - 8) + d[8:])
PY
  if command -v sox >/dev/null && command -v lame >/dev/null; then
    sox -n -r 44100 -b 16 -c 2 s.wav synth 0.2 sine 440
    lame --quiet -V2 s.wav "$corpus/mpeg_frames/vbr.mp3"
    lame --quiet -m m -b 32 --resample 22.05 s.wav "$corpus/mpeg_frames/m2.mp3"
  fi
  if command -v ffmpeg >/dev/null; then
    ffmpeg -nostdin -v error -f lavfi -i sine=d=0.2 -c:a aac -f adts "$corpus/mpeg_frames/a.aac"
    ffmpeg -nostdin -v error -f lavfi -i sine=d=0.2 -c:a alac "$corpus/mpeg_frames/a.m4a"
  fi
  printf 'ID3\x04\x00\x10\x00\x00\x00\x00\xff\xfb\x90\x64' > "$corpus/mpeg_frames/id3.bin"
  # Places: the reader's number first, then what lsblk, the kernel, GTK, the user folders,
  # udisksctl and zoxide print.
  { printf '\000'; lsblk -J -b -l -o PATH,LABEL,SIZE,MOUNTPOINT,HOTPLUG,RM,TYPE,FSTYPE,PKNAME,PARTTYPE,TRAN,VENDOR,MODEL 2>/dev/null || printf '{"blockdevices":[]}'; } \
    > "$corpus/places/lsblk.bin"
  printf '\000{"blockdevices":[{"path":"/dev/sdb","type":"disk","hotplug":true,"tran":"usb","vendor":"V","model":"M"},{"path":"/dev/sdb1","type":"part","pkname":"sdb","fstype":"crypto_LUKS","label":"L"},{"path":"/dev/mapper/x","type":"crypt","pkname":"sdb1","fstype":"ext4","size":1000}]}' \
    > "$corpus/places/luks.bin"
  { printf '\001'; head -c 4000 /proc/mounts; printf '/dev/sdb1 /media/u/My\\040Stick vfat rw 0 0\n'; } > "$corpus/places/mounts.bin"
  printf '\002file:///home/u/My%%20Docs Papers\nsftp://h/x\nfile:///\n' > "$corpus/places/bookmarks.bin"
  printf '\003XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="/srv/d\\"x"\n' > "$corpus/places/user-dirs.bin"
  printf '\004Error unlocking /dev/sdb2: Failed to activate device: Operation not permitted' > "$corpus/places/udisks.bin"
  printf '\005  12.5 /tmp\ninf /\nabc /x\r\n' > "$corpus/places/zoxide.bin"
)
for t in zip_directory tar_header deflate64 sevenzip_listing wav_chunks mpeg_frames places; do
  echo "fuzz_$t: ${secs}s"
  "$build/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus/$t" 2>"$build/fuzz_$t.log" || { tail -40 "$build/fuzz_$t.log"; exit 1; }
  grep -E "stat::number_of_executed_units" "$build/fuzz_$t.log" || true
done
