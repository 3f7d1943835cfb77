// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/directory_sector.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {
// Compares only the 11 name bytes; the array's twelfth char is the terminating NUL. The directory
// bit must also be set.
bool NameIs(EntryView e, const char (&name)[12]) {
  return std::memcmp(e.data(), name, 11) == 0 && (e[fat_entry::kAttribute] & fat_entry::kAttrDirectory) != 0;
}
}  // namespace

std::uint32_t EntryCluster(EntryView e, bool withHigh) {
  const std::uint32_t low = Le16(e, fat_entry::kClusterLow);
  return withHigh ? (std::uint32_t{Le16(e, fat_entry::kClusterHigh)} << 16) | low : low;
}

bool IsDotEntry(EntryView e) {
  return NameIs(e, ".          ");
}
bool IsDotDotEntry(EntryView e) {
  return NameIs(e, "..         ");
}

// Entries are taken as whole 32-byte slots, so a 512-byte sector gives a count of 16; a trailing
// partial entry is ignored.
DirectorySectorInfo ClassifyDirectorySector(ByteSpan sector) {
  DirectorySectorInfo info;
  const std::size_t count = sector.size() / fat_entry::kSize;
  bool dot = false, dotdot = false, rejected = false;
  std::uint32_t previousLive = 0;
  std::size_t i = 0;
  for (; i < count; ++i) {
    const EntryView e(sector.data() + i * fat_entry::kSize, fat_entry::kSize);
    if (!IsValidEntry(e, true))
      break;
    if (e[fat_entry::kAttribute] == fat_entry::kAttrLongName)
      continue;
    const std::uint32_t cluster = EntryCluster(e, true);
    // "." counts only as entry 0 and ".." only as entry 1 right after it; anywhere else they fall
    // through and are counted as ordinary entries.
    if (i == 0 && IsDotEntry(e)) {
      dot = true;
      info.dotCluster = cluster;
      continue;
    }
    if (i == 1 && dot && IsDotDotEntry(e)) {
      dotdot = true;
      info.dotdotCluster = cluster;
      continue;
    }
    // Deleted entries leave previousLive alone, so a live entry is compared with the last live
    // one. For example, live entries at clusters 5 and 5 reject the sector.
    if (e[0] != fat_entry::kDeleted) {
      if (cluster >= 2 && cluster == previousLive)
        rejected = true;
      previousLive = cluster;
    }
    ++info.entries;
    // A stray "." or ".." further down must never lead the descent back up.
    if (cluster >= 2 && cluster > info.largestCluster && !IsDotEntry(e) && !IsDotDotEntry(e)) {
      info.largestCluster = cluster;
      info.largestIsDirectory = (e[fat_entry::kAttribute] & fat_entry::kAttrDirectory) != 0;
    }
  }
  // The walk stopped early on an entry that failed the strict test.
  if (i < count) {
    const std::uint8_t* end = sector.data() + i * fat_entry::kSize;
    // With nothing counted and no "."/".." pair the sector is rejected; otherwise the stopping
    // entry must be all zeros.
    if (info.entries == 0 && !(dot && dotdot))
      rejected = true;
    else if (std::any_of(end, end + fat_entry::kSize, [](std::uint8_t b) { return b != 0; }))
      rejected = true;
  }
  if (dot && dotdot) {
    info.kind = DirectorySectorKind::kSubdirectoryHead;
  } else {
    // A lone "." without ".." is not a head, so its recorded cluster is cleared.
    info.dotCluster = info.dotdotCluster = DirectorySectorInfo::kNoCluster;
    info.kind = info.entries && !rejected ? DirectorySectorKind::kPlain : DirectorySectorKind::kNone;
  }
  return info;
}

}  // namespace korvex
