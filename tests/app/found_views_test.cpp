// SPDX-License-Identifier: GPL-3.0-or-later
// The found-files page's views without a toolkit: the tabs as searches add and remove "Searched", what
// each view lists for a folder and in which order, sorting by a column, the header check box in each
// view, the totals line and the nothing-to-save rule.
#include "app/found_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/tree_builder.h"

namespace korvex {
namespace {

using test::FoundTree;

std::vector<std::string> Names(const std::vector<CFileNode*>& files) {
  std::vector<std::string> names;
  for (const CFileNode* f : files)
    names.push_back(f->properties->GetName());
  return names;
}

// DCIM with three pictures and a text, Music with two songs, and an empty file in the volume's root.
class FoundViews : public ::testing::Test {
 protected:
  FoundViews() {
    dcim = tree.Folder(tree.volume, "DCIM");
    music = tree.Folder(tree.volume, "Music");
    tree.File(dcim, "b_IMG.JPG", 3000);
    tree.File(dcim, "a_IMG.JPG", 2048);
    tree.File(dcim, "C_IMG.JPG", 2000);
    tree.File(dcim, "notes.TXT", 10);
    tree.File(music, "song.mp3", 5000);
    tree.File(music, "IMG_tune.mp3", 7000);
    empty = tree.File(tree.volume, "empty.dat", 0);
    tree.Totals();
    views.Open(tree.root);
  }

  FoundTree tree;
  CFileNode* dcim;
  CFileNode* music;
  CFileNode* empty;
  CFoundViews views;
};

TEST_F(FoundViews, SearchedTabComesWithHitsAndGoesBackToTheFirstTabWhenAllHitsAreGone) {
  using Outcome = CFoundViews::SearchOutcome;
  const std::vector<std::string> two = {"Files", "Type"};
  const std::vector<std::string> three = {"Files", "Type", "Searched"};
  EXPECT_EQ(views.Tabs(), two);
  EXPECT_EQ(views.CurrentTab(), 0);
  EXPECT_FALSE(views.SelectTab(2));

  // Every time the search view is freed, its list is already empty and the first tab is current.
  int freed = 0;
  views.SetBeforeViewFreed([&](ViewMode mode) {
    if (mode != kSearchViewMode)
      return;
    ++freed;
    EXPECT_TRUE(views.List(kSearchViewMode).Files().empty());
    EXPECT_EQ(views.List(kSearchViewMode).Shown(), nullptr);
    EXPECT_NE(views.Mode(), kSearchViewMode);
  });

  struct Step {
    const char* text;
    Outcome outcome;
    std::size_t tabs;
    int current;
    std::uint32_t hits;
  };
  const Step steps[] = {
      {"", Outcome::kIgnored, 2, 0, 0},        {"zzz", Outcome::kNoHits, 2, 0, 0},
      {"IMG", Outcome::kAdded, 3, 2, 4},       {"song", Outcome::kRebuilt, 3, 2, 1},
      {"nothing", Outcome::kRemoved, 2, 0, 0}, {"IMG", Outcome::kAdded, 3, 2, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    if (s.outcome == Outcome::kRemoved || s.outcome == Outcome::kRebuilt) {
      // The old view's page is listed when the next search comes.
      ASSERT_TRUE(views.SelectTab(2));
      views.ShowFolder(views.Search()->Page(1));
      EXPECT_FALSE(views.List(kSearchViewMode).Files().empty());
    }
    EXPECT_EQ(views.SearchFor(s.text), s.outcome);
    EXPECT_EQ(views.Tabs().size(), s.tabs);
    EXPECT_EQ(views.CurrentTab(), s.current);
    EXPECT_EQ(views.Search() ? views.Search()->HitCount() : 0u, s.hits);
  }
  EXPECT_EQ(views.Tabs(), three);
  EXPECT_EQ(freed, 2);  // the rebuilt view and the removed one
  // The hits are case-sensitive bytes in any folder: the song folder's "IMG_tune.MP3" is one.
  views.ShowFolder(views.Search()->Page(1));
  EXPECT_EQ(views.List(kSearchViewMode).Files().size(), 4u);
  views.ShowFolder(views.Search()->Root());
  EXPECT_TRUE(views.List(kSearchViewMode).Files().empty());
  views.Close();
  EXPECT_TRUE(views.Tabs().empty());
  EXPECT_EQ(views.Search(), nullptr);
}

TEST_F(FoundViews, ListsAreFilledByNameInAlternateDirectionsAndSortedByColumn) {
  views.ShowFolder(dcim);
  const std::vector<std::string> ascending = {"a_IMG.JPG", "b_IMG.JPG", "C_IMG.JPG", "notes.TXT"};
  EXPECT_EQ(Names(views.Current().Files()), ascending);
  EXPECT_EQ(views.Current().Shown(), dcim);
  views.ShowFolder(dcim);
  EXPECT_EQ(Names(views.Current().Files()), std::vector<std::string>(ascending.rbegin(), ascending.rend()));

  struct Case {
    ListColumn column;
    std::vector<std::string> names;
  };
  const Case clicks[] = {
      {ListColumn::kSize, {"notes.TXT", "C_IMG.JPG", "a_IMG.JPG", "b_IMG.JPG"}},
      {ListColumn::kSize, {"b_IMG.JPG", "a_IMG.JPG", "C_IMG.JPG", "notes.TXT"}},
      {ListColumn::kType, {"b_IMG.JPG", "a_IMG.JPG", "C_IMG.JPG", "notes.TXT"}},  // stable among JPG
      {ListColumn::kName, {"a_IMG.JPG", "b_IMG.JPG", "C_IMG.JPG", "notes.TXT"}},
      {ListColumn::kName, {"notes.TXT", "C_IMG.JPG", "b_IMG.JPG", "a_IMG.JPG"}},
  };
  for (const Case& c : clicks) {
    views.Current().SortByColumn(c.column);
    EXPECT_EQ(Names(views.Current().Files()), c.names) << static_cast<int>(c.column);
  }

  // The folder view lists a folder's subfolders too; the category view the files of an extension
  // folder and nothing for a category folder.
  views.ShowFolder(tree.volume);
  EXPECT_EQ(views.Current().Files().size(), 3u);
  ASSERT_TRUE(views.SelectTab(1));
  CFileSystemNode* jpg = views.Category()->ExtensionFolder(".JPG");
  ASSERT_NE(jpg, nullptr);
  views.ShowFolder(jpg);
  EXPECT_EQ(Names(views.Current().Files()),
            (std::vector<std::string>{"a_IMG.JPG", "b_IMG.JPG", "C_IMG.JPG"}));
  views.ShowFolder(jpg->parent);
  EXPECT_TRUE(views.Current().Files().empty());
  // Each view keeps its own list.
  EXPECT_EQ(views.List(kFolderViewMode).Files().size(), 3u);
  const std::uint64_t generation = views.List(kFolderViewMode).Generation();
  views.List(kFolderViewMode).Clear();
  EXPECT_GT(views.List(kFolderViewMode).Generation(), generation);
}

TEST_F(FoundViews, HeaderCheckBoxChecksAndUnchecksTheListedFilesInEveryView) {
  // Files view: DCIM's four files.
  views.ShowFolder(dcim);
  EXPECT_EQ(views.Current().HeaderState(), kUnchecked);
  views.ClickFile(views.Current().Files()[0]);
  EXPECT_EQ(views.Current().HeaderState(), kPartlyChecked);
  EXPECT_EQ(views.Totals(), "Total 19.06 KB in 7 files,  Selected 2.05 KB in 1 files");
  views.ClickHeader();  // some are checked: unchecks all
  EXPECT_EQ(views.Current().HeaderState(), kUnchecked);
  EXPECT_EQ(views.Statistics().checkedFiles, 0u);
  views.ClickHeader();
  EXPECT_EQ(views.Current().HeaderState(), kChecked);
  EXPECT_EQ(views.Statistics().checkedFiles, 4u);
  EXPECT_EQ(views.Statistics().checkedBytes, 7058u);
  EXPECT_EQ(dcim->GetCheckState(), kChecked);
  EXPECT_EQ(tree.volume->GetCheckState(), kPartlyChecked);
  test::ExpectConsistent(tree.root);

  // Type view: the .MP3 folder's files; its category folder follows.
  ASSERT_TRUE(views.SelectTab(1));
  CFileSystemNode* mp3 = views.Category()->ExtensionFolder(".MP3");
  ASSERT_NE(mp3, nullptr);
  views.ShowFolder(mp3);
  views.ClickHeader();
  EXPECT_EQ(views.Statistics().checkedFiles, 6u);
  EXPECT_EQ(mp3->GetCheckState(), kChecked);
  EXPECT_EQ(music->GetCheckState(), kChecked);
  test::ExpectConsistent(tree.root);

  // Searched view: unchecking a page's hits unchecks the page and its files only.
  ASSERT_EQ(views.SearchFor("IMG"), CFoundViews::SearchOutcome::kAdded);
  views.ShowFolder(views.Search()->Page(1));
  EXPECT_EQ(views.Current().HeaderState(), kChecked);
  views.ClickHeader();
  EXPECT_EQ(views.Statistics().checkedFiles, 2u);  // notes.txt and song.mp3
  EXPECT_EQ(views.Search()->Page(1)->GetCheckState(), kUnchecked);
  EXPECT_EQ(dcim->GetCheckState(), kPartlyChecked);
  test::ExpectConsistent(tree.root);
}

TEST_F(FoundViews, NothingToSaveWhileNoCheckedByteIsThere) {
  EXPECT_EQ(NothingToSave(views.Statistics()), "Please select files you want to save.");
  views.ShowFolder(tree.volume);
  views.ClickFile(empty);
  EXPECT_EQ(views.Statistics().checkedFiles, 1u);
  EXPECT_EQ(NothingToSave(views.Statistics()), "Please select files you want to save.");
  views.ShowFolder(dcim);
  views.ClickFile(views.Current().Files()[0]);
  EXPECT_EQ(NothingToSave(views.Statistics()), "");
}

}  // namespace
}  // namespace korvex
