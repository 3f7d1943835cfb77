// SPDX-License-Identifier: GPL-3.0-or-later
// The file list of the found-files page without a toolkit: the texts of its cells, its sort by a
// column, the state of its header check box and the totals line below it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/file_time.h"

namespace korvex {

class CFileNode;
class IFileProperties;

// Columns in order; the two date columns are crossed on purpose: "Date Created" shows the
// modification time and "Date Modified" the creation time.
enum class ListColumn { kCheck, kName, kSize, kType, kDateCreated, kDateModified };
inline constexpr const char* kListColumnTitles[] = {"",     "Name",         "Size",
                                                    "Type", "Date Created", "Date Modified"};
inline constexpr int kListColumnWidths[] = {50, 180, 100, 50, 140, 120};

// Sort keys of the list; a column click sorts by "Name" with key 0, by column i > 1 with key i − 1.
enum class ListSortKey {
  kName,
  kSize,
  kExtension,
  kModificationTime,
  kCreationTime,
  kAccessTime,
  kAttributes,
  kState
};
ListSortKey SortKeyOfColumn(ListColumn column);

// "%d-%d-%d %d:%d:%d" of a file time (UTC, no padding); empty for 0.
std::string FileTimeText(FileTime time);

// The text of one cell, empty where the file does not know the value.
std::string ListCellText(const IFileProperties& file, ListColumn column);

// Sorts the listed files, stably. Files that know the key's value come first in its order (names and
// extensions without regard to ASCII case); files that do not keep their order after them, so the
// order is a strict weak ordering whatever the files hold.
void SortListed(std::vector<CFileNode*>& listed, ListSortKey key, bool ascending);

// The header check box: 2 when every listed file is checked, 1 when some are, 0 when none (or none is
// listed).
std::uint8_t HeaderCheckState(std::span<CFileNode* const> listed);

// "Total <size> in <n> files,  Selected <size> in <m> files".
std::string TotalsText(std::uint64_t totalBytes, std::uint64_t totalFiles, std::uint64_t checkedBytes,
                       std::uint64_t checkedFiles);

}  // namespace korvex
