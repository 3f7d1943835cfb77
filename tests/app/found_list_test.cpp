// SPDX-License-Identifier: GPL-3.0-or-later
// The file list of the found-files page: cell texts, sorting by a column, the header check box and the
// totals line, over FAT-found files (every value known) and carved files (no times).
#include "app/found_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/file_time.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/raw_file_properties.h"

namespace korvex {
namespace {

// The fixture owns every node a test makes: each helper records its node in nodes_, and the
// destructor releases them all through ReleaseTree.
class FoundList : public ::testing::Test {
 protected:
  ~FoundList() override {
    for (CFileNode* n : nodes_)
      ReleaseTree(n);
  }
  // A FAT-found file with its times (DOS date and time: see DosDateTimeToFileTime).
  CFileNode* Fat(const std::string& name, std::uint64_t size, FileTime modified = 0, FileTime created = 0) {
    // The properties are built before the node, and release at the end hands them to the node,
    // which keeps only the raw pointer.
    auto p = std::make_unique<CFATFileAttribute>();
    p->SetName(name.c_str());
    p->SetSize(size);
    p->SetAttributes(file_attr::kArchive);
    // SetTimes takes the creation time first, then the modification time; the third stays 0.
    p->SetTimes(created, modified, 0);
    return Node(p.release());
  }
  CFileNode* Carved(const std::string& name, std::uint64_t size, const std::string& extension) {
    // Carved files get no times here, so their date cells and date sort keys are unknown.
    return Node(CRAWFileProperties::MakeFile(name, 100, size, extension).release());
  }
  CFileNode* Node(IFileProperties* properties) {
    auto* node = new CFileNode;
    node->properties = properties;
    nodes_.push_back(node);
    return node;
  }
  static std::vector<std::string> Names(const std::vector<CFileNode*>& listed) {
    std::vector<std::string> names;
    for (const CFileNode* n : listed)
      names.push_back(n->properties->GetName());
    return names;
  }
  std::vector<CFileNode*> nodes_;
};

// 2024-03-05 14:07:08 and 2023-12-31 23:59:58 as DOS dates and times.
const FileTime kMarch = DosDateTimeToFileTime((44 << 9) | (3 << 5) | 5, (14 << 11) | (7 << 5) | 4);
// DOS times store seconds halved and years counted from 1980, so 29 means 58 seconds and 43 means
// 2023. In kMarch, 4 and 44 likewise mean 8 seconds and 2024.
const FileTime kNewYearsEve = DosDateTimeToFileTime((43 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29);

TEST_F(FoundList, CellTextsShowOnlyWhatTheFileKnowsAndTheDatesCrossed) {
  CFileNode* photo = Fat("Holiday.JPG", 1'536'000, kMarch, kNewYearsEve);
  CFileNode* carved = Carved("File001.PNG", 2048, "PNG");
  struct Case {
    CFileNode* file;
    ListColumn column;
    const char* text;
  };
  // Sizes use binary units with two decimals: 1,536,000 / 1,048,576 = 1.46 MiB and 2048 / 1024 =
  // 2.00 KiB. The created column shows the modification time without leading zeros, and the
  // modified column shows the creation time padded.
  const Case cases[] = {
      {photo, ListColumn::kCheck, ""},
      {photo, ListColumn::kName, "Holiday.JPG"},
      {photo, ListColumn::kSize, "1.46 MiB"},
      {photo, ListColumn::kType, "JPG"},
      {photo, ListColumn::kDateCreated, "2024-3-5 14:7:8"},  // the modification time
      {photo, ListColumn::kDateModified, "2023-12-31 23:59:58"},
      {carved, ListColumn::kName, "File001.PNG"},
      {carved, ListColumn::kSize, "2.00 KiB"},
      {carved, ListColumn::kType, "PNG"},
      {carved, ListColumn::kDateCreated, ""},
      {carved, ListColumn::kDateModified, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListCellText(*c.file->properties, c.column), c.text) << static_cast<int>(c.column);
  // A zero time is shown as an empty cell.
  EXPECT_EQ(FileTimeText(0), "");
}

TEST_F(FoundList, ColumnsSortByTheirKeysAndUnknownValuesStayLast) {
  std::vector<CFileNode*> listed = {Carved("File002.GIF", 10, "GIF"), Fat("b.TXT", 300, kMarch),
                                    Fat("A.DOC", 20, kNewYearsEve), Carved("File001.JPG", 5, "JPG"),
                                    Fat("c.TXT", 300, kNewYearsEve)};
  struct Case {
    ListColumn column;
    bool ascending;
    std::vector<std::string> order;
  };
  // One vector is sorted case after case, and the sorts are stable, so each starts from the last
  // result. After the name descending case c.TXT comes before b.TXT, so it stays first among the
  // equal 300-byte sizes and the TXT types. Names compare without case, so A, b and c come before
  // File.
  const Case cases[] = {
      {ListColumn::kName, true, {"A.DOC", "b.TXT", "c.TXT", "File001.JPG", "File002.GIF"}},
      {ListColumn::kName, false, {"File002.GIF", "File001.JPG", "c.TXT", "b.TXT", "A.DOC"}},
      // Equal sizes keep the order of the list they came in.
      {ListColumn::kSize, true, {"File001.JPG", "File002.GIF", "A.DOC", "c.TXT", "b.TXT"}},
      {ListColumn::kType, true, {"A.DOC", "File002.GIF", "File001.JPG", "c.TXT", "b.TXT"}},
      // "Date Created" orders by the modification time; carved files have none and stay last.
      {ListColumn::kDateCreated, true, {"A.DOC", "c.TXT", "b.TXT", "File002.GIF", "File001.JPG"}},
      {ListColumn::kDateCreated, false, {"b.TXT", "A.DOC", "c.TXT", "File002.GIF", "File001.JPG"}},
  };
  for (const Case& c : cases) {
    // column * 2 + ascending gives each case its own trace number.
    SCOPED_TRACE(static_cast<int>(c.column) * 2 + c.ascending);
    // Ascending by date, A.DOC and c.TXT share the December time and keep their order from the
    // type case, b.TXT follows with March, and the carved files trail. Descending puts b.TXT first
    // and still leaves the carved files last.
    SortListed(listed, SortKeyOfColumn(c.column), c.ascending);
    EXPECT_EQ(Names(listed), c.order);
  }
}

TEST_F(FoundList, SortingAMixOfKnownAndUnknownValuesIsAStrictOrder) {
  // Carved files know no times: an ordering that called them equal to every file would not be a strict
  // weak ordering, and std::sort over it is undefined. Every shuffle sorts into known times in order,
  // then the rest.
  std::vector<CFileNode*> listed;
  // Every third file is carved, so 100 of the 300 have no time. The other 200 get times 1000 * (i
  // % 17), many of them equal.
  for (int i = 0; i < 300; ++i)
    listed.push_back(i % 3 ? Fat("f" + std::to_string(i), 1, FileTime{1000} * (i % 17))
                           : Carved("c" + std::to_string(i), 1, "JPG"));
  // A fixed seed makes the five shuffles repeat from run to run.
  std::mt19937 random(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(listed.begin(), listed.end(), random);
    std::vector<CFileNode*> again = listed;
    SortListed(again, ListSortKey::kModificationTime, true);
    FileTime previous = 0;
    std::size_t known = 0;
    for (std::size_t i = 0; i < again.size(); ++i) {
      const CFileNode* n = again[i];
      if (n->properties->GetValidFields() & 0x10) {
        // The count of known files seen so far must equal the index, so no unknown file ever comes
        // before a known one.
        ASSERT_EQ(known, i) << "known values come first";
        FileTime t = 0;
        EXPECT_GE(*n->properties->GetModificationTime(&t), previous);
        previous = t;
        ++known;
      }
    }
    EXPECT_EQ(known, 200u);
  }
}

TEST_F(FoundList, HeaderCheckBoxAndTotals) {
  std::vector<CFileNode*> listed = {Fat("a", 1), Fat("b", 2)};
  // The header box is unchecked when no file is checked, partly checked when some are, checked
  // when all are, and unchecked for an empty list.
  EXPECT_EQ(HeaderCheckState(listed), kUnchecked);
  listed[0]->properties->SetCheckState(kChecked);
  EXPECT_EQ(HeaderCheckState(listed), kPartlyChecked);
  listed[1]->properties->SetCheckState(kChecked);
  EXPECT_EQ(HeaderCheckState(listed), kChecked);
  EXPECT_EQ(HeaderCheckState({}), kUnchecked);

  // Zero selected bytes read as a bare 0 with no unit, and one file is counted in the singular.
  // The optional fifth argument adds the copies left out, with copy or copies by count.
  EXPECT_EQ(TotalsText(1'536'000, 12, 0, 0), "Total 1.46 MiB in 12 files,  Selected 0 in 0 files");
  EXPECT_EQ(TotalsText(1'536'000, 12, 2048, 1), "Total 1.46 MiB in 12 files,  Selected 2.00 KiB in 1 file");
  EXPECT_EQ(TotalsText(700, 1, 700, 1), "Total 700 B in 1 file,  Selected 700 B in 1 file");
  EXPECT_EQ(TotalsText(700, 1, 0, 0, 1), "Total 700 B in 1 file (1 copy left out),  Selected 0 in 0 files");
  EXPECT_EQ(TotalsText(700, 1, 0, 0, 312),
            "Total 700 B in 1 file (312 copies left out),  Selected 0 in 0 files");
}

// "State" tells existing, deleted and carved files apart; "Condition" says what each is worth, with the
// problems as its tip; both sort (the damaged first, ascending), folders knowing neither and staying last.
TEST_F(FoundList, StateAndConditionColumns) {
  CFileNode* live = Fat("live.JPG", 10);
  CFileNode* deleted = Fat("gone.JPG", 10);
  // The cast reaches the FAT attribute's SetState, which marks this file deleted.
  static_cast<CFATFileAttribute*>(deleted->properties)->SetState(file_state::kDeleted);
  CFileNode* carved = Carved("File001.JPG", 10, "JPG");
  CFileNode* broken = Carved("File002.JPG", 10, "JPG");
  ConditionReport cut;
  // Each Damage reason becomes one line of the tip under Damaged, in the order given. The live
  // file, given no report, reads Unchecked.
  cut.Damage("JPEG data ends early at byte 412,160");
  cut.Damage("unreadable sectors: 3");
  broken->properties->SetCondition(cut);
  ConditionReport checked;
  // Pass makes the condition Intact; Doubt below keeps Unchecked but lists its reason.
  checked.Pass();
  carved->properties->SetCondition(checked);
  ConditionReport guessed;
  guessed.Doubt("fragmented: contiguous guess");
  deleted->properties->SetCondition(guessed);
  auto folder = CFATFileAttribute::MakeSyntheticFolder("DCIM", file_state::kFatSynthetic);
  CFileNode* dcim = Node(folder.release());

  struct Cell {
    CFileNode* file;
    const char* state;
    const char* condition;
    std::string tip;
  };
  const Cell cells[] = {
      {live, "Existing", "Unchecked",
       "Unchecked: nothing is known to be wrong, but no check of its format could prove it right"},
      {deleted, "Deleted", "Unchecked", "Unchecked:\nfragmented: contiguous guess"},
      {carved, "Carved", "Intact",
       "Intact: its format's check passed, or a file system lists all of it, nothing unreadable inside"},
      {broken, "Carved", "Damaged", "Damaged:\nJPEG data ends early at byte 412,160\nunreadable sectors: 3"},
      {dcim, "", "", ""},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.file->properties->GetName());
    EXPECT_EQ(ListCellText(*c.file->properties, ListColumn::kState), c.state);
    EXPECT_EQ(ListCellText(*c.file->properties, ListColumn::kCondition), c.condition);
    if (c.file->IsFile()) {
      EXPECT_EQ(ConditionTip(c.file->properties->GetCondition()), c.tip);
    }
  }

  struct Case {
    ListColumn column;
    bool ascending;
    std::vector<std::string> order;
  };
  // Condition ascending puts Damaged first, then Unchecked, then Intact, and descending reverses
  // the groups. Equal files keep their input order, so live.JPG stays before gone.JPG and File001
  // before File002 in both directions, with DCIM last.
  const Case cases[] = {
      {ListColumn::kCondition, true, {"File002.JPG", "live.JPG", "gone.JPG", "File001.JPG", "DCIM"}},
      {ListColumn::kCondition, false, {"File001.JPG", "live.JPG", "gone.JPG", "File002.JPG", "DCIM"}},
      {ListColumn::kState, true, {"live.JPG", "gone.JPG", "File001.JPG", "File002.JPG", "DCIM"}},
      {ListColumn::kState, false, {"File001.JPG", "File002.JPG", "gone.JPG", "live.JPG", "DCIM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.column) * 2 + c.ascending);
    // Each case sorts a fresh copy of the same input order, unlike the shared vector in the
    // earlier sort test.
    std::vector<CFileNode*> listed = {dcim, live, deleted, carved, broken};
    SortListed(listed, SortKeyOfColumn(c.column), c.ascending);
    EXPECT_EQ(Names(listed), c.order);
  }
}

}  // namespace
}  // namespace korvex
