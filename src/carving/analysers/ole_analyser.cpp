// SPDX-License-Identifier: GPL-3.0-or-later
// Compound (OLE) files: the size from the file's own allocation table (the highest sector in use), the
// type from the names of the root storage's streams (Word, Excel, PowerPoint, Visio).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"

namespace korvex {

namespace {

constexpr std::array<std::uint8_t, 8> kOleMagic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;  // sector numbers above this are markers
constexpr std::uint32_t kHeaderDifat = 109;        // FAT sector numbers in the header

// The compound file's header fields and the reads of its sectors (sector n starts at (n + 1) × size).
class CompoundFile {
 public:
  CompoundFile(WindowReader& r, std::uint64_t deviceBytes) : r_(r), deviceBytes_(deviceBytes) {}

  bool ReadHeader() {
    if (!r_.Read(0, header_.data(), header_.size()) || std::memcmp(header_.data(), kOleMagic.data(), 8) != 0)
      return false;
    const std::uint16_t shift = Le16(header_, 30);
    if (shift != 9 && shift != 12)
      return false;
    sectorSize_ = std::uint32_t{1} << shift;
    perSector_ = sectorSize_ / 4;
    fatSectors_ = Le32(header_, 44);
    difatStart_ = Le32(header_, 68);
    difatSectors_ = Le32(header_, 72);
    // Each FAT sector maps perSector_ sectors: more FAT sectors than a file as large as the rest of
    // the device needs is no file.
    return fatSectors_ != 0 && fatSectors_ <= deviceBytes_ / (std::uint64_t{sectorSize_} * perSector_) + 1;
  }

  std::uint32_t SectorSize() const { return sectorSize_; }
  std::uint32_t PerSector() const { return perSector_; }
  std::uint32_t FatSectors() const { return fatSectors_; }

  // Calls `visit(index, fatSector)` for each FAT sector in order: those of the header, then those of
  // the DIFAT chain. False when the chain loops, leaves the device or cannot be read.
  template <typename Visit>
  bool ForEachFatSector(Visit visit) {
    std::uint32_t index = 0;
    for (; index < std::min(fatSectors_, kHeaderDifat); ++index) {
      if (!visit(index, Le32(header_, 76 + 4 * index)))
        return false;
    }
    std::uint32_t difat = difatStart_;
    std::vector<std::uint8_t> sector(sectorSize_);
    // Each DIFAT sector holds perSector_ - 1 numbers and the next DIFAT sector's: the chain is no longer
    // than the FAT sectors need, which also ends a chain that loops.
    for (std::uint32_t hop = 0; index < fatSectors_; ++hop) {
      if (hop >= difatSectors_ || difat > kMaxRegular || !ReadSector(difat, sector.data()))
        return false;
      for (std::uint32_t i = 0; i + 1 < perSector_ && index < fatSectors_; ++i, ++index) {
        if (!visit(index, Le32(sector, 4 * i)))
          return false;
      }
      difat = Le32(sector, 4 * (perSector_ - 1));
    }
    return true;
  }

  bool ReadSector(std::uint32_t n, std::uint8_t* out) {
    const std::uint64_t at = (std::uint64_t{n} + 1) * sectorSize_;
    return at + sectorSize_ <= deviceBytes_ && r_.Read(at, out, sectorSize_);
  }

  // The FAT entry of sector `n` (kFree when it cannot be read).
  std::uint32_t NextInChain(std::uint32_t n) {
    const std::uint32_t wanted = n / perSector_;
    std::uint32_t fatSector = kFree;
    ForEachFatSector([&](std::uint32_t index, std::uint32_t s) {
      if (index == wanted)
        fatSector = s;
      return index < wanted;
    });
    std::array<std::uint8_t, 4> entry;
    if (fatSector > kMaxRegular)
      return kFree;
    const std::uint64_t at = (std::uint64_t{fatSector} + 1) * sectorSize_ + 4 * (n % perSector_);
    return at + 4 <= deviceBytes_ && r_.Read(at, entry.data(), 4) ? Le32(entry, 0) : kFree;
  }

  std::uint32_t FirstDirectorySector() const { return Le32(header_, 48); }

 private:
  WindowReader& r_;
  std::uint64_t deviceBytes_;
  std::array<std::uint8_t, 512> header_{};
  std::uint32_t sectorSize_ = 0, perSector_ = 0, fatSectors_ = 0, difatStart_ = 0, difatSectors_ = 0;
};

// The stream name of a directory entry (UTF-16LE, its length in bytes at 64, the terminator counted),
// as ASCII; other characters become '?'.
std::string EntryName(const std::uint8_t* entry) {
  const std::uint16_t bytes = static_cast<std::uint16_t>(entry[64] | entry[65] << 8);
  std::string name;
  for (std::uint32_t i = 0; i + 1 < std::min<std::uint32_t>(bytes, 64); i += 2) {
    const std::uint16_t c = static_cast<std::uint16_t>(entry[i] | entry[i + 1] << 8);
    if (c == 0)
      break;
    name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return name;
}

// The type the streams of the directory give: a Word, Excel, PowerPoint or Visio stream anywhere in the
// first directory sectors.
std::uint32_t TypeFromDirectory(CompoundFile& file) {
  std::vector<std::uint8_t> sector(file.SectorSize());
  std::uint32_t s = file.FirstDirectorySector();
  for (int hops = 0; hops < 64 && s <= kMaxRegular; ++hops) {
    if (!file.ReadSector(s, sector.data()))
      break;
    for (std::uint32_t e = 0; e + 128 <= sector.size(); e += 128) {
      const std::uint8_t kind = sector[e + 66];  // 1 storage, 2 stream, 5 root
      if (kind != 2)
        continue;
      const std::string name = EntryName(sector.data() + e);
      if (name == "WordDocument")
        return doc_type::kDoc;
      if (name == "Workbook" || name == "Book")
        return doc_type::kXls;
      if (name == "PowerPoint Document")
        return doc_type::kPpt;
      if (name == "VisioDocument")
        return doc_type::kVsd;
    }
    s = file.NextInChain(s);
    if (s == kEndOfChain)
      break;
  }
  return doc_type::kOle;
}

}  // namespace

int FileOLEAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (std::memcmp(sector, kOleMagic.data(), kOleMagic.size()) != 0)
    return 0;
  info.type = doc_type::kOle;
  return 1;
}

int FileOLEAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  CompoundFile file(r, deviceBytes);
  if (!file.ReadHeader())
    return 0;
  // The highest sector whose FAT entry is in use ends the file: its data, the FAT and DIFAT sectors
  // and the directory are all marked in the FAT.
  std::vector<std::uint8_t> fat(file.SectorSize());
  std::uint64_t highest = 0;
  bool any = false;
  const bool walked = file.ForEachFatSector([&](std::uint32_t index, std::uint32_t fatSector) {
    if (fatSector > kMaxRegular || !file.ReadSector(fatSector, fat.data()))
      return false;
    for (std::uint32_t i = file.PerSector(); i-- > 0;) {
      if (Le32(fat, 4 * i) != kFree) {
        highest = std::uint64_t{index} * file.PerSector() + i;
        any = true;
        break;
      }
    }
    return true;
  });
  if (!walked || !any)
    return 0;
  // A file whose last sectors lie past the device's end is cut to what remains.
  const std::uint64_t size = std::min((highest + 2) * file.SectorSize(), deviceBytes);
  info.type = TypeFromDirectory(file);
  info.size = size;
  info.enclosedBytes = size;  // inside: the sectors its allocation table and directory use
  return 1;
}

}  // namespace korvex
