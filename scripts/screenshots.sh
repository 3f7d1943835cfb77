#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs korvex under a virtual X display through the three flows (lost files with pause and continue,
# lost partitions, a saved state) on the test fixtures and writes one PNG per page and dialog into
# OUTDIR. Exits non-zero when a flow does not reach its page. Needs the release build and Xvfb.
set -euo pipefail

out=${1:?usage: scripts/screenshots.sh OUTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_BUILD:-$root/build/release}
korvex=$build/src/ui/korvex
data=$build/tests/data
for f in "$korvex" "$data/card/sample_card.img" "$data/card/truth/IMG_0003.JPG" "$data/lost/wiped.img"; do
  [ -e "$f" ] || { echo "screenshots: $f is missing (build the release preset first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "screenshots: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Copies, so that nothing the tour does can touch the fixtures.
cp "$data/card/sample_card.img" "$work/card.img"
cp "$data/lost/wiped.img" "$work/wiped.img"
# One photo of the card's copy gets 2 KiB of noise in the middle of its compressed data, so that the tour
# can show a damaged picture: its carved copy fails the JPEG check, yet still makes a thumbnail.
python3 - "$work/card.img" "$data/card/truth/IMG_0003.JPG" <<'PY'
import random, sys
card, photo = sys.argv[1], sys.argv[2]
image = bytearray(open(card, "rb").read())
data = open(photo, "rb").read()
at = image.find(data)
if at < 0:
    sys.exit("screenshots: the photo to damage is not on the card")
middle = at + len(data) // 2
# No 0xFF byte: the noise holds no marker, so the picture still decodes, wrongly.
image[middle:middle + 2048] = random.Random(3).randbytes(2048).replace(b"\xff", b"\x00")
open(card, "wb").write(image)
PY
cp "$data/card/sample_card.img" "$work/card-copy.img"  # a look-alike, told apart by its file name

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 display <&3 || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
mkdir -p "$out"
DISPLAY=:$display QT_QPA_PLATFORM=xcb KORVEX_HOME="$work" \
  "$korvex" --tour "$out" --image "$work/card.img" --image "$work/wiped.img" \
  --image "$work/card-copy.img"
ls "$out"/*.png
