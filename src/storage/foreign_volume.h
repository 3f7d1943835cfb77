// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising the file systems and volume formats whose files we do not analyse (ext2/3/4, Btrfs,
// XFS, swap, LUKS, LVM, Linux RAID) by their superblocks, through libblkid, so that the volume list
// can name them ("(EXT4)home") instead of leaving them unknown.
#pragma once

#include <cstdint>
#include <string>

#include "storage/volume.h"

namespace korvex {

class IDevice;

struct ForeignVolume {
  FileSystemCode type = kFsUnknown;  // kFsUnknown when nothing known was recognised
  std::string label;                 // UTF-8, empty when the volume has none
};

// How much of a partition's start is shown to the prober: enough for every superblock it looks for
// at the start of a volume (Btrfs keeps its own at 64 KiB).
constexpr std::uint64_t kForeignProbeBytes = 1 << 20;

// What libblkid finds in the first kForeignProbeBytes of the `sectorCount` sectors of `drive` from
// `startSector` on. Only the types listed above are reported; anything else is kFsUnknown.
ForeignVolume ProbeForeignVolume(IDevice& drive, std::uint64_t startSector, std::uint64_t sectorCount);

// The code of a libblkid TYPE value ("ext4", "crypto_LUKS", …), kFsUnknown for the others.
FileSystemCode ForeignTypeCode(const std::string& blkidType);

}  // namespace korvex
