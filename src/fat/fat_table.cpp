// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/fat_table.h"

#include "common/byte_reader.h"
#include "fat/fat_volume.h"

namespace korvex {

// When the sector size or the length falls outside the bounds, the constructor returns with an
// empty buffer and entries_ left at 0, so GetEntry answers 0 and Validate fails on the short
// buffer.
CFATTableBase::CFATTableBase(IDevice* device, std::uint64_t firstLba, std::uint32_t length,
                             std::uint32_t minLength, std::uint32_t maxLength, std::uint32_t entryBytes,
                             std::uint32_t bytesPerSector)
    : device_(device), firstLba_(firstLba), length_(length) {
  if (bytesPerSector != 512 && bytesPerSector != 4096)
    return;
  // The bounds count 512-byte sectors; in larger sectors they round up (two 4096-byte sectors hold
  // the largest FAT12, which needs more than one).
  const std::uint32_t per = bytesPerSector / kFatSectorSize;
  // Example with 4096-byte sectors, per = 8: FAT12's bounds 1..12 become 1..2, FAT16's 12..256
  // become 2..32, and FAT32's 256..128000 become 32..16000.
  if (length < (minLength + per - 1) / per || length > (maxLength + per - 1) / per)
    return;
  const std::uint64_t bytes = std::uint64_t{length} * bytesPerSector;
  entryBytes_ = entryBytes;
  // FAT12 passes 0 and keeps entries_ at 0, so its GetEntry bounds each read by the buffer's size
  // instead.
  entries_ = entryBytes ? static_cast<std::uint32_t>(bytes / entryBytes) : 0;
  buffer_.assign(bytes, 0);
  // A copy that cannot be read stays all zeros, which IsFatStart rejects, so MakeFatTable drops
  // it.
  if (!device || !device->Read(buffer_.data(), firstLba, length, bytesPerSector)) {
    std::fill(buffer_.begin(), buffer_.end(), 0);
  }
}

std::uint32_t CFATTableBase::RawEntry(std::uint32_t i) const {
  return entryBytes_ == 2 ? Le16(buffer_, std::uint64_t{i} * 2) : Le32(buffer_, std::uint64_t{i} * 4);
}

// The first pass rejects three kinds of entry: a link to a cluster past the copy's end that is not
// an end mark, the value 1, and a cluster linking to itself. The value 0 (free) is accepted.
int CFATTableBase::ValidateLinks(std::uint32_t maxLink) const {
  const std::uint32_t n = entries_;
  for (std::uint32_t i = 2; i < n; ++i) {
    const std::uint32_t e = RawEntry(i);
    if ((e >= n && e <= maxLink) || e == 1 || e == i)
      return 0;
  }
  // Every cluster may have one predecessor, and no chain may loop. Each link is walked once: a walk
  // that reaches a cluster already walked joins that chain, which was checked then.
  std::vector<std::uint32_t> predecessor(n, 0);
  std::vector<bool> walked(n, false);
  for (std::uint32_t head = 2; head < n; ++head) {
    // A cluster that already has a predecessor lies inside a chain walked from an earlier head, so
    // it is not a head.
    if (predecessor[head] != 0)
      continue;
    std::uint32_t current = head;
    walked[current] = true;
    // Free entries (0) and values above maxLink end the walk.
    for (std::uint32_t e = RawEntry(current); e >= 2 && e <= maxLink; e = RawEntry(current)) {
      // Example: 2→3, 3 ends, 4→3. Head 2 sets predecessor[3] = 2, head 3 is skipped, and head 4
      // finds predecessor[3] already set and fails. A loop 5→6→5 comes back to its head 5 and
      // fails.
      if (predecessor[e] != 0 || e == head)
        return 0;  // two links to one cluster, or a loop
      predecessor[e] = current;
      // Here e was walked as a head before any predecessor was known for it, so the rest of its
      // chain has already been checked.
      if (walked[e])
        break;  // the head of an earlier chain
      walked[e] = true;
      current = e;
    }
  }
  return 1;
}

CFAT12Table::CFAT12Table(IDevice* device, std::uint64_t firstLba, std::uint32_t length,
                         std::uint32_t bytesPerSector)
    : CFATTableBase(device, firstLba, length, 1, 12, 0, bytesPerSector) {}

std::uint32_t CFAT12Table::GetEntry(std::uint32_t index) {
  // Entries are 12 bits, 1.5 bytes each. Example: index 5 gives offset 7; odd indexes take the
  // high 12 bits of the word at bytes 7 and 8, and even indexes take the low 12.
  const std::uint64_t offset = std::uint64_t{index} * 3 / 2;
  // Both bytes of the 12-bit entry's word must lie inside the copy.
  if (!InBounds(buffer_.size(), offset, 2))
    return 0;
  const std::uint16_t word = Le16(buffer_, offset);
  const std::uint32_t v = index % 2 ? word >> 4 : word & 0xFFF;
  // Values below 0xFF8, 0xFF7 included, are returned as stored.
  if (v == 0xFFF)
    return kFatEntryLast;
  if (v >= 0xFF8)
    return kFatEntryReserved;
  return v;
}

bool IsFatStart(std::int32_t type, ByteSpan bytes) {
  if (bytes.size() < 8)
    return false;
  switch (type) {
    case kFsFat12: {
      // FAT12's first two entries fill three bytes: the media byte's high nibble and the next two
      // bytes must be all ones, so media bytes 0xF0..0xFF pass.
      const std::uint32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
      return (v & 0xFFFFF0) == 0xFFFFF0;
    }
    case kFsFat16:
      // Entry 0 must be 0xFFF8, and entry 1 must be 0xFFFF with its top two bits not checked.
      return (Le32(bytes, 0) | 0xC0000000u) == 0xFFFFFFF8u;
    case kFsFat32:
      // Both entries are read without their top four bits. Entry 1 needs bits 3..25 set; its bits
      // 26 and 27 and its low three bits are not checked.
      return (Le32(bytes, 0) & 0x0FFFFFFF) == 0x0FFFFFF8 &&
             ((Le32(bytes, 4) | 0x0C000000u) & 0x0FFFFFF8) == 0x0FFFFFF8;
    default:
      return false;
  }
}

// FAT12 copies are checked only by their media entries; their links are not walked.
int CFAT12Table::Validate() {
  return IsFatStart(kFsFat12, buffer_) ? 1 : 0;
}

CFAT16Table::CFAT16Table(IDevice* device, std::uint64_t firstLba, std::uint32_t length,
                         std::uint32_t bytesPerSector)
    : CFATTableBase(device, firstLba, length, 12, 256, 2, bytesPerSector) {}

std::uint32_t CFAT16Table::GetEntry(std::uint32_t index) {
  if (index >= entries_ || buffer_.empty())
    return 0;
  const std::uint16_t v = Le16(buffer_, std::uint64_t{index} * 2);
  if (v == 0xFFFF)
    return kFatEntryLast;
  if (v >= 0xFFF8)
    return kFatEntryReserved;
  return v;
}

int CFAT16Table::Validate() {
  if (!IsFatStart(kFsFat16, buffer_))
    return 0;
  // Values from 0xFFF7 up end a chain: the bad-cluster mark and the end marks.
  return ValidateLinks(0xFFF6);
}

CFAT32Table::CFAT32Table(IDevice* device, std::uint64_t firstLba, std::uint32_t length,
                         std::uint32_t bytesPerSector)
    : CFATTableBase(device, firstLba, length, 256, 128000, 4, bytesPerSector) {}

std::uint32_t CFAT32Table::GetEntry(std::uint32_t index) {
  if (index >= entries_ || buffer_.empty())
    return 0;
  // Returns the stored 32 bits, top four included, with no mapping of the end marks.
  return Le32(buffer_, std::uint64_t{index} * 4);
}

int CFAT32Table::Validate() {
  if (!IsFatStart(kFsFat32, buffer_))
    return 0;
  return ValidateLinks(0x0FFFFFF6);
}

// Any type other than the three returns null without reading, and a copy that fails Validate is
// discarded.
std::unique_ptr<IRealFATTable> MakeFatTable(IDevice* device, std::int32_t type, std::uint64_t firstLba,
                                            std::uint32_t length, std::uint32_t bytesPerSector) {
  std::unique_ptr<IRealFATTable> table;
  switch (type) {
    case kFsFat12:
      table = std::make_unique<CFAT12Table>(device, firstLba, length, bytesPerSector);
      break;
    case kFsFat16:
      table = std::make_unique<CFAT16Table>(device, firstLba, length, bytesPerSector);
      break;
    case kFsFat32:
      table = std::make_unique<CFAT32Table>(device, firstLba, length, bytesPerSector);
      break;
    default:
      return nullptr;
  }
  if (table->Validate() != 1)
    table.reset();
  return table;
}

std::uint32_t CDoubleFATTable::GetEntry(std::uint32_t cluster) {
  // Only one copy answers; the two are never compared.
  if (first_)
    return first_->GetEntry(cluster);
  if (second_)
    return second_->GetEntry(cluster);
  return 0;
}

std::unique_ptr<CDoubleFATTable> MakeDoubleFatTable(IDevice* device, std::int32_t type,
                                                    std::uint64_t firstLba, std::uint32_t fatSectors,
                                                    bool useFirst, bool useSecond,
                                                    std::uint32_t bytesPerSector) {
  std::unique_ptr<IRealFATTable> first =
      useFirst ? MakeFatTable(device, type, firstLba, fatSectors, bytesPerSector) : nullptr;
  std::unique_ptr<IRealFATTable> second;
  // The second copy sits right after the first, at firstLba + fatSectors, and is read only when
  // the first was not asked for or did not validate. With neither copy the result is still a
  // table, and its GetEntry answers 0.
  if (useSecond && !first)
    second = MakeFatTable(device, type, firstLba + fatSectors, fatSectors, bytesPerSector);
  return std::make_unique<CDoubleFATTable>(std::move(first), std::move(second));
}

}  // namespace korvex
