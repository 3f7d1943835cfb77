// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/fat_candidates.h"

#include <algorithm>

namespace korvex {

// Gives each type's cluster-count range and its FAT entry width in nibbles. An unknown type gets
// the range 1 to 0, which is empty, so any cluster count fails the range test in the callers and
// no candidate of that type is made.
FatTypeLimits LimitsOf(std::int32_t type) {
  switch (type) {
    case kFsFat12:
      return {1, 4084, 3};
    case kFsFat16:
      return {4085, 65523, 4};
    case kFsFat32:
      return {65524, 268435443, 8};
    default:
      return {1, 0, 0};
  }
}

// Rounds up, with a sector holding twice its byte count in nibbles. Example: 4085 FAT16 clusters ×
// 4 nibbles = 16340 nibbles, and 16340 / 1024 per 512-byte sector = 15.96, which rounds up to 16
// sectors.
std::uint64_t FatSectorsFor(std::uint64_t clusters, std::uint32_t nibblesPerEntry,
                            std::uint32_t bytesPerSector) {
  const std::uint64_t nibblesPerSector = std::uint64_t{bytesPerSector} * 2;
  return (clusters * nibblesPerEntry + nibblesPerSector - 1) / nibblesPerSector;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(SectorView sector, std::uint64_t start,
                                                                   bool backup, std::uint64_t deviceSectors,
                                                                   std::uint32_t bytesPerSector) {
  const std::int32_t type = FatTypeOfBootSector(sector);
  // Requiring start below deviceSectors also keeps the subtraction deviceSectors - start below
  // from wrapping.
  if (type == kFsUnknown || start >= deviceSectors)
    return nullptr;
  const FatGeometry g = FatGeometry::FromBootSector(sector, start, type, bytesPerSector);
  // A volume of smaller sectors than the device's, or one whose scaled counts overflow the fields.
  if (g.type != type || g.sectorsPerCluster > 128 || g.reservedSectors > 0xFFFF)
    return nullptr;
  // A volume that runs past the device's end keeps only its readable part, so a truncated image
  // still yields a candidate.
  const std::uint64_t total = std::min<std::uint64_t>(g.totalSectors, deviceSectors - start);
  // The data area counts two FATs whatever the field says: the tests passed only with two.
  const std::uint64_t rootSectors = g.RootDirSectors();
  // Counts the sectors that come before cluster 2. Example: 32 reserved sectors, FATs of 100
  // sectors each and 32 root sectors give 32 + 200 + 32 = 264.
  const std::uint64_t offset =
      std::uint64_t{g.reservedSectors} + 2 * std::uint64_t{g.fatSectors} + rootSectors;
  // Zero sectors per cluster would divide by zero on the next lines, and an offset at or past the
  // total leaves no data area.
  if (g.sectorsPerCluster == 0 || offset >= total)
    return nullptr;
  const FatTypeLimits limits = LimitsOf(type);
  // Example: a total of 20000 sectors, an offset of 264 and 4 sectors per cluster give (20000 -
  // 264) / 4 = 4934 clusters. That count lies inside the FAT16 range and outside the FAT12 one.
  const std::uint64_t clusters = (total - offset) / g.sectorsPerCluster;
  if (clusters < limits.minClusters || clusters > limits.maxClusters)
    return nullptr;
  if (g.fatSectors < FatSectorsFor(clusters, limits.nibblesPerEntry, bytesPerSector))
    return nullptr;
  // The root must be a real data cluster, numbered 2 through clusters + 1.
  if (type == kFsFat32 && (g.rootCluster < 2 || g.rootCluster >= clusters + 2))
    return nullptr;

  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->type = static_cast<std::uint32_t>(type);
  c->sectorsPerCluster = static_cast<std::uint8_t>(g.sectorsPerCluster);
  c->partitionStart = start;
  c->clusterBase = start + offset;
  c->totalSectors = total;
  c->reservedSectors = static_cast<std::uint16_t>(g.reservedSectors);
  c->fatSectors = g.fatSectors;
  c->clusterCount = static_cast<std::uint32_t>(clusters);
  // The same field means two things: the root's cluster number for FAT32, and the root directory's
  // sector count for FAT12/16.
  c->root = type == kFsFat32 ? g.rootCluster : static_cast<std::uint32_t>(rootSectors);
  // A FAT12/16 sector taken as a backup sets no boot flag, so flags keeps whatever value the new
  // record starts with.
  if (type == kFsFat32)
    c->flags = backup ? fat_evidence::kFat32Backup : fat_evidence::kFat32Boot;
  else if (!backup)
    c->flags = type == kFsFat12 ? fat_evidence::kFat12Boot : fat_evidence::kFat16Boot;
  c->fromBootSector = 1;
  return c;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDirectory(std::uint64_t dataLba,
                                                                  std::uint32_t sectorsPerCluster,
                                                                  std::uint32_t largestCluster,
                                                                  std::uint64_t deviceSectors,
                                                                  std::uint32_t bytesPerSector) {
  // Rejects a zero cluster size, a data area at or past the device's end, and devices with sectors
  // smaller than kFatSectorSize.
  if (sectorsPerCluster == 0 || dataLba >= deviceSectors || bytesPerSector < kFatSectorSize)
    return nullptr;
  // A root of 512 entries: 16 KiB.
  const std::uint64_t defaultRootSectors = std::max<std::uint64_t>(1, 16384 / bytesPerSector);
  // The cluster count estimate is the clusters that fit between the data area and the device's
  // end, plus the largest cluster number the head names.
  const std::uint64_t room = (deviceSectors - dataLba) / sectorsPerCluster + largestCluster;
  // Tries the types largest first and returns the first one whose range and layout fit.
  for (const std::int32_t type : {kFsFat32, kFsFat16, kFsFat12}) {
    const FatTypeLimits limits = LimitsOf(type);
    std::uint64_t n = room;
    if (n < limits.minClusters || n > limits.maxClusters)
      continue;
    // Before the data area: 1 reserved sector, two FATs and (FAT12/16) the root directory.
    const std::uint64_t rootSectors =
        type == kFsFat32 ? 0
                         : std::min<std::uint64_t>(defaultRootSectors, dataLba > 0 ? (dataLba - 1) / 3 : 0);
    // The root is held to a third of the sectors before the data area. Example: dataLba 40 with
    // 512-byte sectors gives min(32, 39 / 3) = 13 root sectors, 40 ≥ 1 + 13 + 2 passes, and each
    // FAT may then take (40 - 1 - 13) / 2 = 13 sectors.
    if (dataLba < 1 + rootSectors + 2)
      continue;
    const std::uint64_t maxFat = (dataLba - 1 - rootSectors) / 2;
    std::uint64_t fat = FatSectorsFor(n, limits.nibblesPerEntry, bytesPerSector);
    if (fat > maxFat) {
      // The two FATs that fit before the data area limit the cluster count.
      n = maxFat * (std::uint64_t{bytesPerSector} * 2) / limits.nibblesPerEntry;
      n = n >= 2 ? n - 2 : 0;
      if (n < limits.minClusters || n > limits.maxClusters)
        continue;
      fat = FatSectorsFor(n, limits.nibblesPerEntry, bytesPerSector);
    }
    // Cannot wrap: fat never exceeds maxFat, so 1 + rootSectors + 2 × fat ≤ dataLba.
    const std::uint64_t start = dataLba - 1 - 2 * fat - rootSectors;
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->type = static_cast<std::uint32_t>(type);
    c->sectorsPerCluster = static_cast<std::uint8_t>(sectorsPerCluster);
    c->partitionStart = start;
    c->clusterBase = dataLba;
    c->totalSectors =
        std::min(std::uint64_t{sectorsPerCluster} * n + 2 * fat + rootSectors + 1, deviceSectors - start);
    c->reservedSectors = 1;
    c->fatSectors = static_cast<std::uint32_t>(fat);
    // The cluster count is also cut to the clusters that lie inside the clamped total.
    c->clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(n, (start + c->totalSectors - dataLba) / sectorsPerCluster));
    // For FAT32 the root is assumed to be at cluster 2.
    c->root = type == kFsFat32 ? 2 : static_cast<std::uint32_t>(rootSectors);
    c->flags = fat_evidence::kFromDirectory;
    return c;
  }
  return nullptr;
}

}  // namespace korvex
