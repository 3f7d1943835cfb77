// SPDX-License-Identifier: GPL-3.0-or-later
// FileTypeCatalogue: the process-wide table of file types that carving and the scan-time name
// classification share. Ids 0..84 are built in; the types added since follow them up to kLastAddedId;
// the rest up to 999 stay empty; 1000..1999 are handed out at run time to the types of user-defined
// signature scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

// The found-file counter of the scan progress that a find of a type increases besides the total.
enum class FoundCounter : std::uint8_t { kNone, kPictures, kVideos, kDocuments, kArchives };

class FileTypeCatalogue {
 public:
  static constexpr std::size_t kEntryCount = 2000;
  static constexpr std::uint32_t kLastBuiltInId = 84;
  static constexpr std::uint32_t kLastAddedId = 106;  // types added after the original table
  static constexpr std::uint32_t kFirstScriptId = 1000;
  static constexpr std::size_t kDescriptionSize = 90;  // bytes, NUL included
  static constexpr std::size_t kExtensionSize = 17;    // bytes, NUL included: a script type name has 16

  struct Entry {
    char description[kDescriptionSize];  // NUL-terminated, shown as the folder name of carved files
    char extension[kExtensionSize];      // NUL-terminated, without a dot
    FoundCounter counter;
  };

  // Made on first use (thread-safe), lives until the process ends.
  static FileTypeCatalogue& Instance();

  // Empty strings for ids outside the table.
  std::string_view GetDescription(std::uint32_t id) const;
  std::string_view GetExtension(std::uint32_t id) const;
  FoundCounter GetCounter(std::uint32_t id) const;

  // Fills a run-time entry (ids 1000..1999), cutting both texts to their fields; false for other ids.
  // Unguarded: only the thread that runs the scan may call it.
  bool SetScriptEntry(std::uint32_t id, std::string_view description, std::string_view extension);
  // The run-time id of the script type `name` (compared ignoring letter case): the entry that holds it,
  // else the first empty one, which takes it; 0 when all run-time entries are taken.
  std::uint32_t ScriptTypeId(std::string_view name);

 private:
  FileTypeCatalogue();

  Entry entries_[kEntryCount];
};

// Whether a found file's extension (upper case with its dot, as the properties hold it) is that of one
// of the catalogue's ids 0 to 79, the types whose content the probes of file-system analyses check.
bool IsProbedExtension(std::string_view extension);

}  // namespace korvex
