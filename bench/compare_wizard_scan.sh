#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The same lost-file scan in the wizard and in korvex-cli, one after the other on the same page-cached
# image: wall time of each whole process, the files each found, and the ratio wizard / CLI.
# Usage: bench/compare_wizard_scan.sh [IMAGE] [ROUNDS]
#   Without IMAGE it makes (once) a 1.5 GiB FAT32 image in $TMPDIR: photos made by ImageMagick, videos
#   made by ffmpeg, copied on with mtools, every third file deleted. Needs dosfstools, mtools,
#   imagemagick and ffmpeg for that, and Xvfb for the wizard's window.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVEX_BUILD:-build/release}
cli=$build/src/cli/korvex-cli
wizard=$build/tests/ui/korvex_wizard_scan_timing
tmp=${TMPDIR:-/tmp}
image=${1:-}
rounds=${2:-3}

if [ -z "$image" ]; then
  image=$tmp/korvex-wizard-scan.img
  if [ ! -f "$image" ]; then
    files=$tmp/korvex-wizard-scan.files
    rm -rf "$files"
    mkdir -p "$files"
    echo "making $image" >&2
    for i in $(seq 1 150); do
      convert -size 1200x900 -seed "$i" plasma:fractal -quality 90 "$files/$(printf 'IMG_%04d.JPG' "$i")"
    done
    for i in $(seq 1 30); do
      ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 20 -b:v 20M -c:v mpeg4 \
        -metadata title="clip $i" -vf "hue=h=$((i * 12))" "$files/$(printf 'MOV_%04d.AVI' "$i")"
    done
    mkfs.fat -F 32 -C --invariant -n "WIZSCAN" "$image.part" $((1536 * 1024)) >/dev/null
    export MTOOLS_SKIP_CHECK=1
    mmd -i "$image.part" ::/DCIM
    mcopy -i "$image.part" "$files"/* ::/DCIM/
    n=0
    for f in "$files"/*; do
      n=$((n + 1))
      [ $((n % 3)) -eq 0 ] && mdel -i "$image.part" "::/DCIM/$(basename "$f")"
    done
    mv "$image.part" "$image"
    rm -rf "$files"
  fi
fi
for f in "$cli" "$wizard" "$image"; do
  [ -e "$f" ] || { echo "compare_wizard_scan: $f is missing" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "compare_wizard_scan: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 display <&3 || { echo "compare_wizard_scan: Xvfb did not start" >&2; exit 1; }

cat "$image" >/dev/null  # both runs read from the page cache
# Wall and processor seconds of one whole process, into $wall and $cpu.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@"
  read -r wall user sys <"$work/time"
  cpu=$(echo "$user + $sys" | bc)
}
best_cli=
best_wizard=
for round in $(seq 1 "$rounds"); do
  KORVEX_HOME=$work timed "$cli" scan "$image" --list >"$work/cli.txt" 2>"$work/cli.err"
  cli_s=$wall cli_cpu=$cpu
  DISPLAY=:$display QT_QPA_PLATFORM=xcb KORVEX_HOME=$work timed "$wizard" "$image" >"$work/wizard.txt" 2>/dev/null
  wizard_s=$wall wizard_cpu=$cpu
  echo "round $round: cli ${cli_s} s (cpu ${cli_cpu} s), wizard ${wizard_s} s (cpu ${wizard_cpu} s): $(cat "$work/wizard.txt")"
  if [ -z "$best_cli" ] || [ "$(echo "$cli_s < $best_cli" | bc)" = 1 ]; then best_cli=$cli_s; fi
  if [ -z "$best_wizard" ] || [ "$(echo "$wizard_s < $best_wizard" | bc)" = 1 ]; then best_wizard=$wizard_s; fi
done
echo "cli files: $(grep -c . "$work/cli.txt")"
printf 'best of %s: cli %.2f s, wizard %.2f s, ratio wizard/cli %.3f\n' "$rounds" "$best_cli" "$best_wizard" \
  "$(echo "$best_wizard / $best_cli" | bc -l)"
