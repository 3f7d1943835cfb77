// SPDX-License-Identifier: GPL-3.0-or-later
// The file list of the found-files page without a toolkit: the texts of its cells, its sort by a
// column, the state of its header check box and the totals line below it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/file_time.h"
#include "model/file_condition.h"

namespace korvex {

class CFileNode;
class IFileProperties;

// Columns in order; the two date columns are crossed on purpose: "Date Created" shows the
// modification time and "Date Modified" the creation time. "State" tells a deleted file from an
// existing one (and a carved one, whose deletion nothing records); "Condition" what the file is worth.
enum class ListColumn { kCheck, kName, kSize, kType, kState, kCondition, kDateCreated, kDateModified };
inline constexpr const char* kListColumnTitles[] = {"",      "Name",      "Size",         "Type",
                                                    "State", "Condition", "Date Created", "Date Modified"};

// Sort keys of the list, each column's own (the check column sorts by name).
enum class ListSortKey {
  kName,
  kSize,
  kExtension,
  kModificationTime,
  kCreationTime,
  kAccessTime,
  kAttributes,
  kState,
  kCondition
};
ListSortKey SortKeyOfColumn(ListColumn column);

// What the "State" column knows of a file: found by its content alone, or listed by a file system as
// existing or deleted.
enum class FileOrigin { kExisting, kDeleted, kCarved };
FileOrigin OriginOf(const IFileProperties& file);
// "Existing", "Deleted" or "Carved".
const char* OriginText(FileOrigin origin);
// "Intact", "Damaged" or "Unchecked".
const char* ConditionText(FileCondition condition);
// The tip of a file's "Condition" cell: its problems, one per line under the condition, or what the
// condition means when it has none.
std::string ConditionTip(const ConditionReport& report);
// The tip of a file's "State" cell: what the state means.
const char* OriginTip(FileOrigin origin);

// "%d-%d-%d %d:%d:%d" of a file time (UTC, no padding); empty for 0.
std::string FileTimeText(FileTime time);

// The text of one cell, empty where the file does not know the value.
std::string ListCellText(const IFileProperties& file, ListColumn column);
// The time a date column shows (the front end writes it in the desktop's format); 0 for the other
// columns and where the file does not know it.
FileTime ListCellTime(const IFileProperties& file, ListColumn column);
// Seconds since 1970-01-01 of a file time, the clock reading kept as it is (no zone applied).
std::int64_t FileTimeSeconds(FileTime time);

// Sorts the listed files, stably. Files that know the key's value come first in its order (names and
// extensions without regard to ASCII case); files that do not keep their order after them, so the
// order is a strict weak ordering whatever the files hold.
void SortListed(std::vector<CFileNode*>& listed, ListSortKey key, bool ascending);

// The header check box: 2 when every listed file is checked, 1 when some are, 0 when none (or none is
// listed).
std::uint8_t HeaderCheckState(std::span<CFileNode* const> listed);

// "Total <size> in <n> files,  Selected <size> in <m> files" ("1 file" for one; "Selected 0" when nothing
// is checked). When carved copies of listed files are left out, the total says how many:
// "Total <size> in <n> files (<k> copies left out),  Selected …".
std::string TotalsText(std::uint64_t totalBytes, std::uint64_t totalFiles, std::uint64_t checkedBytes,
                       std::uint64_t checkedFiles, std::uint64_t copiesLeftOut = 0);

}  // namespace korvex
