#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# korvex-cli recover against PhotoRec (Debian package testdisk) on the same page-cached image, one
# after the other: files written, files byte-identical to some file of TRUTH_DIR, files that are such a
# file with a tail, junk (neither), the originals recovered exactly, bytes written against the
# originals' bytes (bench/recovery_figures.py), wall time and the time ratio.
# Usage: bench/compare_photorec.sh IMAGE [TRUTH_DIR]
#        bench/compare_photorec.sh card [COUNT]
#        bench/compare_photorec.sh copies | copies-raw | streams | streams-raw | transport | transport-raw
#   "card" makes (once) a 256 MB FAT32 card in $TMPDIR of COUNT (default 300) photos made by
#   ImageMagick, copied on with mtools, a third of them deleted and the card formatted again, and
#   compares on it with the photos as the truth. Needs testdisk; "card" also dosfstools, mtools and
#   imagemagick.
#   "streams" makes (once) a 64 MB FAT32 card in $TMPDIR with mkfs.fat and mtools of MPEG program
#   streams, MP3s (tagged and bare, CBR and VBR, MPEG-1 and MPEG-2), AVIs, DOCX, a PDF and JPEG photos
#   (made by ffmpeg and ImageMagick, and the stream and document samples of tests/data, which hold
#   pictures and sounds inside them on sector boundaries), a few deleted with mdel; "streams-raw" the
#   same files on a raw image, each after a gap of random or zero bytes.
#   "transport" makes (once) a 64 MB FAT32 card in $TMPDIR with mkfs.fat and mtools of camera videos in
#   an AVCHD folder tree (MPEG transport streams of 192-byte packets, H.264 and AC-3), broadcast
#   recordings (.TS, 188-byte packets, MPEG-2 video and audio) and AAC files (ADTS, bare and after an
#   ID3v2 tag), all made by ffmpeg, a few deleted with mdel; "transport-raw" the same files on a raw
#   image, each after a gap of random or zero bytes.
#   "copies" is the FAT32 card of tests/data/copies_card.tar.xz (MPEG program streams, MP3s, an AVI,
#   photos and a DOCX copied on with mtools, two deleted); "copies-raw" the same files on a raw image,
#   each after a gap of random or zero bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${KORVEX_CLI:-build/release/src/cli/korvex-cli}
tmp=${TMPDIR:-/tmp}

# Writes the files of folder $2 to a raw image $1, each after a gap of random or zero bytes, its last
# sector filled up with random or zero bytes (random bytes only when $3 is "random").
raw_image() {
  python3 - "$1" "$2" "${3:-}" <<'PY'
import os, random, sys
out, folder, fill = sys.argv[1], sys.argv[2], sys.argv[3]
rng = random.Random(29)
with open(out, "wb") as f:
    for i, name in enumerate(sorted(os.listdir(folder))):
        gap = 512 * rng.randint(1, 40)
        f.write(os.urandom(gap) if i % 2 == 0 else bytes(gap))
        data = open(os.path.join(folder, name), "rb").read()
        random_fill = fill == "random" or i % 3
        f.write(data + (os.urandom(-len(data) % 512) if random_fill else bytes(-len(data) % 512)))
    f.write(os.urandom(512 * 64))
PY
}

if [ "${1:-}" = card ]; then
  count=${2:-300}
  image=$tmp/korvex-compare-card-$count.img
  truth=$tmp/korvex-compare-card-$count.truth
  if [ ! -f "$image" ]; then
    echo "making $image ($count photos)" >&2
    rm -rf "$truth"
    mkdir -p "$truth"
    for i in $(seq 1 "$count"); do
      convert -size 640x480 -seed "$i" plasma:fractal -quality 88 "$truth/$(printf 'IMG_%04d.JPG' "$i")"
    done
    mkfs.fat -F 32 -C --invariant -n "COMPARE" "$image" 262144 >/dev/null
    export MTOOLS_SKIP_CHECK=1
    mmd -i "$image" ::/DCIM
    mcopy -i "$image" "$truth"/*.JPG ::/DCIM/
    for i in $(seq 3 3 "$count"); do mdel -i "$image" "::/DCIM/$(printf 'IMG_%04d.JPG' "$i")"; done
    mkfs.fat -F 32 --invariant -n "COMPARE" "$image" >/dev/null
  fi
elif [ "${1:-}" = streams ] || [ "${1:-}" = streams-raw ]; then
  made=$tmp/korvex-compare-streams
  truth=$made/truth
  image=$made/streams_card.img
  if [ ! -f "$image" ]; then
    echo "making $image" >&2
    rm -rf "$made"
    mkdir -p "$truth" "$made/unpacked"
    tar -C "$made/unpacked" -xJf tests/data/stream_samples.tar.xz
    tar -C "$made/unpacked" -xJf tests/data/document_samples.tar.xz docs/text.docx docs/sheet.xlsx
    tar -C "$made/unpacked" -xJf tests/data/picture_samples.tar.xz pictures/exif_thumbnail.jpg
    n=0
    for f in "$made"/unpacked/streams/*.mp3 "$made"/unpacked/streams/*_in.* "$made"/unpacked/docs/* \
      "$made"/unpacked/pictures/*; do
      n=$((n + 1))
      cp "$f" "$truth/$(printf 'F%03d' $n).$(echo "${f##*.}" | tr a-z A-Z)"
    done
    ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
    for i in 1 2 3 4; do
      "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((i + 2))" \
        -f lavfi -i "sine=frequency=$((i * 250)):sample_rate=48000:duration=$((i + 2))" \
        -c:v mpeg2video -b:v 1500k -c:a mp2 -f vob "$truth/CLIP$i.MPG"
      "${ff[@]}" -f lavfi -i "sine=frequency=$((i * 150)):sample_rate=44100:duration=$((i * 3))" \
        -c:a libmp3lame -b:a $((64 * i))k -write_id3v2 $((i % 2)) "$truth/SONG$i.MP3"
    done
    for i in 1 2; do
      "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=15:duration=3" -f lavfi -i "sine=frequency=$((i * 400)):duration=3" \
        -c:v mpeg4 -c:a pcm_s16le "$truth/MOVIE$i.AVI"
    done
    for i in $(seq 1 10); do
      convert -size 800x600 -seed "$i" plasma:fractal -quality 85 "$truth/IMG_$i.JPG"
    done
    mkfs.fat -F 32 -C --invariant -n "STREAMS" "$image" 65536 >/dev/null
    export MTOOLS_SKIP_CHECK=1
    mmd -i "$image" ::/FILES
    mcopy -i "$image" "$truth"/* ::/FILES/
    mdel -i "$image" ::/FILES/SONG2.MP3 ::/FILES/CLIP3.MPG ::/FILES/IMG_4.JPG ::/FILES/F002.MP3 ::/FILES/MOVIE2.AVI
    raw_image "$made/streams_raw.img" "$truth"
  fi
  [ "$1" = streams ] || image=$made/streams_raw.img
elif [ "${1:-}" = transport ] || [ "${1:-}" = transport-raw ]; then
  made=$tmp/korvex-compare-transport
  truth=$made/truth
  image=$made/transport_card.img
  if [ ! -f "$image" ]; then
    echo "making $image" >&2
    rm -rf "$made"
    mkdir -p "$truth"
    ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
    for i in 0 1 2; do
      "${ff[@]}" -f lavfi -i "testsrc=size=640x360:rate=25:duration=$((i + 3))" \
        -f lavfi -i "sine=frequency=$((i * 200 + 300)):sample_rate=48000:duration=$((i + 3))" \
        -c:v libx264 -preset veryfast -b:v 2M -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 "$truth/0000$i.MTS"
    done
    for i in 1 2; do
      "${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((i + 2))" \
        -f lavfi -i "sine=frequency=$((i * 250)):sample_rate=48000:duration=$((i + 2))" \
        -c:v mpeg2video -b:v 1500k -c:a mp2 -f mpegts "$truth/REC$i.TS"
    done
    for i in 1 2 3; do
      "${ff[@]}" -f lavfi -i "sine=frequency=$((i * 150)):sample_rate=44100:duration=$((i * 4))" \
        -c:a aac -b:a $((48 * i))k -metadata title="song $i" -f adts -write_id3v2 $((i % 2)) "$truth/SONG$i.AAC"
    done
    mkfs.fat -F 32 -C --invariant -n "TRANSPORT" "$image" 65536 >/dev/null
    export MTOOLS_SKIP_CHECK=1
    for d in PRIVATE PRIVATE/AVCHD PRIVATE/AVCHD/BDMV PRIVATE/AVCHD/BDMV/STREAM RECORD MUSIC; do
      mmd -i "$image" "::/$d"
    done
    mcopy -i "$image" "$truth"/*.MTS ::/PRIVATE/AVCHD/BDMV/STREAM/
    mcopy -i "$image" "$truth"/*.TS ::/RECORD/
    mcopy -i "$image" "$truth"/*.AAC ::/MUSIC/
    mdel -i "$image" ::/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS ::/RECORD/REC2.TS ::/MUSIC/SONG3.AAC
    raw_image "$made/transport_raw.img" "$truth"
  fi
  [ "$1" = transport ] || image=$made/transport_raw.img
elif [ "${1:-}" = copies ] || [ "${1:-}" = copies-raw ]; then
  unpacked=$tmp/korvex-compare-copies
  if [ ! -d "$unpacked/copies" ]; then
    mkdir -p "$unpacked"
    tar -C "$unpacked" -xJf tests/data/copies_card.tar.xz
  fi
  truth=$unpacked/copies/truth
  image=$unpacked/copies/copies_card.img
  if [ "$1" = copies-raw ]; then
    image=$unpacked/copies_raw.img
    [ -f "$image" ] || raw_image "$image" "$truth" random
  fi
else
  image=${1:?usage: bench/compare_photorec.sh IMAGE [TRUTH_DIR] | card [COUNT]}
  truth=${2:-}
fi
image=$(realpath "$image")
[ -z "$truth" ] || truth=$(realpath "$truth")
command -v photorec >/dev/null || { echo "photorec not found (apt-get install testdisk)" >&2; exit 1; }
if [ ! -x "$cli" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target korvex-cli >/dev/null
fi

work=$(mktemp -d "$tmp/korvex-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Both read the image from the page cache.
cat "$image" > /dev/null

now() { date +%s.%N; }
# Files written below a folder (PhotoRec's report.xml is no recovered file).
written() { find "$1" -type f ! -name report.xml ! -name photorec.log | wc -l; }

mkdir -p "$work/photorec"
start=$(now)
(cd "$work/photorec" && photorec /log /d "$work/photorec/recup" /cmd "$image" partition_none,fileopt,everything,enable,search \
  >/dev/null 2>&1 </dev/null)
photorec_time=$(echo "$(now) - $start" | bc)

start=$(now)
"$cli" recover "$image" --out "$work/korvex" >/dev/null 2>&1
korvex_time=$(echo "$(now) - $start" | bc)

if [ -n "$truth" ]; then
  printf '%-12s %8s %8s %6s %6s %10s %12s %12s %7s %9s\n' tool written exact tail junk originals \
    bytes truth_bytes ratio seconds
  for tool in PhotoRec korvex-cli; do
    folder=$work/photorec seconds=$photorec_time
    [ "$tool" = PhotoRec ] || folder=$work/korvex seconds=$korvex_time
    read -r w e t j o b tb r < <(python3 bench/recovery_figures.py "$folder" "$truth")
    printf '%-12s %8s %8s %6s %6s %10s %12s %12s %7s %9.3f\n' "$tool" "$w" "$e" "$t" "$j" "$o" "$b" "$tb" "$r" "$seconds"
  done
else
  printf '%-12s %8s %10s\n' tool written seconds
  printf '%-12s %8s %10.3f\n' PhotoRec "$(written "$work/photorec")" "$photorec_time"
  printf '%-12s %8s %10.3f\n' korvex-cli "$(written "$work/korvex")" "$korvex_time"
fi
if [ -n "$truth" ]; then echo "truth files: $(find "$truth" -type f | wc -l)"; fi
printf 'time ratio korvex-cli / PhotoRec: %.2f\n' "$(echo "$korvex_time / $photorec_time" | bc -l)"
