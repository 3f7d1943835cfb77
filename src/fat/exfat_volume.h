// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT boot regions: recognising a main or backup boot sector, checking a boot region's checksum,
// the geometry a boot sector gives in the device's own sectors, and CExFatVolumeAnalyze (type, size
// and label of a volume). A volume's sectors may be larger than the device's (a 4096-byte-sector volume
// in an image read as 512-byte sectors); every LBA here counts device sectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_reader.h"
#include "storage/device.h"
#include "storage/volume.h"

namespace korvex {

// Byte offsets of the boot-sector fields (little-endian).
namespace exfat_boot {
constexpr std::size_t kJump = 0x00;                    // 3 bytes: EB 76 90
constexpr std::size_t kFileSystemName = 0x03;          // 8 bytes: "EXFAT   "
constexpr std::size_t kMustBeZero = 0x0B;              // 53 bytes, all zero
constexpr std::size_t kPartitionOffset = 0x40;         // u64: volume start on the medium, informational
constexpr std::size_t kVolumeLength = 0x48;            // u64: volume sectors
constexpr std::size_t kFatOffset = 0x50;               // u32: first FAT, sectors from the volume start
constexpr std::size_t kFatLength = 0x54;               // u32: sectors of one FAT
constexpr std::size_t kClusterHeapOffset = 0x58;       // u32: cluster 2, sectors from the volume start
constexpr std::size_t kClusterCount = 0x5C;            // u32
constexpr std::size_t kRootCluster = 0x60;             // u32: first cluster of the root directory
constexpr std::size_t kVolumeSerial = 0x64;            // u32
constexpr std::size_t kVolumeFlags = 0x6A;             // u16: bit 0 the active FAT and bitmap
constexpr std::size_t kBytesPerSectorShift = 0x6C;     // u8: 9..12
constexpr std::size_t kSectorsPerClusterShift = 0x6D;  // u8: at most 25 - bytes-per-sector shift
constexpr std::size_t kNumberOfFats = 0x6E;            // u8: 1, or 2 on TexFAT
constexpr std::size_t kPercentInUse = 0x70;            // u8: left out of the checksum
constexpr std::size_t kSignature = 0x1FE;              // 0x55, 0xAA
constexpr std::uint32_t kRegionSectors = 12;           // main region sectors 0..11, the backup 12..23
constexpr std::uint32_t kChecksumSector = 11;
}  // namespace exfat_boot

// The boot-sector fields as they stand, in the volume's sectors.
struct ExFatBootFields {
  std::uint64_t partitionOffset = 0;
  std::uint64_t volumeLength = 0;
  std::uint32_t fatOffset = 0;
  std::uint32_t fatLength = 0;
  std::uint32_t clusterHeapOffset = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint32_t volumeSerial = 0;
  std::uint16_t volumeFlags = 0;
  std::uint8_t bytesPerSectorShift = 0;
  std::uint8_t sectorsPerClusterShift = 0;
  std::uint8_t numberOfFats = 0;
};

// The fields of an exFAT boot sector (the first 512 bytes of `sector` are looked at), or nothing when
// its name, zero field, signature or layout is not that of a volume: shifts in range, one or two FATs,
// the FATs after the region and before the heap, the heap inside the volume, the FAT large enough for
// the clusters, the root a cluster of the heap.
std::optional<ExFatBootFields> ParseExFatBootSector(ByteSpan sector);

// The checksum of a boot region's first 11 sectors (`region` holds at least 11 × bytesPerSector bytes),
// leaving out the volume flags and the percent in use.
std::uint32_t ExFatBootChecksum(ByteSpan region, std::uint32_t bytesPerSector);
// Whether `region` (12 sectors of `bytesPerSector`) is a boot region: a boot sector, and a checksum
// sector that repeats the checksum of the 11 before it.
bool IsExFatBootRegion(ByteSpan region, std::uint32_t bytesPerSector);

// A volume's layout in device sectors of `deviceBytesPerSector`, from its boot sector at device LBA
// `start`.
struct ExFatGeometry {
  std::uint64_t start = 0;
  std::uint64_t totalSectors = 0;
  std::uint64_t fatLba = 0;  // the active FAT
  std::uint64_t fatSectors = 0;
  std::uint64_t heapLba = 0;  // cluster 2
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint32_t volumeBytesPerSector = 0;
  std::uint32_t scale = 1;     // device sectors per volume sector
  std::uint8_t activeFat = 0;  // 0 or 1: which FAT and bitmap are in use

  // Nothing when the volume's sectors are smaller than the device's or a layout sum overflows.
  static std::optional<ExFatGeometry> From(const ExFatBootFields& fields, std::uint64_t start,
                                           std::uint32_t deviceBytesPerSector);
  std::uint64_t ClusterBytes() const {
    return std::uint64_t{sectorsPerCluster} * volumeBytesPerSector / scale;
  }
  bool ValidCluster(std::uint64_t c) const { return c >= 2 && c - 2 < clusterCount; }
  std::uint64_t ClusterLba(std::uint32_t c) const {
    return heapLba + std::uint64_t{c - 2} * sectorsPerCluster;
  }
};

class CExFatVolumeAnalyze : public IVolume {
 public:
  // Reads the boot sector at `lba` in the device's sectors (or in `bytesPerSector`) and, when it is exFAT,
  // the label entry at the top of the root directory.
  CExFatVolumeAnalyze(IDevice* device, std::uint64_t lba);
  CExFatVolumeAnalyze(IDevice* device, std::uint64_t lba, std::uint32_t bytesPerSector);

  FileSystemCode GetVolumeType() override { return geometry_ ? kFsExFat : kFsUnknown; }
  std::uint64_t GetTotalSectors() override { return geometry_ ? geometry_->totalSectors : 0; }
  void GetVolumeLabel(char* buffer, std::size_t size) override;

  const std::optional<ExFatGeometry>& Geometry() const { return geometry_; }
  std::string Label() const { return std::string(label_.data()); }

 private:
  std::optional<ExFatGeometry> geometry_;
  std::array<char, kLabelSize> label_{};
};

}  // namespace korvex
