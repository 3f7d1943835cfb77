// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/exfat_volume.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "fat/exfat_entries.h"

namespace korvex {

using namespace exfat_boot;

// Tests run in order: the jump, name and signature bytes, then the zero run, then the shifts and
// FAT count, then the layout sums. Any failure gives nothing. Only fixed offsets below 512 are
// read, so the size test is all the bounds checking needed.
std::optional<ExFatBootFields> ParseExFatBootSector(ByteSpan s) {
  if (s.size() < 512 || s[kJump] != 0xEB || s[kJump + 2] != 0x90 ||
      std::memcmp(s.data() + kFileSystemName, "EXFAT   ", 8) != 0 || s[kSignature] != 0x55 ||
      s[kSignature + 1] != 0xAA)
    return std::nullopt;
  // Every byte from kMustBeZero up to the partition offset field must be zero; a single set byte
  // rejects the sector.
  for (std::size_t i = kMustBeZero; i < kPartitionOffset; ++i) {
    if (s[i] != 0)
      return std::nullopt;
  }
  ExFatBootFields f;
  f.partitionOffset = Le64(s, kPartitionOffset);
  f.volumeLength = Le64(s, kVolumeLength);
  f.fatOffset = Le32(s, kFatOffset);
  f.fatLength = Le32(s, kFatLength);
  f.clusterHeapOffset = Le32(s, kClusterHeapOffset);
  f.clusterCount = Le32(s, kClusterCount);
  f.rootCluster = Le32(s, kRootCluster);
  f.volumeSerial = Le32(s, kVolumeSerial);
  f.volumeFlags = Le16(s, kVolumeFlags);
  f.bytesPerSectorShift = s[kBytesPerSectorShift];
  f.sectorsPerClusterShift = s[kSectorsPerClusterShift];
  f.numberOfFats = s[kNumberOfFats];

  // The shift of 9 or more is confirmed before `25 - f.bytesPerSectorShift` is taken, so that
  // subtraction never goes negative. With a shift of 9, clusters may have at most 2^16 sectors.
  if (f.bytesPerSectorShift < 9 || f.bytesPerSectorShift > 12 ||
      f.sectorsPerClusterShift > 25 - f.bytesPerSectorShift || (f.numberOfFats != 1 && f.numberOfFats != 2))
    return std::nullopt;
  // Layout: the FATs after both boot regions, the heap after the FATs, the clusters inside the volume.
  const std::uint64_t fatsEnd = f.fatOffset + std::uint64_t{f.fatLength} * f.numberOfFats;
  // This sum is done in 64 bits. A 32-bit cluster count shifted by at most 16 stays below 2^48, so
  // the sum cannot overflow.
  const std::uint64_t heapEnd =
      f.clusterHeapOffset + (std::uint64_t{f.clusterCount} << f.sectorsPerClusterShift);
  // The first FAT must start past both 12-sector boot regions, so fatOffset must be at least 24.
  if (f.fatOffset < 2 * kRegionSectors || f.fatLength == 0 || fatsEnd > f.clusterHeapOffset ||
      f.clusterCount == 0 || f.clusterCount > 0xFFFFFFF5u || heapEnd > f.volumeLength)
    return std::nullopt;
  // Clusters 0 to clusterCount+1 each need a 4-byte entry. For example, 1000 clusters need 4008
  // bytes: a FAT of 8 sectors of 512 bytes passes, and a FAT of 7 sectors fails.
  if ((std::uint64_t{f.fatLength} << f.bytesPerSectorShift) < (std::uint64_t{f.clusterCount} + 2) * 4)
    return std::nullopt;
  // The subtraction runs only once rootCluster is known to be at least 2, so it cannot wrap.
  if (f.rootCluster < 2 || f.rootCluster - 2 >= f.clusterCount)
    return std::nullopt;
  return f;
}

std::uint32_t ExFatBootChecksum(ByteSpan region, std::uint32_t bytesPerSector) {
  // A region shorter than 11 sectors is summed only as far as it reaches.
  const std::size_t n = std::min<std::size_t>(region.size(), std::size_t{bytesPerSector} * kChecksumSector);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == kVolumeFlags || i == kVolumeFlags + 1 || i == kPercentInUse)
      continue;
    // This rotates the sum right by one bit and adds the byte. For example, sum 3 and byte 0x10
    // give 0x80000000 + 1 + 0x10 = 0x80000011.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

bool IsExFatBootRegion(ByteSpan region, std::uint32_t bytesPerSector) {
  // The region span is checked with InBounds against 12 sectors before any sector of it is used.
  if (bytesPerSector < 512 || !InBounds(region.size(), 0, std::uint64_t{bytesPerSector} * kRegionSectors) ||
      !ParseExFatBootSector(region))
    return false;
  const std::uint32_t sum = ExFatBootChecksum(region, bytesPerSector);
  const ByteSpan check = region.subspan(std::size_t{bytesPerSector} * kChecksumSector, bytesPerSector);
  // Every 4-byte word of the checksum sector must equal the sum. With 512-byte sectors that is 128
  // words.
  for (std::size_t i = 0; i + 4 <= check.size(); i += 4) {
    if (Le32(check, i) != sum)
      return false;
  }
  return true;
}

std::optional<ExFatGeometry> ExFatGeometry::From(const ExFatBootFields& f, std::uint64_t start,
                                                 std::uint32_t deviceBytesPerSector) {
  const std::uint32_t volumeBytes = 1u << f.bytesPerSectorShift;
  // A volume sector must be a whole multiple of a device sector. For example, a 4096-byte volume
  // on a 512-byte device gives scale 8, while a 512-byte volume on a 4096-byte device is rejected.
  if (deviceBytesPerSector == 0 || volumeBytes < deviceBytesPerSector || volumeBytes % deviceBytesPerSector)
    return std::nullopt;
  ExFatGeometry g;
  g.scale = volumeBytes / deviceBytesPerSector;
  g.volumeBytesPerSector = volumeBytes;
  g.start = start;
  // With a single FAT, bit 0 of the flags is ignored and FAT 0 is used.
  g.activeFat = f.numberOfFats == 2 ? static_cast<std::uint8_t>(f.volumeFlags & 1) : 0;
  const std::uint64_t fatOffset = std::uint64_t{f.fatOffset} + std::uint64_t{g.activeFat} * f.fatLength;
  // The volume length is at most 2^64 - 1 volume sectors: the products below are checked.
  std::uint64_t end = 0;
  // The volume's size in device sectors, and its end counted from start, must both fit in 64 bits.
  // `end` serves only this test.
  if (__builtin_mul_overflow(f.volumeLength, g.scale, &g.totalSectors) ||
      __builtin_add_overflow(start, g.totalSectors, &end))
    return std::nullopt;
  g.fatLba = start + fatOffset * g.scale;
  g.fatSectors = std::uint64_t{f.fatLength} * g.scale;
  g.heapLba = start + std::uint64_t{f.clusterHeapOffset} * g.scale;
  // For example, a cluster shift of 3 with scale 8 gives 64 device sectors per cluster.
  g.sectorsPerCluster = (1u << f.sectorsPerClusterShift) * g.scale;
  g.clusterCount = f.clusterCount;
  g.rootCluster = f.rootCluster;
  return g;
}

// A null device passes 0 bytes per sector, which the other constructor rejects.
CExFatVolumeAnalyze::CExFatVolumeAnalyze(IDevice* device, std::uint64_t lba)
    : CExFatVolumeAnalyze(device, lba, device ? device->GetBytesPerSector() : 0) {}

CExFatVolumeAnalyze::CExFatVolumeAnalyze(IDevice* device, std::uint64_t lba, std::uint32_t bytesPerSector) {
  // Any early return leaves geometry_ empty and label_ all zero, so the volume reports unknown
  // type and 0 sectors.
  if (!device || (bytesPerSector != 512 && bytesPerSector != 4096))
    return;
  std::vector<std::uint8_t> boot(bytesPerSector, 0);
  if (!device->Read(boot.data(), lba, 1, bytesPerSector))
    return;
  const std::optional<ExFatBootFields> fields = ParseExFatBootSector(boot);
  if (!fields)
    return;
  geometry_ = ExFatGeometry::From(*fields, lba, bytesPerSector);
  if (!geometry_)
    return;
  // The label entry comes first in the root: its first 4 KiB (or cluster, when smaller) suffice.
  const std::uint64_t sectors = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(geometry_->sectorsPerCluster, 4096 / bytesPerSector));
  // For example, 8 sectors per cluster on a 512-byte device reads min(8, 8) = 8 sectors. A
  // one-sector cluster reads only 1.
  std::vector<std::uint8_t> root(sectors * bytesPerSector, 0);
  if (!device->Read(root.data(), geometry_->ClusterLba(geometry_->rootCluster), sectors, bytesPerSector))
    return;
  ExFatVolumeEntries entries;
  // The file callback returns false for every file entry; only the label that the parse collects
  // is used.
  ParseExFatEntries(root, false, &entries, [](const ExFatFileEntry&) { return false; });
  CopyToField(label_.data(), label_.size(), entries.label);
}

void CExFatVolumeAnalyze::GetVolumeLabel(char* buffer, std::size_t size) {
  // Copies min(size, label size) bytes as they stand. A null buffer is ignored.
  if (buffer)
    std::memcpy(buffer, label_.data(), std::min(size, label_.size()));
}

}  // namespace korvex
