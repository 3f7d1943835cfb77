// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT directory entries: the entry sets of files and folders (a file entry, a stream extension and
// name entries, tied by the set checksum), the volume's own entries at the top of the root (label,
// allocation bitmap, up-case table), and the test the scan uses to tell a directory sector.
//
// Everything here parses an untrusted byte span: a set's count, name length, cluster and sizes are
// checked before use, and a set that does not hold together is skipped one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/byte_reader.h"
#include "common/file_time.h"

namespace korvex {

namespace exfat_entry {
constexpr std::size_t kSize = 32;
constexpr std::uint8_t kInUse = 0x80;  // bit 7 of the entry type: clear in a deleted entry
constexpr std::uint8_t kEndOfDirectory = 0x00;
constexpr std::uint8_t kBitmap = 0x81;
constexpr std::uint8_t kUpCase = 0x82;
constexpr std::uint8_t kLabel = 0x83;
constexpr std::uint8_t kFile = 0x85;
constexpr std::uint8_t kStream = 0xC0;
constexpr std::uint8_t kName = 0xC1;
// File entry fields.
constexpr std::size_t kSecondaryCount = 1;  // u8: 2..18
constexpr std::size_t kSetChecksum = 2;     // u16
constexpr std::size_t kAttributes = 4;      // u16
constexpr std::size_t kCreated = 8;         // u32 timestamp
constexpr std::size_t kModified = 12;
constexpr std::size_t kAccessed = 16;
constexpr std::size_t kCreated10ms = 20;  // u8: 0..199
constexpr std::size_t kModified10ms = 21;
constexpr std::size_t kCreatedUtcOffset = 22;  // u8: bit 7 valid, bits 0-6 signed quarter hours
constexpr std::size_t kModifiedUtcOffset = 23;
constexpr std::size_t kAccessedUtcOffset = 24;
// Stream extension fields.
constexpr std::size_t kFlags = 1;          // u8: bit 0 allocation possible, bit 1 NoFatChain
constexpr std::size_t kNameLength = 3;     // u8: 1..255 UTF-16 units
constexpr std::size_t kValidLength = 8;    // u64
constexpr std::size_t kFirstCluster = 20;  // u32 (also in the bitmap and up-case entries)
constexpr std::size_t kDataLength = 24;    // u64 (also in the bitmap and up-case entries)
constexpr std::uint8_t kNoFatChain = 0x02;
constexpr std::size_t kNameUnits = 15;  // UTF-16 units per name entry
constexpr std::uint32_t kMaxNameLength = 255;
}  // namespace exfat_entry

// One file or folder entry set.
struct ExFatFileEntry {
  std::string name;  // UTF-8; empty when the set checksum failed (the name is then not trusted)
  std::uint16_t attributes = 0;
  FileTime created = 0;
  FileTime modified = 0;
  FileTime accessed = 0;
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::uint64_t validLength = 0;
  bool noFatChain = false;
  bool deleted = false;  // the in-use bit of the file entry is clear
  bool checksumOk = false;
  std::size_t offset = 0;  // of the file entry in the parsed span

  bool IsDirectory() const { return (attributes & 0x10) != 0; }
};

// The volume's own entries, found at the top of the root directory.
struct ExFatVolumeEntries {
  std::string label;
  std::uint32_t bitmapCluster[2] = {0, 0};  // by the bitmap entry's flag bit 0 (first or second FAT)
  std::uint64_t bitmapLength[2] = {0, 0};
  bool bitmapSeen[2] = {false, false};
  std::uint32_t upCaseCluster = 0;
  std::uint64_t upCaseLength = 0;
};

// A timestamp of an entry set (DOS date in the high 16 bits, time in the low), its 10-ms count and its
// UTC offset byte as a FileTime in UTC; 0 when the date or time cannot be.
FileTime ExFatTimeToFileTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset);

// The checksum of an entry set (`set` holds exactly its entries), computed with every entry's in-use
// bit set, so that a deleted set still checks against the sum it was written with.
std::uint16_t ExFatSetChecksum(ByteSpan set);

// Parses `bytes` (a directory's content, or part of one) entry by entry. Calls `visit` for every file
// set (live ones, and deleted ones when `deletedToo`) until it returns false; fills `volume` (may be
// null) from label, bitmap and up-case entries. Stops at the end-of-directory entry. Returns the
// number of entries looked at.
using ExFatEntryVisitor = std::function<bool(const ExFatFileEntry&)>;
std::size_t ParseExFatEntries(ByteSpan bytes, bool deletedToo, ExFatVolumeEntries* volume,
                              const ExFatEntryVisitor& visit);

// Whether a sector (512 or 4096 bytes) is an exFAT directory sector: every entry up to the first
// end-of-directory entry has a known type, and at least one whole file set in it passes its checksum.
bool IsExFatDirectorySector(ByteSpan sector);

}  // namespace korvex
