// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "ntfs/ntfs_record.h"

namespace korvex {

namespace {

// Limit handed to Utf16LeToUtf8 when the $Volume name is turned into the label text.
constexpr std::size_t kMaxLabelBytes = 80;
// Record index used to place $Volume within the MFT; kVolumeSystemFileId is what IsSystemFile must
// answer for the record read there.
constexpr std::uint32_t kVolumeRecord = 3;
constexpr std::uint32_t kVolumeSystemFileId = 3;

// True when every byte in [from, to) is zero; the callers here stay inside the first 512 bytes,
// which IsNtfsBootSector has already checked are present.
bool IsZero(ByteSpan s, std::size_t from, std::size_t to) {
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                     s.begin() + static_cast<std::ptrdiff_t>(to), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Accepts only a sector of at least 512 bytes whose OEM id matches "NTFS    " after upper-casing,
// whose sector-size field equals the device's, whose sectors-per-cluster is a power of two from 1
// to 128, whose bytes 0x0E–0x14, 0x16–0x17 and 0x20–0x23 are zero, and which ends in 0x55 0xAA.
bool IsNtfsBootSector(ByteSpan s, std::uint32_t bytesPerSector) {
  if (s.size() < 512)
    return false;
  constexpr char kOem[] = "NTFS    ";
  for (std::size_t i = 0; i < 8; ++i) {
    if (AsciiUpperChar(s[ntfs_boot::kOemId + i]) != static_cast<std::uint8_t>(kOem[i]))
      return false;
  }
  const std::uint8_t spc = s[ntfs_boot::kSectorsPerCluster];
  // (spc & (spc - 1)) == 0 holds only for powers of two, so 8 passes (8 & 7 = 0) while 12 fails
  // (12 & 11 = 8).
  return Le16(s, ntfs_boot::kBytesPerSector) == bytesPerSector && spc != 0 && spc <= 128 &&
         (spc & (spc - 1)) == 0 && Le16(s, 0x0E) == 0 && IsZero(s, 0x10, 0x15) && s[0x16] == 0 &&
         s[0x17] == 0 && IsZero(s, 0x20, 0x24) && s[ntfs_boot::kSignature] == 0x55 &&
         s[ntfs_boot::kSignature + 1] == 0xAA;
}

// Reads the fields as they stand without range checks; in this file it runs only after
// IsNtfsBootSector has accepted the sector.
NtfsGeometry NtfsGeometry::FromBootSector(ByteSpan s) {
  NtfsGeometry g;
  g.bytesPerSector = Le16(s, ntfs_boot::kBytesPerSector);
  g.sectorsPerCluster = Le8(s, ntfs_boot::kSectorsPerCluster);
  g.totalSectors = Le64(s, ntfs_boot::kTotalSectors);
  g.mftCluster = Le64(s, ntfs_boot::kMftCluster);
  // 2^-c bytes when negative, c clusters when positive, 1024 when 0; records above 64 KiB do not exist.
  const auto c = static_cast<std::int8_t>(Le8(s, ntfs_boot::kClustersPerRecord));
  std::uint64_t size = 1024;
  // For example, a byte of 0xF6 is -10 and gives 1 << 10 = 1024 bytes, while a byte of 2 with
  // 512-byte sectors and 8 sectors per cluster gives 8192; -c above 16 yields 0 so the shift never
  // reaches 64.
  if (c < 0)
    size = -c <= 16 ? std::uint64_t{1} << -c : 0;
  else if (c > 0)
    size = std::uint64_t(c) * g.bytesPerSector * g.sectorsPerCluster;
  // Any size outside 256..65536 becomes 0, which makes FindLabel return at once and leave the
  // label empty.
  g.recordSize = size >= 256 && size <= 65536 ? static_cast<std::uint32_t>(size) : 0;
  return g;
}

// Uses the device's own sector size; a null device passes 0, which the other constructor rejects.
CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IDevice* device, std::uint64_t lba)
    : CNtfsVolumeAnalyze(device, lba, device ? device->GetBytesPerSector() : 0) {}

// On a null device, a sector size other than 512 or 4096, a failed read or a non-NTFS sector,
// type_ stays kFsUnknown, geometry zero and the label empty.
CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IDevice* device, std::uint64_t lba, std::uint32_t bytesPerSector) {
  if (!device || (bytesPerSector != 512 && bytesPerSector != 4096))
    return;
  std::vector<std::uint8_t> boot(bytesPerSector, 0);
  if (!device->Read(boot.data(), lba, 1, bytesPerSector) || !IsNtfsBootSector(boot, bytesPerSector))
    return;
  type_ = kFsNtfs;
  geometry_ = NtfsGeometry::FromBootSector(boot);
  FindLabel(device, lba);
}

void CNtfsVolumeAnalyze::GetVolumeLabel(char* buffer, std::size_t size) {
  std::memcpy(buffer, label_.data(), std::min(size, label_.size()));
}

void CNtfsVolumeAnalyze::FindLabel(IDevice* device, std::uint64_t lba) {
  const NtfsGeometry& g = geometry_;
  if (g.recordSize == 0)
    return;
  // Record 3 lies 3 records into the MFT, counted in the device's sectors (not in 512-byte units, which
  // would miss it on 4096-byte-sector volumes).
  std::uint64_t mftLba = 0;
  // mftCluster * sectorsPerCluster is the MFT's first sector within the volume, e.g. cluster
  // 786432 × 8 = 6291456; with 1024-byte records and 512-byte sectors, 3 × 1024 / 512 = 6 more
  // sectors plus lba reach $Volume. Any overflow drops the label.
  if (__builtin_mul_overflow(g.mftCluster, std::uint64_t{g.sectorsPerCluster}, &mftLba) ||
      __builtin_add_overflow(mftLba, lba + std::uint64_t{kVolumeRecord} * g.recordSize / g.bytesPerSector,
                             &mftLba))
    return;
  // Two records' worth of sectors, at least one: 1024-byte records on 4096-byte sectors give 2048
  // / 4096 = 0, raised to one whole sector.
  const std::size_t sectors = std::max<std::size_t>(1, 2 * std::size_t{g.recordSize} / g.bytesPerSector);
  std::vector<std::uint8_t> bytes(sectors * g.bytesPerSector, 0);
  if (!device->Read(bytes.data(), mftLba, sectors, g.bytesPerSector))
    return;
  const MutableByteSpan record(bytes.data(), g.recordSize);
  // ApplyFixup rewrites the buffer in place, so it must run before FindAttribute walks the record.
  if (!IsFileRecord(record) || !ApplyFixup(record) || IsSystemFile(record) != kVolumeSystemFileId)
    return;
  const std::optional<NtfsAttribute> name = FindAttribute(record, attribute::kVolumeName, 0);
  if (!name)
    return;
  const std::optional<ByteSpan> value = name->ResidentValue();
  if (!value || name->ResidentValueOffset() + value->size() > kDefaultFileRecordSize)
    return;
  // label_ was zero-filled at construction, so the bytes after the copied text stay zero.
  const std::string text = Utf16LeToUtf8(*value, kMaxLabelBytes);
  std::memcpy(label_.data(), text.data(), text.size());
}

}  // namespace korvex
