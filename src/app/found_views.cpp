// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/found_views.h"

#include "model/file_node.h"

namespace korvex {

// ----- the list of one view -----

void CFileList::Fill(std::vector<CFileNode*> files) {
  files_ = std::move(files);
  ++generation_;
  // Alternate fills sort the other way round.
  ascending_ = fills_++ % 2 == 0;
  column_ = ListColumn::kName;
  SortListed(files_, ListSortKey::kName, ascending_);
}

void CFileList::Clear() {
  files_.clear();
  shown_ = nullptr;
  ++generation_;
}

void CFileList::SortByColumn(ListColumn column) {
  if (column == ListColumn::kCheck)
    column = ListColumn::kName;
  ascending_ = column == column_ ? !ascending_ : true;
  column_ = column;
  SortListed(files_, SortKeyOfColumn(column), ascending_);
}

// ----- the views -----

void CFoundViews::Open(CFileSystemNode* root) {
  Close();
  root_ = root;
  if (!root)
    return;
  folderItems_ = BuildFolderView(root);
  category_ = BuildCategoryView(root);
  mode_ = kFolderViewMode;
}

void CFoundViews::Close() {
  FreeSearch();
  if (category_) {
    lists_[kCategoryViewMode].Clear();
    if (beforeFreed_)
      beforeFreed_(kCategoryViewMode);
    category_.reset();
  }
  lists_[kFolderViewMode].Clear();
  if (root_ && beforeFreed_)
    beforeFreed_(kFolderViewMode);
  folderItems_.clear();
  mode_ = kFolderViewMode;
  root_ = nullptr;
}

void CFoundViews::FreeSearch() {
  if (!search_)
    return;
  // Nothing may show the view's folders or list its hits once they are gone.
  if (mode_ == kSearchViewMode)
    mode_ = kFolderViewMode;
  lists_[kSearchViewMode].Clear();
  if (beforeFreed_)
    beforeFreed_(kSearchViewMode);
  search_.reset();
}

ViewLinks CFoundViews::Links() const {
  ViewLinks links;
  if (category_)
    links = category_->Links();
  links.searchRoot = search_ ? search_->Root() : nullptr;
  return links;
}

std::vector<std::string> CFoundViews::Tabs() const {
  if (!root_)
    return {};
  std::vector<std::string> tabs = {found_text::kFilesTab, found_text::kTypeTab};
  if (search_)
    tabs.push_back(found_text::kSearchedTab);
  return tabs;
}

bool CFoundViews::SelectTab(int tab) {
  if (tab < 0 || static_cast<std::size_t>(tab) >= Tabs().size())
    return false;
  mode_ = static_cast<ViewMode>(tab);
  return true;
}

CFoundViews::SearchOutcome CFoundViews::SearchFor(std::string_view text) {
  if (text.empty() || !root_)
    return SearchOutcome::kIgnored;
  const bool had = search_ != nullptr;
  // The old view's list goes before the files' hit marks and the view's folders change.
  lists_[kSearchViewMode].Clear();
  std::unique_ptr<CSearchView> built = BuildSearchView(root_, text);
  if (!built) {
    FreeSearch();
    return had ? SearchOutcome::kRemoved : SearchOutcome::kNoHits;
  }
  FreeSearch();
  search_ = std::move(built);
  mode_ = kSearchViewMode;
  return had ? SearchOutcome::kRebuilt : SearchOutcome::kAdded;
}

void CFoundViews::ShowFolder(CFileNode* folder) {
  CFileList& list = lists_[mode_];
  std::vector<CFileNode*> files;
  if (!root_ || !folder) {
    list.Clear();
    return;
  }
  switch (mode_) {
    case kFolderViewMode:
      for (CFileNode* child = folder->firstChild; child; child = child->nextSibling)
        if (child->properties)
          files.push_back(child);
      break;
    case kCategoryViewMode:
      // Only extension folders and pages have files filed under them.
      WalkTree(root_, [&](CFileNode* n) {
        if (n->groupNode == folder && n->IsFile())
          files.push_back(n);
      });
      break;
    case kSearchViewMode: {
      std::uint32_t page = 0;
      for (std::uint32_t p = 1; search_ && p <= search_->PageCount(); ++p)
        if (search_->Page(p) == folder)
          page = p;
      if (page == 0)
        break;
      const std::uint64_t first = std::uint64_t{page - 1} * CSearchView::kHitsPerPage;
      const std::uint64_t end = first + CSearchView::kHitsPerPage;
      WalkTree(root_, [&](CFileNode* n) {
        if (n->IsFile() && n->properties->IsSearchHit() == 1 && n->properties->GetSearchIndex() >= first &&
            n->properties->GetSearchIndex() < end)
          files.push_back(n);
      });
      break;
    }
  }
  list.Fill(std::move(files));
  list.SetShown(folder);
}

void CFoundViews::ClickTree(CFileNode* node) {
  ClickTreeCheckBox(root_, mode_, node, Links());
}

void CFoundViews::ClickFile(CFileNode* file) {
  ClickListCheckBox(root_, mode_, file, Links());
}

void CFoundViews::ClickHeader() {
  CFileList& list = lists_[mode_];
  if (!root_ || list.Files().empty())
    return;
  const CheckState s = list.HeaderState() == kUnchecked ? kChecked : kUnchecked;
  CFileSystemNode* page = nullptr;
  if (mode_ == kSearchViewMode && list.Shown() && list.Shown()->IsFileSystemNode())
    page = static_cast<CFileSystemNode*>(list.Shown());
  CheckAllShown(root_, mode_, list.Files(), s, Links(), page);
}

TreeStatistics CFoundViews::Statistics() const {
  TreeStatistics statistics;
  if (root_)
    root_->GetStatistics(statistics);
  return statistics;
}

std::string CFoundViews::Totals() const {
  const TreeStatistics s = Statistics();
  return TotalsText(s.totalBytes, s.totalFiles, s.checkedBytes, s.checkedFiles);
}

std::string NothingToSave(const TreeStatistics& statistics) {
  return statistics.checkedBytes == 0 ? found_text::kNothingChecked : "";
}

}  // namespace korvex
