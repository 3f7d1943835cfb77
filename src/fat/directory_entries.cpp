// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/directory_entries.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"
#include "fat/directory_sector.h"

namespace korvex {

namespace {
constexpr std::size_t kPieceChars[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr std::size_t kPieceChecksum = 13;
constexpr std::uint8_t kLastPiece = 0x40;

// The 8.3 name with the lower-case marks that Windows and mtools keep in byte 12 (0x08 the name,
// 0x10 the extension) instead of writing a long name.
std::string ShortName(EntryView e) {
  std::string name = FormatShortName(e, false);
  const std::uint8_t marks = e[12];
  const std::size_t dot = name.find('.');
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool inExtension = dot != std::string::npos && i > dot;
    if (inExtension ? marks & 0x10 : marks & 0x08)
      name[i] = AsciiLowerChar(name[i]);
  }
  return name;
}

bool HasForbiddenCharacter(std::string_view name) {
  return name.find_first_of("?*|\\/:<>\"") != std::string_view::npos;
}
}  // namespace

std::uint8_t ShortNameChecksum(const std::uint8_t* name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

void CLongNameAssembler::AddPiece(EntryView piece) {
  const std::uint8_t order = piece[0];
  const std::uint8_t checksum = piece[kPieceChecksum];
  // A deleted piece has lost its order byte (0xE5 has bit 0x40 too): it only continues a sequence.
  const bool last = order != fat_entry::kDeleted && (order & kLastPiece) != 0;
  if (last || pieces_.empty() || checksum != checksum_) {
    pieces_.clear();
    overflow_ = false;
    checksum_ = checksum;
  }
  if (overflow_)
    return;
  if (pieces_.size() == kMaxPieces) {
    overflow_ = true;  // longer than any name: the sequence is not trusted
    pieces_.clear();
    return;
  }
  std::array<char16_t, 13> units{};
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(piece[kPieceChars[i]] | (piece[kPieceChars[i] + 1] << 8));
  pieces_.push_back(units);
}

std::string CLongNameAssembler::Finish(EntryView shortEntry) {
  std::string name;
  if (!pieces_.empty() && !overflow_) {
    bool matches = ShortNameChecksum(shortEntry.data()) == checksum_;
    if (!matches && shortEntry[0] == fat_entry::kDeleted) {
      std::array<std::uint8_t, 11> probe;
      std::copy_n(shortEntry.data(), 11, probe.begin());
      for (int first = 0; first < 256 && !matches; ++first) {
        probe[0] = static_cast<std::uint8_t>(first);
        matches = ShortNameChecksum(probe.data()) == checksum_;
      }
    }
    if (matches) {
      std::u16string units;
      bool ended = false;
      for (auto it = pieces_.rbegin(); it != pieces_.rend() && !ended; ++it) {
        for (char16_t u : *it) {
          if (u == 0) {
            ended = true;
            break;
          }
          if (u != 0xFFFF)
            units.push_back(u);
        }
      }
      name = Utf16ToUtf8(units);
    }
  }
  Reset();
  return name;
}

std::uint32_t CFatEntryParser::GuessCluster(EntryView e, bool deleted, bool directory) {
  const std::uint32_t low = Le16(e, fat_entry::kClusterLow);
  if (!fat32_)
    return low;
  std::uint32_t high = Le16(e, fat_entry::kClusterHigh);
  if (directory)
    return high << 16 | low;
  // Entries of a directory are mostly allocated in rising cluster order: a deleted file, whose high
  // word FAT32 cleared, takes that of its neighbours, one more when its low word wrapped below theirs.
  // A wrap is a fall across most of the low word's range; a file written into a hole that others left
  // lies a little below its neighbours, and keeps their high word.
  const bool wrapped = low < previousLow_ && previousLow_ - low >= 0x8000;
  previousLow_ = low;
  if (deleted && high == 0) {
    const std::uint32_t guess = wrapped ? high_ + 1 : high_;
    if (guess != 0 && guess <= 0x0FFF && ValidCluster(guess << 16 | low)) {
      high = guess;
      high_ = guess;
    }
  } else if (ValidCluster(high << 16 | low)) {
    high_ = high;
  }
  return high << 16 | low;
}

CFatEntryParser::Result CFatEntryParser::Parse(ByteSpan bytes, const Take& take) {
  for (std::size_t offset = 0; offset + fat_entry::kSize <= bytes.size(); offset += fat_entry::kSize) {
    const EntryView e(bytes.data() + offset, fat_entry::kSize);
    if (!IsValidEntry(e, false)) {
      longName_.Reset();
      if (orphan_)
        return Result::kStopped;
      continue;
    }
    const std::uint8_t attribute = e[fat_entry::kAttribute];
    if (attribute == fat_entry::kAttrLongName) {
      longName_.AddPiece(e);
      continue;
    }
    if (e[0] == '.') {
      longName_.Reset();
      if (IsDotEntry(e) && fat32_)
        high_ = Le16(e, fat_entry::kClusterHigh);
      if (++dots_ > 2)
        return Result::kError;
      continue;
    }
    ++entries_;
    FatDirectoryEntry entry;
    entry.raw = e.data();
    entry.deleted = e[0] == fat_entry::kDeleted;
    entry.label = attribute == fat_entry::kAttrVolumeLabel;
    entry.directory = !entry.label && (attribute & fat_entry::kAttrDirectory) != 0;
    std::string longName = longName_.Finish(e);
    if (entry.label) {
      entry.name = FormatShortName(e, true);
    } else {
      entry.cluster = GuessCluster(e, entry.deleted, entry.directory);
      entry.name =
          !longName.empty() && !HasForbiddenCharacter(longName) && longName != "." && longName != ".."
              ? std::move(longName)
              : ShortName(e);
    }
    if (!take(entry))
      return Result::kStopped;
  }
  return Result::kMore;
}

}  // namespace korvex
