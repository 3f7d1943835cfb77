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
  // kCondition has no mask bit; its 0 makes Knows treat the condition as known for every file that
  // is not a folder.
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
    case ListSortKey::kCondition:
      return 0;
  }
  return 0;
}

// Whether the file knows the key's value: the mask bit, and for the two columns that only files have
// (a folder has no origin or condition of its own), a file.
bool Knows(const IFileProperties& file, ListSortKey key) {
  // A folder never knows State or Condition, whatever its valid-field mask says, so both cells
  // stay empty and folders sort after files on these keys.
  if (key == ListSortKey::kState || key == ListSortKey::kCondition) {
    if (file.GetAttributes() & file_attr::kDirectory)
      return false;
  }
  const std::uint32_t mask = MaskOf(key);
  return mask == 0 || (file.GetValidFields() & mask) != 0;
}

// The worst first: a list sorted by condition shows the damaged files on top.
std::uint64_t ConditionRank(FileCondition condition) {
  // Damaged ranks 0, Unchecked 1 and Intact 2, so an ascending sort lists damaged files first. A
  // value outside the switch ranks with Unchecked.
  switch (condition) {
    case FileCondition::kDamaged:
      return 0;
    case FileCondition::kUnchecked:
      return 1;
    case FileCondition::kIntact:
      return 2;
  }
  return 1;
}

std::string ExtensionText(const IFileProperties& file) {
  const char* extension = file.GetExtension();
  // A leading dot is removed (".txt" gives "txt"), an extension without one is kept whole, and a
  // null pointer gives an empty text.
  return extension && extension[0] == '.' ? extension + 1 : (extension ? extension : "");
}

// The key's value as a number, for the keys that are not texts.
std::uint64_t NumberOf(const IFileProperties& file, ListSortKey key) {
  FileTime time = 0;
  switch (key) {
    case ListSortKey::kSize:
      return file.GetSize();
    case ListSortKey::kModificationTime:
      // Each time getter fills `time` and returns a pointer to the value, which is read here as
      // the sort number.
      return *file.GetModificationTime(&time);
    case ListSortKey::kCreationTime:
      return *file.GetCreationTime(&time);
    case ListSortKey::kAccessTime:
      return *file.GetAccessTime(&time);
    case ListSortKey::kAttributes:
      return file.GetAttributes();
    case ListSortKey::kState:
      // Sorting by State orders by the enum value: existing, then deleted, then carved.
      return static_cast<std::uint64_t>(OriginOf(file));
    case ListSortKey::kCondition:
      return ConditionRank(file.GetCondition().condition);
    default:
      return 0;
  }
}

}  // namespace

// The date columns map to the same crossed times that ListCellText and ListCellTime show, so a
// date column sorts by the value it displays. The check column sorts by name.
ListSortKey SortKeyOfColumn(ListColumn column) {
  switch (column) {
    case ListColumn::kCheck:
    case ListColumn::kName:
      return ListSortKey::kName;
    case ListColumn::kSize:
      return ListSortKey::kSize;
    case ListColumn::kType:
      return ListSortKey::kExtension;
    case ListColumn::kState:
      return ListSortKey::kState;
    case ListColumn::kCondition:
      return ListSortKey::kCondition;
    case ListColumn::kDateCreated:
      return ListSortKey::kModificationTime;
    case ListColumn::kDateModified:
      return ListSortKey::kCreationTime;
  }
  return ListSortKey::kName;
}

FileOrigin OriginOf(const IFileProperties& file) {
  // Raw (carved) properties count as carved even when a deleted bit is set; only file-system
  // entries are told apart by the deleted state.
  if (file.GetKind() == kRawProperties)
    return FileOrigin::kCarved;
  return file.GetState() & file_state::kDeleted ? FileOrigin::kDeleted : FileOrigin::kExisting;
}

const char* OriginText(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::kExisting:
      return "Existing";
    case FileOrigin::kDeleted:
      return "Deleted";
    case FileOrigin::kCarved:
      return "Carved";
  }
  return "";
}

const char* ConditionText(FileCondition condition) {
  switch (condition) {
    case FileCondition::kIntact:
      return "Intact";
    case FileCondition::kDamaged:
      return "Damaged";
    case FileCondition::kUnchecked:
      return "Unchecked";
  }
  return "";
}

std::string ConditionTip(const ConditionReport& report) {
  // The fixed explanations are used only when there are no problems. Otherwise the tip is the
  // condition word and a colon, then one problem per line, e.g. "Damaged:\n<problem 1>\n<problem
  // 2>".
  if (report.problems.empty()) {
    switch (report.condition) {
      case FileCondition::kIntact:
        return "Intact: its format's check passed, or a file system lists all of it, nothing unreadable "
               "inside";
      case FileCondition::kDamaged:
        return "Damaged";
      case FileCondition::kUnchecked:
        return "Unchecked: nothing is known to be wrong, but no check of its format could prove it right";
    }
  }
  std::string text = ConditionText(report.condition);
  text += ':';
  for (const std::string& problem : report.problems)
    text += "\n" + problem;
  return text;
}

const char* OriginTip(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::kExisting:
      return "The file system lists it as an existing file";
    case FileOrigin::kDeleted:
      return "The file system lists it as deleted";
    case FileOrigin::kCarved:
      return "Found by its content alone: no file system lists it";
  }
  return "";
}

std::string FileTimeText(FileTime time) {
  if (time == 0)
    return "";
  using namespace std::chrono;
  // The day is taken with floor, so a time before 1970 still gives a time of day between 0 and 24
  // hours. hh_mm_ss splits what is left of the day: a remainder of 3661 s prints as "1:1:1".
  const sys_seconds at{seconds{FileTimeSeconds(time)}};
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

// Integer division drops the part below one second. For example, 10,000,000 units is one second
// after the start and gives 1 - 11,644,473,600.
std::int64_t FileTimeSeconds(FileTime time) {
  // 100-ns units since 1601-01-01; 11,644,473,600 s lie between 1601 and 1970.
  return static_cast<std::int64_t>(time / 10'000'000) - 11'644'473'600;
}

FileTime ListCellTime(const IFileProperties& file, ListColumn column) {
  const std::uint32_t valid = file.GetValidFields();
  FileTime time = 0;
  // The same crossing as ListColumn: "Date Created" returns the modification time and "Date
  // Modified" the creation time, each only when its valid bit is set.
  if (column == ListColumn::kDateCreated && (valid & valid_field::kModificationTime))
    return *file.GetModificationTime(&time);
  if (column == ListColumn::kDateModified && (valid & valid_field::kCreationTime))
    return *file.GetCreationTime(&time);
  return 0;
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
      // A folder's size cell stays empty even when its size field is marked valid.
      return valid & valid_field::kSize && !(file.GetAttributes() & file_attr::kDirectory)
                 ? SizeText(file.GetSize())
                 : "";
    case ListColumn::kType:
      return valid & valid_field::kName ? ExtensionText(file) : "";
    case ListColumn::kState:
      return Knows(file, ListSortKey::kState) ? OriginText(OriginOf(file)) : "";
    case ListColumn::kCondition:
      return Knows(file, ListSortKey::kCondition) ? ConditionText(file.GetCondition().condition) : "";
    case ListColumn::kDateCreated:
      return valid & valid_field::kModificationTime ? FileTimeText(*file.GetModificationTime(&time)) : "";
    case ListColumn::kDateModified:
      return valid & valid_field::kCreationTime ? FileTimeText(*file.GetCreationTime(&time)) : "";
  }
  return "";
}

void SortListed(std::vector<CFileNode*>& listed, ListSortKey key, bool ascending) {
  // Files that know the value first; the others keep their order after them.
  const auto unknown = std::stable_partition(listed.begin(), listed.end(), [&](const CFileNode* node) {
    return node->properties && Knows(*node->properties, key);
  });
  // Each file's key is taken once, then the files are ordered by it.
  auto sortBy = [&](auto keyOf) {
    // decltype is unevaluated, so listed.front() is not read here. The lambda runs only after the
    // early return below has ruled out a list with no known files.
    std::vector<std::pair<decltype(keyOf(*listed.front()->properties)), CFileNode*>> keyed;
    keyed.reserve(static_cast<std::size_t>(unknown - listed.begin()));
    for (auto it = listed.begin(); it != unknown; ++it)
      keyed.emplace_back(keyOf(*(*it)->properties), *it);
    // Only the key is compared, and descending order swaps the operands rather than negating, so
    // equal keys keep their order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return ascending ? a.first < b.first : b.first < a.first;
    });
    // Only the known prefix is rewritten; the unknown tail from the partition stays as it is.
    for (std::size_t i = 0; i < keyed.size(); ++i)
      listed[i] = keyed[i].second;
  };
  // When no file knows the value, the partition is the whole result.
  if (listed.begin() == unknown)
    return;
  // Names and extensions are compared upper-cased, so "a.txt" and "A.TXT" tie and keep their
  // earlier order.
  if (key == ListSortKey::kName)
    sortBy([](const IFileProperties& f) { return AsciiUpper(f.GetName()); });
  else if (key == ListSortKey::kExtension)
    sortBy([](const IFileProperties& f) { return AsciiUpper(ExtensionText(f)); });
  else
    sortBy([key](const IFileProperties& f) { return NumberOf(f, key); });
}

// Nodes without properties count as unchecked. An empty span has 0 checked and gives kUnchecked.
std::uint8_t HeaderCheckState(std::span<CFileNode* const> listed) {
  std::size_t checked = 0;
  for (const CFileNode* node : listed)
    checked += node->properties && node->properties->GetCheckState() == kChecked;
  if (checked == 0)
    return kUnchecked;
  return checked == listed.size() ? kChecked : kPartlyChecked;
}

std::string TotalsText(std::uint64_t totalBytes, std::uint64_t totalFiles, std::uint64_t checkedBytes,
                       std::uint64_t checkedFiles, std::uint64_t copiesLeftOut) {
  // "0" is used only when neither files nor bytes are checked; checked files that total zero bytes
  // still go through SizeText.
  const std::string selected = checkedFiles == 0 && checkedBytes == 0 ? "0" : SizeText(checkedBytes);
  // The suffix appears only when copies were left out, and uses the singular for exactly one.
  const std::string copies =
      copiesLeftOut == 0
          ? ""
          : " (" + std::to_string(copiesLeftOut) + (copiesLeftOut == 1 ? " copy" : " copies") + " left out)";
  return "Total " + SizeText(totalBytes) + " in " + CountOf(totalFiles, "file") + copies + ",  Selected " +
         selected + " in " + CountOf(checkedFiles, "file");
}

}  // namespace korvex
