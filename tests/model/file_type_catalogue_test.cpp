// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in entries of the file-type catalogue and its run-time entries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/file_type_catalogue.h"

namespace korvex {
namespace {

// The catalogue is process-wide: a test that fills run-time entries puts them back as they were, so
// that the tests after it find the catalogue as the program starts it.
class RunTimeEntriesRestored {
 public:
  // The constructor saves the description and extension of every run-time id, from kFirstScriptId
  // up to kEntryCount, in id order, so that saved_[i] belongs to id kFirstScriptId + i.
  RunTimeEntriesRestored() {
    const FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
    for (std::uint32_t id = FileTypeCatalogue::kFirstScriptId; id < FileTypeCatalogue::kEntryCount; ++id)
      saved_.emplace_back(catalogue.GetDescription(id), catalogue.GetExtension(id));
  }
  // The destructor writes each saved pair back to its own id in the same order; an entry that was
  // empty at the start is written back empty, which is what the last check of
  // ScriptTypeIdsUntilTheTableIsFull relies on.
  ~RunTimeEntriesRestored() {
    FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
    std::uint32_t id = FileTypeCatalogue::kFirstScriptId;
    for (const auto& [description, extension] : saved_)
      catalogue.SetScriptEntry(id++, description, extension);
  }
  // A copy would restore the same entries a second time from a stale snapshot, so each snapshot
  // has exactly one owner.
  RunTimeEntriesRestored(const RunTimeEntriesRestored&) = delete;
  RunTimeEntriesRestored& operator=(const RunTimeEntriesRestored&) = delete;

 private:
  // One (description, extension) pair per run-time id, in the argument order SetScriptEntry takes.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(FileTypeCatalogue, BuiltInEntries) {
  const FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
  struct Case {
    std::uint32_t id;
    std::string_view extension;
    std::string_view description;
    FoundCounter counter;
  };
  // Each string is compared exactly, so it must match the stored table text byte for byte. Ids 29
  // and 30 share the extension JPG with different descriptions, so an extension alone does not
  // pick an id.
  const Case cases[] = {
      {0, "Raw", "Raw", FoundCounter::kNone},
      {1, "3GP", "3GP (3GP Video File)", FoundCounter::kVideos},
      {10, "CDR", "CDR (CorelDRAW File", FoundCounter::kNone},
      {17, "CUR", "CUR (Cursor FIle)", FoundCounter::kNone},
      {20, "DWG", "DWG (AutoCAD)", FoundCounter::kPictures},
      {26, "GZ", "GZ (gzip compressed data)", FoundCounter::kArchives},
      {29, "JPG", "JPG (JPG picture)", FoundCounter::kPictures},
      {30, "JPG", "JPG (JPG photo)", FoundCounter::kPictures},
      {54, "RTF", "RTF (Text files with header)", FoundCounter::kDocuments},
      {61, "WPD", "WPD (OpenCanvas\xA3\xA9", FoundCounter::kNone},
      {65, "ZIP", "ZIP (zip archive )", FoundCounter::kArchives},
      {70, "NUMBERS", "NUMBERS (Apple Office)", FoundCounter::kNone},
      {82, "DAT", "DAT (IE History, Glavna Knjiga account data)", FoundCounter::kNone},
      {84, "DOCX", "DOCX (Microsoft Office Document 2007)", FoundCounter::kDocuments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(catalogue.GetExtension(c.id), c.extension);
    EXPECT_EQ(catalogue.GetDescription(c.id), c.description);
    EXPECT_EQ(catalogue.GetCounter(c.id), c.counter);
  }
  // Every built-in id has an extension; the rest of the table is empty until scripts fill it.
  for (std::uint32_t id = 0; id <= FileTypeCatalogue::kLastBuiltInId; ++id)
    EXPECT_FALSE(catalogue.GetExtension(id).empty()) << id;
  // Id 85 lies past the built-in loop above, yet it is filled and counted under kVideos.
  EXPECT_EQ(catalogue.GetExtension(85), "M4A") << "the first type added after the built-in table";
  EXPECT_EQ(catalogue.GetCounter(85), FoundCounter::kVideos);
  // Ids past kLastAddedId, including the top of the run-time range (1999), its end (2000) and the
  // largest uint32, all read as empty strings rather than failing.
  for (std::uint32_t id : {FileTypeCatalogue::kLastAddedId + 1, 999u, 1000u, 1999u, 2000u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(catalogue.GetExtension(id).empty()) << id;
    EXPECT_TRUE(catalogue.GetDescription(id).empty()) << id;
  }
}

TEST(FileTypeCatalogue, ScriptEntriesAreCutToTheirFields) {
  // Declared first, so its destructor undoes the writes below after every other step of the test.
  const RunTimeEntriesRestored restored;
  FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
  // Id 84 is built-in and id 2000 is past the table, so both writes are refused.
  EXPECT_FALSE(catalogue.SetScriptEntry(84, "x", "X")) << "built-in entries are fixed";
  EXPECT_FALSE(catalogue.SetScriptEntry(2000, "x", "X"));
  // The extension of 19 characters is cut to 16, and the description of 200 characters to 89.
  ASSERT_TRUE(catalogue.SetScriptEntry(1999, std::string(200, 'd'), "ABCDEFGHIJKLMNOPQRS"));
  EXPECT_EQ(catalogue.GetExtension(1999), "ABCDEFGHIJKLMNOP") << "a script type name keeps its 16 characters";
  EXPECT_EQ(catalogue.GetDescription(1999), std::string(89, 'd'));
  // The refused write left the built-in entry as it was.
  EXPECT_EQ(catalogue.GetExtension(84), "DOCX");
}

// Script type names share one id whatever their letter case; the 1001st distinct name finds no entry.
TEST(FileTypeCatalogue, ScriptTypeIdsUntilTheTableIsFull) {
  // Kept outside the block so the id can still be checked once the restore has run.
  std::uint32_t first = 0;
  {
    const RunTimeEntriesRestored restored;
    FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
    // A new name takes a run-time id and becomes that entry's extension.
    first = catalogue.ScriptTypeId("SCRIPTTYPE-0");
    ASSERT_GE(first, FileTypeCatalogue::kFirstScriptId);
    EXPECT_EQ(catalogue.ScriptTypeId("scripttype-0"), first);
    EXPECT_EQ(catalogue.GetExtension(first), "SCRIPTTYPE-0");
    // An empty name gets 0, the id of the built-in "Raw" entry, which also serves as the answer
    // for "no entry".
    EXPECT_EQ(catalogue.ScriptTypeId(""), 0u);
    std::set<std::uint32_t> ids{first};
    // 1200 names exceed the 1000 run-time entries, so the loop stops at the first 0.
    for (int i = 1; i < 1200; ++i) {
      const std::uint32_t id = catalogue.ScriptTypeId("SCRIPTTYPE-" + std::to_string(i));
      if (id == 0)
        break;
      // A repeated id would mean two names share one entry.
      EXPECT_TRUE(ids.insert(id).second) << "a new name takes a new entry";
      EXPECT_LT(id, FileTypeCatalogue::kEntryCount);
    }
    EXPECT_LE(ids.size(), 1000u);
    EXPECT_EQ(catalogue.ScriptTypeId("ONE-MORE"), 0u) << "every run-time entry is taken";
    EXPECT_EQ(catalogue.ScriptTypeId("SCRIPTTYPE-0"), first) << "a known name keeps its id";
  }
  // The block has closed, so the restore has already emptied the entry again.
  EXPECT_TRUE(FileTypeCatalogue::Instance().GetExtension(first).empty()) << "the filled entries are put back";
}

}  // namespace
}  // namespace korvex
