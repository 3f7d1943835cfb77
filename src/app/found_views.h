// SPDX-License-Identifier: GPL-3.0-or-later
// The found-files page without a toolkit: the found tree's three views on their tabs ("Files",
// "Type", and "Searched" while a search has hits), the list each view shows with its fill and sort
// order, the check actions of the list and of its header check box, the totals line and what must hold
// before the checked files are saved. A front end draws what this holds and turns clicks into its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/found_list.h"
#include "model/file_condition.h"
#include "model/file_views.h"

namespace korvex {

namespace found_text {
inline constexpr const char* kFilesTab = "Files";
inline constexpr const char* kTypeTab = "Type";
inline constexpr const char* kSearchedTab = "Searched";
inline constexpr const char* kNothingChecked = "Please tick the files you want to save.";
inline constexpr const char* kChooseFolder = "Select a folder to store the selected files";
}  // namespace found_text

// The files one view lists, in the order shown. A fill takes the files in tree order and sorts them by
// name, ascending and descending on alternate fills; a column click sorts by that column, a second
// click on the same column the other way round.
class CFileList {
 public:
  void Fill(std::vector<CFileNode*> files);
  void Clear();
  // Sorts by the column ("Name" and the check column by name, any other by its key).
  void SortByColumn(ListColumn column);
  const std::vector<CFileNode*>& Files() const { return files_; }
  // The folder (or view folder) whose files are listed; null when none is.
  CFileNode* Shown() const { return shown_; }
  void SetShown(CFileNode* folder) { shown_ = folder; }
  ListColumn SortColumn() const { return column_; }
  bool Ascending() const { return ascending_; }
  // Counts fills and clears: whatever was computed for an older list (thumbnails) is stale.
  std::uint64_t Generation() const { return generation_; }
  std::uint8_t HeaderState() const { return HeaderCheckState(files_); }

 private:
  std::vector<CFileNode*> files_;
  CFileNode* shown_ = nullptr;
  ListColumn column_ = ListColumn::kName;
  bool ascending_ = true;
  std::uint64_t fills_ = 0;
  std::uint64_t generation_ = 0;
};

// How many files a folder of a view holds (below it in "Files", filed below it in "Type") and in which
// condition they are.
struct FolderTally {
  std::uint64_t files = 0;
  ConditionCounts conditions;
};

// "30 files: 25 intact, 2 damaged, 3 unchecked" (the conditions that occur).
std::string TallyTip(const FolderTally& tally);
// What a result folder holds ("Found Files(N)", "Normal Files", "Unnormal Files", "All RAW Files"), in
// one line; empty for any other folder.
std::string ResultFolderTip(const CFileNode& folder);

class CFoundViews {
 public:
  enum class SearchOutcome { kIgnored, kNoHits, kAdded, kRebuilt, kRemoved };

  CFoundViews() = default;
  ~CFoundViews() { Close(); }
  CFoundViews(const CFoundViews&) = delete;
  CFoundViews& operator=(const CFoundViews&) = delete;

  // Called before a view's folders are freed (the search view on a new search, every view on Close),
  // after that view's list is cleared: a front end drops what shows them.
  void SetBeforeViewFreed(std::function<void(ViewMode)> hook) { beforeFreed_ = std::move(hook); }

  // Shows `root` (not owned): the folder and category views are built, the tabs are "Files" and
  // "Type", the first is selected and every list is empty.
  void Open(CFileSystemNode* root);
  // Empties the lists and frees the views (the search view first); the tree itself is the caller's.
  void Close();
  CFileSystemNode* Root() const { return root_; }

  const std::vector<FolderViewItem>& FolderItems() const { return folderItems_; }
  const CCategoryView* Category() const { return category_.get(); }
  const CSearchView* Search() const { return search_.get(); }
  ViewLinks Links() const;

  // Tab titles in order.
  std::vector<std::string> Tabs() const;
  int CurrentTab() const { return static_cast<int>(mode_); }
  ViewMode Mode() const { return mode_; }
  // Tab i: its view becomes the current one. False when there is no such tab.
  bool SelectTab(int tab);

  // Searches the names for `text`: the first search with hits adds "Searched" and selects it; a later
  // one with hits rebuilds it; one without hits removes it (the first tab is selected and the list
  // emptied before the old view is freed). An empty text does nothing.
  SearchOutcome SearchFor(std::string_view text);

  CFileList& List(ViewMode mode) { return lists_[mode]; }
  const CFileList& List(ViewMode mode) const { return lists_[mode]; }
  CFileList& Current() { return lists_[mode_]; }

  // Lists what `folder` holds in the current view: in "Files" a folder's children, in "Type" every file
  // filed below it (an extension folder's or a page's files, or a category's; the view's root lists
  // nothing), in "Searched" the hits of a page (the search root lists nothing).
  void ShowFolder(CFileNode* folder);

  // A click on a node's check box in the current view's tree, and on a listed file's.
  void ClickTree(CFileNode* node);
  void ClickFile(CFileNode* file);
  // The header check box: checks every listed file when none is checked, else unchecks them all.
  void ClickHeader();

  TreeStatistics Statistics() const;
  // The totals line; it says how many carved copies were left out when some were.
  std::string Totals() const;
  void SetCopiesLeftOut(std::uint64_t copies) { copiesLeftOut_ = copies; }

  // The files of a folder of the "Files" or "Type" view; null for a folder the view does not show.
  const FolderTally* Tally(ViewMode mode, const CFileNode* folder) const;
  // Counts the folders' files again (after a save has judged files anew).
  void Recount();

 private:
  void FreeSearch();

  CFileSystemNode* root_ = nullptr;
  std::vector<FolderViewItem> folderItems_;
  std::unique_ptr<CCategoryView> category_;
  std::unique_ptr<CSearchView> search_;
  ViewMode mode_ = kFolderViewMode;
  CFileList lists_[3];
  std::function<void(ViewMode)> beforeFreed_;
  std::unordered_map<const CFileNode*, FolderTally> tallies_[2];  // "Files" and "Type"
  std::uint64_t copiesLeftOut_ = 0;
};

// The line shown beside the tabs after a search for `text`: how many file names contain it, or that
// none does; empty for an ignored search.
std::string SearchNote(CFoundViews::SearchOutcome outcome, std::uint32_t hits, std::string_view text);

// Why the checked files cannot be saved yet: the text to tell when no checked byte is there (even when
// empty files are checked); empty when they can.
std::string NothingToSave(const TreeStatistics& statistics);

}  // namespace korvex
