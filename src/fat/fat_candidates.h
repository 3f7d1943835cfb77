// SPDX-License-Identifier: GPL-3.0-or-later
// FAT partition candidates from the traces of a scan: the volume a boot sector (or the FAT32 backup
// of one) describes, and the volume a subdirectory head implies when its cluster 2 is known.
#pragma once

#include <cstdint>
#include <memory>

#include "fat/fat_volume.h"
#include "scan/partition_info.h"

namespace korvex {

// The candidate of a FAT boot sector for a volume starting at `start` (the sector's own LBA, or 6
// volume sectors before it for a backup), its geometry in sectors of `bytesPerSector` (the device's,
// FatGeometry::FromBootSector). Total sectors are cut at the device's end. Null when the sector is
// no FAT boot sector, its volume cannot be read in the device's sectors, a cluster or the reserved area
// holds more device sectors than the candidate's fields do (128, 65535), the data area lies at or past
// the volume's end or the device's, the cluster count is outside its type's range, the FAT is too small
// for it, or (FAT32) the root cluster is not a cluster.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(
    SectorView sector, std::uint64_t start, bool backup, std::uint64_t deviceSectors,
    std::uint32_t bytesPerSector = kFatSectorSize);

// The candidate whose data area (cluster 2) is at `dataLba` with `sectorsPerCluster`, derived from a
// subdirectory head whose sector names clusters up to `largestCluster`: the type from the room
// between the data area and the device's end, 1 reserved sector, 2 FATs and, for FAT12/16, a root of
// 512 entries (32 sectors of 512 bytes, 4 of 4096; fewer when less room precedes the data area), all
// in sectors of `bytesPerSector`. Null when no type fits or the layout would start before sector 0.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDirectory(
    std::uint64_t dataLba, std::uint32_t sectorsPerCluster, std::uint32_t largestCluster,
    std::uint64_t deviceSectors, std::uint32_t bytesPerSector = kFatSectorSize);

// Cluster-count ranges and entry sizes of the three types.
struct FatTypeLimits {
  std::uint32_t minClusters;
  std::uint32_t maxClusters;      // inclusive
  std::uint32_t nibblesPerEntry;  // 3, 4, 8
};
FatTypeLimits LimitsOf(std::int32_t type);

// FAT sectors of `bytesPerSector` that `clusters` entries need: (n × nibbles + 1023) / 1024 for
// 512-byte sectors, (n × nibbles + 8191) / 8192 for 4096.
std::uint64_t FatSectorsFor(std::uint64_t clusters, std::uint32_t nibblesPerEntry,
                            std::uint32_t bytesPerSector = kFatSectorSize);

}  // namespace korvex
