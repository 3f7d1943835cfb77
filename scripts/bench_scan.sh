#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Scan throughput against `cat > /dev/null` on the same page-cached image, in the same run.
# Usage: scripts/bench_scan.sh [--scripts N] [--exfat] [--raw | --fat | --ntfs | --all] [IMAGE | mixed | fat32 | ntfs]
#   IMAGE defaults to a 2 GiB file of random bytes in $TMPDIR; "mixed" is a 1 GiB image of the real
#   picture samples of the tests, each starting a sector, repeated between stretches of random bytes;
#   "fat32" a 2 GiB FAT32 volume made by mkfs.fat and filled through mtools (needs dosfstools, mtools);
#   "ntfs" a 2 GiB NTFS volume made by mkntfs and filled through an ntfs-3g mount with 60,000 files of
#   4 to 40 KiB in folders (needs ntfs-3g, root and FUSE).
# Without an option the controllers do nothing (the search machine's own overhead); --raw runs the RAW
# controller, which offers every sector to every analyser; --fat the FAT controller alone; --all both,
# as a scan runs them; --exfat adds the exFAT controller to any of these. --scripts N adds N signature
# scripts (each with a pattern at offset 0, their first bytes spread over all values, none matching the
# image's files).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=()
label=""
if [ "${1:-}" = --scripts ]; then
  label=" with $2 scripts"
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  for ((i = 0; i < $2; i++)); do
    printf 'FILEINFO: EXTNAME="BENCH%d"\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x%02X,0x%02X,0xFE,0x01\nFILESIGN: OFFSET=0x10 TYPE=CHAR VALUE="bench"\n' \
      "$i" $(((i * 37) % 256)) $(((i * 11 + 5) % 256)) > "$folder/bench$i.fhs"
  done
  scripts=(--scripts "$folder")
  shift 2
fi
exfat=()
if [ "${1:-}" = --exfat ]; then
  exfat=(--exfat)
  label="$label with exFAT"
  shift
fi
mode=()
case "${1:-}" in
  --raw | --fat | --ntfs | --all)
    mode=("$1")
    shift
    ;;
esac
image=${1:-${TMPDIR:-/tmp}/korvex-bench-2g.img}
# $KORVEX_SCAN_BENCH names another build of the benchmark (one of an earlier commit, to compare in the
# same run); the one of this tree is built otherwise.
bench=${KORVEX_SCAN_BENCH:-build/release/bench/bench_scan_throughput}
cmake --preset release -DKORVEX_BUILD_BENCH=ON >/dev/null
if [ -z "${KORVEX_SCAN_BENCH:-}" ]; then
  cmake --build --preset release --target bench_scan_throughput korvex_test_data >/dev/null
else
  cmake --build --preset release --target korvex_test_data >/dev/null
fi
if [ "$image" = mixed ]; then
  image=${TMPDIR:-/tmp}/korvex-bench-mixed-1g.img
  if [ ! -f "$image" ]; then
    echo "making $image (1 GiB of picture samples and random bytes)"
    python3 - "$image" build/release/tests/data/pictures <<'PY'
import os, random, sys
out, folder = sys.argv[1], sys.argv[2]
samples = [open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))]
rng = random.Random(1)
with open(out, "wb") as f:
    size = 0
    while size < 1 << 30:
        for data in samples:
            gap = os.urandom(512 * rng.randint(1, 64))
            padded = data + bytes(-len(data) % 512)
            f.write(gap + padded)
            size += len(gap) + len(padded)
    f.truncate(1 << 30)
PY
  fi
elif [ "$image" = fat32 ]; then
  image=${TMPDIR:-/tmp}/korvex-bench-fat32-2g.img
  if [ ! -f "$image" ]; then
    echo "making $image (a 2 GiB FAT32 volume holding 1.5 GiB of files in folders)"
    work=$(mktemp -d)
    mkfs.fat -F 32 --invariant -C "$image" $((2 << 20)) >/dev/null
    export MTOOLS_SKIP_CHECK=1
    for d in $(seq 1 24); do
      head -c $((64 << 20)) /dev/urandom > "$work/data.bin"
      mmd -i "$image" "::/DIR$d"
      for f in $(seq 1 16); do
        head -c $((4 << 20)) "$work/data.bin" > "$work/f.bin"
        mcopy -i "$image" "$work/f.bin" "::/DIR$d/FILE$f.BIN"
      done
    done
    rm -rf "$work"
  fi
elif [ "$image" = ntfs ]; then
  image=${TMPDIR:-/tmp}/korvex-bench-ntfs-2g.img
  if [ ! -f "$image" ]; then
    echo "making $image (a 2 GiB NTFS volume holding 60,000 files in folders)"
    mnt=$(mktemp -d)
    truncate -s 2G "$image"
    mkntfs -F -q -Q "$image" 2>/dev/null
    ntfs-3g "$image" "$mnt"
    python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
block = os.urandom(40 << 10)
for d in range(60):
    folder = os.path.join(root, f"dir{d:02d}")
    os.mkdir(folder)
    for f in range(1000):
        with open(os.path.join(folder, f"file{f:04d}.bin"), "wb") as out:
            out.write(block[: rng.randint(4, 40) << 10])
PY
    umount "$mnt"
    rmdir "$mnt"
  fi
elif [ ! -f "$image" ]; then
  echo "making $image (2 GiB)"
  head -c $((2 << 30)) /dev/urandom > "$image"
fi

cat "$image" > /dev/null  # into the page cache
best() {  # best wall time of five runs of "$@", in seconds
  local best=999999 start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    best=$(awk -v t="$(( end - start ))" -v b="$best" 'BEGIN { t /= 1e9; print (t < b) ? t : b }')
  done
  echo "$best"
}
cat_s=$(best sh -c "cat '$image' > /dev/null")
scan_s=$(best "$bench" "${scripts[@]}" "${exfat[@]}" "${mode[@]}" "$image")
echo "cat > /dev/null: ${cat_s} s   scan${mode:+ ${mode[*]}}${label}: ${scan_s} s"
awk -v c="$cat_s" -v s="$scan_s" 'BEGIN { printf "throughput ratio (scan / cat): %.2f\n", c / s }'
