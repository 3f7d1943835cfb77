// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/exfat_entries.h"

#include "common/text.h"

namespace korvex {

namespace {

using namespace exfat_entry;

constexpr std::uint32_t kMinSecondaries = 2;
constexpr std::uint32_t kMaxSecondaries = 18;
constexpr FileTime kTicksPerTenMs = 100'000;
constexpr std::int64_t kTicksPerQuarterHour = 15LL * 60 * 10'000'000;

// Entry types, in use or deleted, that a directory may hold (bit 7 left out).
bool IsKnownType(std::uint8_t type) {
  switch (type & 0x7F) {
    case 0x01:  // allocation bitmap
    case 0x02:  // up-case table
    case 0x03:  // volume label
    case 0x05:  // file
    case 0x20:  // volume GUID
    case 0x21:  // TexFAT padding
    case 0x22:  // Windows CE access control table
    case 0x40:  // stream extension
    case 0x41:  // file name
    case 0x60:  // vendor extension
    case 0x61:  // vendor allocation
      return true;
    default:
      return false;
  }
}

// The file set whose file entry is at `at`, when it holds together: a count in range, a stream
// extension and enough name entries of the same in-use state, all inside `bytes`. Entries past the
// names (vendor entries) count towards the set and its checksum. The name is decoded only `withName`
// (the scan's test allocates nothing).
bool ReadSet(ByteSpan bytes, std::size_t at, bool withName, ExFatFileEntry& out, std::size_t& setBytes) {
  const std::uint8_t type = bytes[at];
  const std::uint8_t inUse = type & kInUse;
  const std::uint32_t secondaries = bytes[at + kSecondaryCount];
  if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries)
    return false;
  setBytes = (std::size_t{secondaries} + 1) * kSize;
  if (!InBounds(bytes.size(), at, setBytes))
    return false;
  const ByteSpan set = bytes.subspan(at, setBytes);
  const ByteSpan stream = set.subspan(kSize, kSize);
  if (stream[0] != ((kStream & ~kInUse) | inUse))
    return false;
  const std::uint32_t nameLength = stream[kNameLength];
  const auto nameEntries = static_cast<std::uint32_t>((nameLength + kNameUnits - 1) / kNameUnits);
  if (nameLength == 0 || nameLength > kMaxNameLength || nameEntries > secondaries - 1)
    return false;
  for (std::uint32_t k = 0; k < nameEntries; ++k) {
    if (set[(2 + k) * kSize] != ((kName & ~kInUse) | inUse))
      return false;
  }
  out = ExFatFileEntry{};
  out.deleted = inUse == 0;
  out.offset = at;
  out.attributes = Le16(set, kAttributes);
  out.created = ExFatTimeToFileTime(Le32(set, kCreated), set[kCreated10ms], set[kCreatedUtcOffset]);
  out.modified = ExFatTimeToFileTime(Le32(set, kModified), set[kModified10ms], set[kModifiedUtcOffset]);
  out.accessed = ExFatTimeToFileTime(Le32(set, kAccessed), 0, set[kAccessedUtcOffset]);
  out.noFatChain = (stream[kFlags] & kNoFatChain) != 0;
  out.validLength = Le64(stream, kValidLength);
  out.firstCluster = Le32(stream, kFirstCluster);
  out.dataLength = Le64(stream, kDataLength);
  out.checksumOk = ExFatSetChecksum(set) == Le16(set, kSetChecksum);
  if (out.checksumOk && withName) {
    std::u16string units;
    for (std::uint32_t i = 0; i < nameLength; ++i) {
      const std::size_t entry = (2 + i / kNameUnits) * kSize;
      units += static_cast<char16_t>(Le16(set, entry + 2 + 2 * (i % kNameUnits)));
    }
    // A NUL unit cannot be part of a name: the name ends there.
    out.name = Utf16ToUtf8(units);
  }
  return true;
}

}  // namespace

FileTime ExFatTimeToFileTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
  FileTime t = DosDateTimeToFileTime(static_cast<std::uint16_t>(timestamp >> 16),
                                     static_cast<std::uint16_t>(timestamp & 0xFFFF));
  if (t == 0)
    return 0;
  if (tenMs <= 199)
    t += tenMs * kTicksPerTenMs;
  if (utcOffset & 0x80) {
    // Seven-bit two's complement count of quarter hours east of UTC.
    const std::int64_t quarters = (utcOffset & 0x40) ? static_cast<std::int64_t>(utcOffset & 0x7F) - 128
                                                     : static_cast<std::int64_t>(utcOffset & 0x7F);
    const std::int64_t shifted = static_cast<std::int64_t>(t) - quarters * kTicksPerQuarterHour;
    t = shifted > 0 ? static_cast<FileTime>(shifted) : 0;
  }
  return t;
}

std::uint16_t ExFatSetChecksum(ByteSpan set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == kSetChecksum || i == kSetChecksum + 1)
      continue;
    std::uint8_t byte = set[i];
    if (i % kSize == 0)
      byte |= kInUse;
    sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
  }
  return sum;
}

std::size_t ParseExFatEntries(ByteSpan bytes, bool deletedToo, ExFatVolumeEntries* volume,
                              const ExFatEntryVisitor& visit) {
  std::size_t looked = 0;
  for (std::size_t at = 0; InBounds(bytes.size(), at, kSize);) {
    ++looked;
    const std::uint8_t type = bytes[at];
    if (type == kEndOfDirectory)
      break;
    if ((type & ~kInUse) == (kFile & ~kInUse)) {
      ExFatFileEntry entry;
      std::size_t setBytes = 0;
      if (ReadSet(bytes, at, true, entry, setBytes)) {
        if ((!entry.deleted || deletedToo) && !visit(entry))
          break;
        at += setBytes;
        continue;
      }
    } else if (volume) {
      const ByteSpan e = bytes.subspan(at, kSize);
      if (type == kLabel) {
        const std::size_t units = std::min<std::size_t>(e[1], 11);
        volume->label = Utf16LeToUtf8(e.subspan(2, 2 * units));
      } else if (type == kBitmap) {
        const std::size_t which = e[1] & 1;
        volume->bitmapSeen[which] = true;
        volume->bitmapCluster[which] = Le32(e, kFirstCluster);
        volume->bitmapLength[which] = Le64(e, kDataLength);
      } else if (type == kUpCase) {
        volume->upCaseCluster = Le32(e, kFirstCluster);
        volume->upCaseLength = Le64(e, kDataLength);
      }
    }
    at += kSize;
  }
  return looked;
}

bool IsExFatDirectorySector(ByteSpan sector) {
  bool setFound = false;
  for (std::size_t at = 0; InBounds(sector.size(), at, kSize);) {
    const std::uint8_t type = sector[at];
    if (type == kEndOfDirectory)
      break;
    if (!IsKnownType(type))
      return false;
    if ((type & ~kInUse) == (kFile & ~kInUse)) {
      ExFatFileEntry entry;
      std::size_t setBytes = 0;
      if (ReadSet(sector, at, false, entry, setBytes)) {
        setFound = setFound || entry.checksumOk;
        at += setBytes;
        continue;
      }
    }
    at += kSize;
  }
  return setFound;
}

}  // namespace korvex
