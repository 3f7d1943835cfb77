// SPDX-License-Identifier: GPL-3.0-or-later
// The layout that tests/fixtures/make_lost_ext.sh gave sfdisk, mkfs.fat and mkfs.ext4 for the images of
// tests/data/lost_ext.tar.xz, in the sectors of each image.
#pragma once

#include <cstdint>

namespace korvex::test {

struct LostExtVolume {
  std::int32_t type;  // a FileSystemCode
  std::uint64_t start;
  std::uint64_t sectors;
  std::uint32_t blockSize;
  const char* label;
};

// ext/wiped_gpt.img and ext/wiped_gpt_backups.img: 512-byte sectors, 131072 of them.
constexpr std::uint64_t kLostExtDiskSectors = 131072;
constexpr LostExtVolume kLostExtFat{3, 2048, 69632, 512, "FATDATA"};
// 6144 blocks of 4 KiB in groups of 2048: backups in group 1.
constexpr LostExtVolume kLostExt4{10, 71680, 49152, 4096, "homevol"};
// 4096 blocks of 1 KiB in groups of 1024: backups in groups 1 and 3.
constexpr LostExtVolume kLostExt3{6, 120832, 8192, 1024, "oldvol"};
// ext/disk4k.img: 4096-byte sectors, 4096 of them; 8192 blocks of 1 KiB in groups of 2048 from byte 1 MiB.
constexpr std::uint64_t kLostExt4kDiskSectors = 4096;
constexpr LostExtVolume kLostExt4k{10, 256, 2048, 1024, "fourk"};

}  // namespace korvex::test
