// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/found_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/text.h"
#include "model/file_node.h"
#include "model/file_properties.h"
#include "storage/volume_entry.h"

namespace korvex {

namespace {

// The mask bit of GetValidFields that a sort key needs.
std::uint32_t MaskOf(ListSortKey key) {
  switch (key) {
    case ListSortKey::kName:
    case ListSortKey::kExtension:
      return valid_field::kName;
    case ListSortKey::kSize:
      return valid_field::kSize;
    case ListSortKey::kModificationTime:
      return valid_field::kModificationTime;
    case ListSortKey::kCreationTime:
      return valid_field::kCreationTime;
    case ListSortKey::kAccessTime:
      return valid_field::kAccessTime;
    case ListSortKey::kAttributes:
      return valid_field::kAttributes;
    case ListSortKey::kState:
      return valid_field::kState;
  }
  return 0;
}

std::string ExtensionText(const IFileProperties& file) {
  const char* extension = file.GetExtension();
  return extension && extension[0] == '.' ? extension + 1 : (extension ? extension : "");
}

// The key's value as a number, for the keys that are not texts.
std::uint64_t NumberOf(const IFileProperties& file, ListSortKey key) {
  FileTime time = 0;
  switch (key) {
    case ListSortKey::kSize:
      return file.GetSize();
    case ListSortKey::kModificationTime:
      return *file.GetModificationTime(&time);
    case ListSortKey::kCreationTime:
      return *file.GetCreationTime(&time);
    case ListSortKey::kAccessTime:
      return *file.GetAccessTime(&time);
    case ListSortKey::kAttributes:
      return file.GetAttributes();
    case ListSortKey::kState:
      return file.GetState();
    default:
      return 0;
  }
}

}  // namespace

ListSortKey SortKeyOfColumn(ListColumn column) {
  const int index = static_cast<int>(column);
  return index <= static_cast<int>(ListColumn::kName) ? ListSortKey::kName
                                                      : static_cast<ListSortKey>(index - 1);
}

std::string FileTimeText(FileTime time) {
  if (time == 0)
    return "";
  using namespace std::chrono;
  // 100-ns units since 1601-01-01; 11,644,473,600 s lie between 1601 and 1970.
  const sys_seconds at{seconds{static_cast<std::int64_t>(time / 10'000'000) - 11'644'473'600}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%u-%u %d:%d:%d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string ListCellText(const IFileProperties& file, ListColumn column) {
  const std::uint32_t valid = file.GetValidFields();
  FileTime time = 0;
  switch (column) {
    case ListColumn::kCheck:
      return "";
    case ListColumn::kName:
      return valid & valid_field::kName ? file.GetName() : "";
    case ListColumn::kSize:
      return valid & valid_field::kSize && !(file.GetAttributes() & file_attr::kDirectory)
                 ? SizeText(file.GetSize())
                 : "";
    case ListColumn::kType:
      return valid & valid_field::kName ? ExtensionText(file) : "";
    case ListColumn::kDateCreated:
      return valid & valid_field::kModificationTime ? FileTimeText(*file.GetModificationTime(&time)) : "";
    case ListColumn::kDateModified:
      return valid & valid_field::kCreationTime ? FileTimeText(*file.GetCreationTime(&time)) : "";
  }
  return "";
}

void SortListed(std::vector<CFileNode*>& listed, ListSortKey key, bool ascending) {
  const std::uint32_t mask = MaskOf(key);
  // Files that know the value first; the others keep their order after them.
  const auto unknown = std::stable_partition(listed.begin(), listed.end(), [&](const CFileNode* node) {
    return node->properties && (node->properties->GetValidFields() & mask) != 0;
  });
  // Each file's key is taken once, then the files are ordered by it.
  auto sortBy = [&](auto keyOf) {
    std::vector<std::pair<decltype(keyOf(*listed.front()->properties)), CFileNode*>> keyed;
    keyed.reserve(static_cast<std::size_t>(unknown - listed.begin()));
    for (auto it = listed.begin(); it != unknown; ++it)
      keyed.emplace_back(keyOf(*(*it)->properties), *it);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return ascending ? a.first < b.first : b.first < a.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
      listed[i] = keyed[i].second;
  };
  if (listed.begin() == unknown)
    return;
  if (key == ListSortKey::kName)
    sortBy([](const IFileProperties& f) { return AsciiUpper(f.GetName()); });
  else if (key == ListSortKey::kExtension)
    sortBy([](const IFileProperties& f) { return AsciiUpper(ExtensionText(f)); });
  else
    sortBy([key](const IFileProperties& f) { return NumberOf(f, key); });
}

std::uint8_t HeaderCheckState(std::span<CFileNode* const> listed) {
  std::size_t checked = 0;
  for (const CFileNode* node : listed)
    checked += node->properties && node->properties->GetCheckState() == kChecked;
  if (checked == 0)
    return kUnchecked;
  return checked == listed.size() ? kChecked : kPartlyChecked;
}

std::string TotalsText(std::uint64_t totalBytes, std::uint64_t totalFiles, std::uint64_t checkedBytes,
                       std::uint64_t checkedFiles) {
  const std::string selected = checkedFiles == 0 && checkedBytes == 0 ? "0" : SizeText(checkedBytes);
  return "Total " + SizeText(totalBytes) + " in " + std::to_string(totalFiles) + " files,  Selected " +
         selected + " in " + std::to_string(checkedFiles) + " files";
}

}  // namespace korvex
