// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace korvex {

namespace {

// Compares the 8 bytes at `offset` with `text` ignoring case, so a type text of "fat12   "
// matches; `text` must hold at least 8 characters.
bool TypeTextIs(SectorView sector, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < 8; ++i) {
    if (AsciiUpperChar(sector[offset + i]) != static_cast<std::uint8_t>(text[i]))
      return false;
  }
  return true;
}

bool HasSignature(SectorView s) {
  return s[fat_boot::kSignature] == 0x55 && s[fat_boot::kSignature + 1] == 0xAA;
}

// Accepts 1, 2, 4 and so on up to 128.
bool IsPowerOfTwoUpTo128(std::uint8_t v) {
  return v != 0 && v <= 128 && (v & (v - 1)) == 0;
}

// Example: 224 entries take 14 sectors of 512 bytes; a multiple of 16 entries fills whole 512-byte
// sectors.
bool RootEntriesPlausible(std::uint16_t entries) {
  return entries >= 224 && entries <= 2048 && entries % 16 == 0;
}

}  // namespace

bool IsFat12BootSector(SectorView s) {
  const std::uint16_t fatSectors = Le16(s, fat_boot::kFatSectors16);
  // FAT12 also needs 1..200 FAT sectors, while FAT16 below has no upper bound on them.
  return TypeTextIs(s, fat_boot::kTypeText16, "FAT12   ") && s[fat_boot::kNumberOfFats] == 2 &&
         IsPowerOfTwoUpTo128(s[fat_boot::kSectorsPerCluster]) &&
         RootEntriesPlausible(Le16(s, fat_boot::kRootEntries)) && fatSectors >= 1 && fatSectors <= 200 &&
         HasSignature(s);
}

bool IsFat16BootSector(SectorView s) {
  return TypeTextIs(s, fat_boot::kTypeText16, "FAT16   ") && s[fat_boot::kNumberOfFats] == 2 &&
         IsPowerOfTwoUpTo128(s[fat_boot::kSectorsPerCluster]) &&
         RootEntriesPlausible(Le16(s, fat_boot::kRootEntries)) && Le16(s, fat_boot::kFatSectors16) != 0 &&
         HasSignature(s);
}

bool IsFat32BootSector(SectorView s) {
  // FAT32 reads its type text at its own offset and its FAT size from the 32-bit field; root
  // entries are not checked.
  return TypeTextIs(s, fat_boot::kTypeText32, "FAT32   ") && s[fat_boot::kNumberOfFats] == 2 &&
         IsPowerOfTwoUpTo128(s[fat_boot::kSectorsPerCluster]) && Le32(s, fat_boot::kFatSectors32) != 0 &&
         HasSignature(s);
}

std::int32_t FatTypeOfBootSector(SectorView sector) {
  // The tests run in this order, so a sector passing more than one is taken as the first type it
  // passes.
  if (IsFat12BootSector(sector))
    return kFsFat12;
  if (IsFat16BootSector(sector))
    return kFsFat16;
  if (IsFat32BootSector(sector))
    return kFsFat32;
  return kFsUnknown;
}

// Returns how many device sectors make one volume sector, or 0 when the volume cannot be read in
// them. On a 512-byte device a field of 1024, 2048 or 4096 gives 2, 4 or 8, and any other value
// gives 1. On a 4096-byte device only 4096 gives 1.
std::uint32_t FatSectorScale(SectorView s, std::uint32_t deviceBytesPerSector) {
  const std::uint16_t field = Le16(s, fat_boot::kBytesPerSector);
  if (deviceBytesPerSector == 4096)
    return field == 4096 ? 1 : 0;
  if (deviceBytesPerSector != 512)
    return 0;
  return field == 1024 || field == 2048 || field == 4096 ? field / 512u : 1;
}

FatGeometry FatGeometry::FromBootSector(SectorView s, std::uint64_t bootLba, std::int32_t type,
                                        std::uint32_t deviceBytesPerSector) {
  FatGeometry g;
  // On any rejection g is returned as default-constructed.
  if (type != kFsFat12 && type != kFsFat16 && type != kFsFat32)
    return g;
  const std::uint32_t scale = FatSectorScale(s, deviceBytesPerSector);
  if (scale == 0)
    return g;
  const std::uint64_t fatSectors =
      std::uint64_t{type == kFsFat32 ? Le32(s, fat_boot::kFatSectors32) : Le16(s, fat_boot::kFatSectors16)} *
      scale;
  // Example: a FAT32 field of 0x20000000 times a scale of 8 exceeds 32 bits, so the geometry is
  // rejected rather than truncated.
  if (fatSectors > 0xFFFFFFFFu)
    return g;
  g.type = type;
  g.bytesPerSector = deviceBytesPerSector;
  g.bootLba = bootLba;
  g.sectorsPerCluster = std::uint32_t{s[fat_boot::kSectorsPerCluster]} * scale;
  g.reservedSectors = std::uint32_t{Le16(s, fat_boot::kReservedSectors)} * scale;
  g.numberOfFats = s[fat_boot::kNumberOfFats];
  g.rootEntries = Le16(s, fat_boot::kRootEntries);
  // The root's bytes fill whole sectors of the volume: 16 entries to a 512-byte one, 128 to 4096.
  const std::uint64_t volumeSectorBytes = std::uint64_t{deviceBytesPerSector} * scale;
  // Example: 224 entries are 7168 bytes. With 4096-byte volume sectors on a 512-byte device (scale
  // 8), that rounds up to 2 volume sectors, which is 16 device sectors. With 512 entries and scale
  // 1 it is 32 sectors.
  g.rootSectors = static_cast<std::uint32_t>((std::uint64_t{g.rootEntries} * 32 + volumeSectorBytes - 1) /
                                             volumeSectorBytes * scale);
  g.fatSectors = static_cast<std::uint32_t>(fatSectors);
  const std::uint16_t total16 = Le16(s, fat_boot::kTotalSectors16);
  const std::uint32_t total32 = Le32(s, fat_boot::kTotalSectors32);
  if (type == kFsFat32) {
    g.rootCluster = Le32(s, fat_boot::kRootCluster);
    g.totalSectors = std::uint64_t{total32} * scale;
  } else {
    // FAT16 falls back on the 32-bit total when the 16-bit one is 0; FAT12 uses only the 16-bit
    // field.
    g.totalSectors = std::uint64_t{type == kFsFat16 && total16 == 0 ? total32 : total16} * scale;
  }
  return g;
}

std::uint64_t ClusterToLba(const FatGeometry& volume, std::uint64_t cluster) {
  // Types outside FAT12..FAT32 give all ones. Example: with 8 sectors per cluster, cluster 5
  // starts 24 sectors after DataLba.
  if (volume.type < kFsFat12 || volume.type > kFsFat32)
    return ~std::uint64_t{0};
  return volume.DataLba() + (cluster - 2) * volume.sectorsPerCluster;
}

bool IsValidEntry(EntryView e, bool strict) {
  using namespace fat_entry;
  const std::uint8_t attribute = e[kAttribute];
  // Long-name entries pass with no further checks.
  if (attribute == kAttrLongName)
    return true;
  if (strict) {
    const std::uint32_t size = Le32(e, kFileSize);
    const std::uint16_t high = Le16(e, kClusterHigh);
    const std::uint32_t cluster = (std::uint32_t{high} << 16) | Le16(e, kClusterLow);
    // A directory may carry a size only while its high cluster word is 0, and a file has a first
    // cluster exactly when it has a size.
    if (attribute & kAttrDirectory) {
      if (size != 0 && high != 0)
        return false;
    } else if ((cluster == 0) != (size == 0)) {
      return false;
    }
  }
  for (std::size_t offset : {kCreationDate, kModificationDate, kAccessDate}) {
    const std::uint16_t date = Le16(e, offset);
    if (date == 0)
      continue;
    // The month sits in bits 5..8, from 0x20 for January to 0x180 for December, and the day in
    // bits 0..4 must not be 0. Example: 0x0021 is the first of January of the base year and
    // passes.
    const std::uint16_t month = date & 0x1E0;
    if (month < 0x20 || month > 0x180 || (date & 0x1F) == 0)
      return false;
  }
  // An entry with the reserved attribute bit 0x40 set is rejected.
  if (attribute & 0x40)
    return false;
  if (attribute == kAttrVolumeLabel)
    return true;
  // All 11 name bytes are checked. Control bytes up to 0x19, 0xFF and the listed characters fail,
  // while other bytes from 0x80 upward pass.
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint8_t c = e[i];
    if (c <= 0x19 || c == 0xFF ||
        std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return e[0] != ' ';
}

std::string FormatShortName(EntryView e, bool labelForm) {
  auto trimmed = [&](std::size_t offset, std::size_t length) {
    std::string s(reinterpret_cast<const char*>(e.data()) + offset, length);
    // On an all-space field find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // field is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  std::string name = trimmed(0, 8);
  // A deleted entry lost its first letter: "_" stands for it, as other tools of the field show it. A
  // space would hide the name in listings and break its use in a shell.
  if (!name.empty() && static_cast<unsigned char>(name[0]) == fat_entry::kDeleted)
    name[0] = '_';
  const std::string extension = trimmed(8, 3);
  // Example: "README  TXT" gives "README.TXT". In label form the 11 bytes join without a dot, so
  // "MY DISK    " gives "MY DISK".
  if (!extension.empty())
    name += (labelForm ? "" : ".") + extension;
  return OemBytesToUtf8(name);
}

CFatVolumeAnalyze::CFatVolumeAnalyze(IDevice* device, std::uint64_t lba)
    : CFatVolumeAnalyze(device, lba, device && device->GetBytesPerSector() == 4096 ? 4096 : 512) {}

CFatVolumeAnalyze::CFatVolumeAnalyze(IDevice* device, std::uint64_t lba, std::uint32_t bytesPerSector) {
  if (bytesPerSector != 512 && bytesPerSector != 4096)
    return;
  // 2 KiB from the start: four 512-byte sectors, or one of 4096 bytes.
  const std::uint64_t sectors = (2048 + bytesPerSector - 1) / bytesPerSector;
  std::vector<std::uint8_t> boot(sectors * bytesPerSector, 0);
  // On a failed read geometry_ keeps its default and no label is looked for.
  if (!device || !device->Read(boot.data(), lba, sectors, bytesPerSector))
    return;
  const SectorView sector(boot.data(), kFatSectorSize);
  geometry_ = FatGeometry::FromBootSector(sector, lba, FatTypeOfBootSector(sector), bytesPerSector);
  if (geometry_.type != kFsUnknown)
    FindLabel(device);
}

void CFatVolumeAnalyze::GetVolumeLabel(char* buffer, std::size_t size) {
  // Copies at most `size` bytes of the label field and adds nothing after them.
  std::memcpy(buffer, label_.data(), std::min(size, label_.size()));
}

bool CFatVolumeAnalyze::SearchChunk(ByteSpan chunk) {
  // Returns true when the search is over, that is, when it meets a label-attribute entry that is
  // not deleted; the label is copied unless the entry's first byte is 0. The first entry failing
  // the strict check returns false, as does the end of the chunk, and the caller then reads on.
  for (std::size_t offset = 0; offset + fat_entry::kSize <= chunk.size(); offset += fat_entry::kSize) {
    const EntryView entry(chunk.data() + offset, fat_entry::kSize);
    if (!IsValidEntry(entry, true))
      return false;
    if (entry[0] == fat_entry::kDeleted || entry[fat_entry::kAttribute] != fat_entry::kAttrVolumeLabel)
      continue;
    if (entry[0] == 0)
      return true;
    CopyToField(label_.data(), label_.size(), FormatShortName(entry, true));
    return true;
  }
  return false;
}

void CFatVolumeAnalyze::FindLabel(IDevice* device) {
  const FatGeometry& g = geometry_;
  const std::uint32_t bps = g.bytesPerSector;
  const std::uint32_t spc = g.sectorsPerCluster;
  // A geometry with no cluster size gives no chunk to read in.
  if (spc == 0)
    return;
  std::vector<std::uint8_t> chunk(std::size_t{spc} * bps);

  if (g.type != kFsFat32) {
    // The fixed root is read a cluster's worth at a time. Example: 32 root sectors with 4 per
    // cluster take 8 reads. A failed read or a found label stops the search.
    const std::uint64_t chunks = (g.RootDirSectors() + spc - 1) / spc;
    for (std::uint64_t k = 0; k < chunks; ++k) {
      if (!device->Read(chunk.data(), g.RootDirLba() + k * spc, spc, bps))
        return;
      if (SearchChunk(chunk))
        return;
    }
    return;
  }

  // FAT32: follow the root directory's chain through the first FAT. A directory holds at most
  // 65,536 entries, so the walk visits no more clusters than those fill and a looping chain ends.
  const std::uint64_t entriesPerChunk = chunk.size() / 4;
  std::vector<std::uint8_t> fatChunk(chunk.size());
  // All ones matches no chunk index, so the first step always reads.
  std::uint64_t fatChunkIndex = ~std::uint64_t{0};
  // Example: a 4096-byte cluster holds 128 entries, so at most 65536 / 128 + 1 = 513 clusters are
  // visited.
  const std::uint64_t maxClusters = 65536 / (chunk.size() / fat_entry::kSize) + 1;
  std::uint64_t c = g.rootCluster;
  // Values below 2 or above 0x0FFFFFEF end the walk: free entries, the reserved values, the
  // bad-cluster mark and the end marks.
  for (std::uint64_t visited = 0; c >= 2 && c <= 0x0FFFFFEF && visited < maxClusters; ++visited) {
    if (!device->Read(chunk.data(), ClusterToLba(g, c), spc, bps))
      return;
    if (SearchChunk(chunk))
      return;
    const std::uint64_t index = c / entriesPerChunk;
    if (index != fatChunkIndex) {
      if (!device->Read(fatChunk.data(), g.FirstFatLba() + index * spc, spc, bps))
        return;
      fatChunkIndex = index;
    }
    // The next cluster is the current one's 32-bit entry as stored.
    c = Le32(fatChunk, (c % entriesPerChunk) * 4);
  }
}

}  // namespace korvex
