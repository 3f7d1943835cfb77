// SPDX-License-Identifier: GPL-3.0-or-later
// The directory-sector classifier of the FAT scan: whether a sector (512 or 4096 bytes) read anywhere
// on a device holds FAT directory entries, and whether it is the head of a subdirectory ("." and "..").
#pragma once

#include <cstdint>

#include "fat/fat_volume.h"

namespace korvex {

enum class DirectorySectorKind : std::uint8_t { kNone, kPlain, kSubdirectoryHead };

struct DirectorySectorInfo {
  static constexpr std::uint32_t kNoCluster = 0xFFFFFFFF;

  DirectorySectorKind kind = DirectorySectorKind::kNone;
  std::uint32_t dotCluster = kNoCluster;     // "." in the first entry
  std::uint32_t dotdotCluster = kNoCluster;  // ".." in the second entry
  std::uint32_t entries = 0;                 // entries counted (neither long-name pieces nor "."/"..")
  std::uint32_t largestCluster = 0;          // the largest first cluster of a counted entry (>= 2), or 0
  bool largestIsDirectory = false;           // that entry is a directory
};

// A directory sector the scan accepted. dot/dotdot are the "." and ".." clusters of a subdirectory
// head (kNoCluster for a plain sector); largest is the largest first cluster named in the sector and
// whether a directory names it (for the descent that confirms a derived partition). Kept sorted by LBA.
struct DirectoryRecord {
  std::uint64_t lba = 0;
  std::uint32_t dot = DirectorySectorInfo::kNoCluster;
  std::uint32_t dotdot = DirectorySectorInfo::kNoCluster;
  std::uint32_t largest = 0;
  bool largestIsDirectory = false;

  bool IsHead() const { return dot != DirectorySectorInfo::kNoCluster; }
};

// First cluster of an entry: the high word counts only when `withHigh` (FAT32; FAT12/16 keep other
// data at offset 20).
std::uint32_t EntryCluster(EntryView entry, bool withHigh);
// "." or ".." (name padded with spaces, empty extension, directory bit).
bool IsDotEntry(EntryView entry);
bool IsDotDotEntry(EntryView entry);

// Walks the sector's entries (16 in 512 bytes, 128 in 4096; whole 32-byte entries only) while each
// passes the strict entry test. A live entry that repeats the cluster of the live entry before it
// rejects the sector (clusters below 2, as of empty files, are never compared); the entry that ends the
// walk must be all zeros unless nothing was counted. "." and ".." in the first two entries make a
// subdirectory head whatever the rest holds.
DirectorySectorInfo ClassifyDirectorySector(ByteSpan sector);

}  // namespace korvex
