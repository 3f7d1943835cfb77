#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages that building, testing, making fixtures and the benchmarks need.
# Safe to run again: it installs only what is missing and updates the package lists only then.
# With --fixtures it also installs the large tools that only the fixture scripts of tests/fixtures use
# (the fixtures are committed, so building and testing never need them).
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make git xz-utils
  zlib1g-dev libblkid-dev libbz2-dev liblzma-dev libturbojpeg0-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format
  dosfstools mtools fdisk util-linux ntfs-3g python3
  fuse3 libfuse3-dev gddrescue  # the failing disk of the image tests, and ddrescue to compare maps with
  imagemagick libimage-exiftool-perl
  testdisk  # PhotoRec, the peer of bench/compare_photorec.sh
  qt6-base-dev qt6-svg-dev  # the korvex wizard (its artwork is SVG) and its offscreen tests
  dbus-daemon  # the private bus on which the wizard's UDisks2 drive opener is tested
  xvfb xauth xdotool  # scripts/screenshots.sh: the wizard on a virtual display
  time bc  # bench/compare_wizard_scan.sh: wall and processor seconds of each run
  # The package: icons drawn from the SVG, and the checks of the manual pages, the bash completion and
  # the desktop metadata; lintian for the .deb that cpack makes.
  librsvg2-bin groff-base bash-completion desktop-file-utils appstream lintian
)
# Only for remaking fixtures: installed with --fixtures.
fixture_packages=(
  ffmpeg  # the audio and video samples of tests/fixtures/make_media_samples.sh
  libheif-examples webp flac  # HEIC, WebP and FLAC samples of tests/fixtures/make_more_samples.sh
  # The document and archive samples of tests/fixtures/make_document_samples.sh.
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  zip unzip p7zip-full gcab ghostscript img2pdf poppler-utils fp-utils
  bzip2 sqlite3  # with p7zip-full: the 7z, BZip2 and SQLite samples of tests/fixtures/make_format_samples.sh
  exfatprogs exfat-fuse  # mkfs.exfat and the FUSE driver of make_exfat_images.sh and make_exfat_fragments.sh
  libjpeg-turbo-progs  # jpegtran: the restart markers of the split photos of make_fragment_images.sh
  e2fsprogs  # mkfs.ext4 of tests/fixtures/make_linux_partitions.sh
)
[ "${1:-}" = "--fixtures" ] && packages+=("${fixture_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt run rather than failing on its lock.
apt=(apt-get -o DPkg::Lock::Timeout=1200)
"${sudo[@]}" "${apt[@]}" update -qq
"${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
