// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/found_views.h"

#include "common/text.h"
#include "model/file_node.h"
#include "storage/volume.h"

namespace korvex {

// ----- the list of one view -----

void CFileList::Fill(std::vector<CFileNode*> files) {
  // Each change of the list's contents raises generation_, as Clear also does.
  files_ = std::move(files);
  ++generation_;
  // Alternate fills sort the other way round.
  ascending_ = fills_++ % 2 == 0;
  // A new fill always starts on the Name column, so a later click on Name flips the order.
  column_ = ListColumn::kName;
  SortListed(files_, ListSortKey::kName, ascending_);
}

void CFileList::Clear() {
  // The shown folder is forgotten along with the files.
  files_.clear();
  shown_ = nullptr;
  ++generation_;
}

void CFileList::SortByColumn(ListColumn column) {
  if (column == ListColumn::kCheck)
    column = ListColumn::kName;
  // Clicking the current column again reverses the order; any other column starts ascending. The
  // check column counts as Name.
  ascending_ = column == column_ ? !ascending_ : true;
  column_ = column;
  SortListed(files_, SortKeyOfColumn(column), ascending_);
}

// ----- the views -----

void CFoundViews::Open(CFileSystemNode* root) {
  // Close first frees the views of any earlier root. A null root leaves everything closed.
  Close();
  root_ = root;
  if (!root)
    return;
  folderItems_ = BuildFolderView(root);
  category_ = BuildCategoryView(root);
  // The folder view is shown first, and the tallies are counted once both trees exist.
  mode_ = kFolderViewMode;
  Recount();
}

void CFoundViews::Recount() {
  for (auto& tallies : tallies_)
    tallies.clear();
  if (!root_)
    return;
  // "Files": each folder's files below it, summed as the walk leaves it.
  std::unordered_map<const CFileNode*, FolderTally>& files = tallies_[kFolderViewMode];
  // One pending tally for each folder the walk has entered but not yet left; a file adds to the
  // innermost one.
  std::vector<FolderTally> open;
  WalkTree(
      root_,
      [&](CFileNode* n) {
        // A file met while no folder is open is not counted anywhere.
        if (n->IsFile() && !open.empty()) {
          open.back().files += 1;
          open.back().conditions.Add(n->properties->GetCondition().condition);
        } else if (!n->IsFile()) {
          open.emplace_back();
        }
      },
      [&](CFileNode* n) {
        if (n->IsFile() || open.empty())
          return;
        // The tally is copied before pop_back, then stored for the folder and added to the
        // enclosing one. For example, a folder holding 2 files and a subfolder holding 3 ends with
        // 5.
        const FolderTally done = open.back();
        open.pop_back();
        files[n] = done;
        if (!open.empty()) {
          open.back().files += done.files;
          open.back().conditions.intact += done.conditions.intact;
          open.back().conditions.damaged += done.conditions.damaged;
          open.back().conditions.unchecked += done.conditions.unchecked;
        }
      });
  // "Type": each file counts in the folder it is filed under, and the folders above it sum theirs.
  if (!category_)
    return;
  std::unordered_map<const CFileNode*, FolderTally>& types = tallies_[kCategoryViewMode];
  WalkTree(root_, [&](CFileNode* n) {
    // Files without a group node count in no type folder.
    if (!n->IsFile() || !n->groupNode)
      return;
    FolderTally& t = types[n->groupNode];
    t.files += 1;
    t.conditions.Add(n->properties->GetCondition().condition);
  });
  // Each node is added to its parent when the walk leaves it, after its own children have been
  // added. So a file counted in an extension folder reaches every category above it, up to the
  // root.
  WalkTree(
      category_->Root(), [](CFileNode*) {},
      [&](CFileNode* n) {
        if (!n->parent)
          return;
        const FolderTally t = types[n];
        FolderTally& up = types[n->parent];
        up.files += t.files;
        up.conditions.intact += t.conditions.intact;
        up.conditions.damaged += t.conditions.damaged;
        up.conditions.unchecked += t.conditions.unchecked;
      });
}

const FolderTally* CFoundViews::Tally(ViewMode mode, const CFileNode* folder) const {
  // Only the folder and type views have tallies; the search view and any other mode get null, as
  // does a folder with no entry.
  if (mode != kFolderViewMode && mode != kCategoryViewMode)
    return nullptr;
  const auto found = tallies_[mode].find(folder);
  return found == tallies_[mode].end() ? nullptr : &found->second;
}

void CFoundViews::Close() {
  // Each list is cleared and beforeFreed_ is told before that view's tree is released, while the
  // tree still exists. The folder view is announced only when a root was open.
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
  for (auto& tallies : tallies_)
    tallies.clear();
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
  // The search root is set even without a type view, and is null when there is no search.
  links.searchRoot = search_ ? search_->Root() : nullptr;
  return links;
}

std::vector<std::string> CFoundViews::Tabs() const {
  if (!root_)
    return {};
  // Tab positions match the ViewMode values that SelectTab casts to: files, type, then the search
  // tab only while a search view exists.
  std::vector<std::string> tabs = {found_text::kFilesTab, found_text::kTypeTab};
  if (search_)
    tabs.push_back(found_text::kSearchedTab);
  return tabs;
}

bool CFoundViews::SelectTab(int tab) {
  // With no root, Tabs is empty and every index is refused; the search tab can be chosen only
  // while it is listed.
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
  // When nothing matches, the old search view is dropped too. The outcome says whether one had
  // been there.
  if (!built) {
    FreeSearch();
    return had ? SearchOutcome::kRemoved : SearchOutcome::kNoHits;
  }
  // The old view is kept until the new one has been built, then replaced, and the search tab is
  // shown.
  FreeSearch();
  search_ = std::move(built);
  mode_ = kSearchViewMode;
  return had ? SearchOutcome::kRebuilt : SearchOutcome::kAdded;
}

void CFoundViews::ShowFolder(CFileNode* folder) {
  // The list belongs to the current mode, so each view keeps its own list and sort.
  CFileList& list = lists_[mode_];
  std::vector<CFileNode*> files;
  if (!root_ || !folder) {
    list.Clear();
    return;
  }
  switch (mode_) {
    case kFolderViewMode:
      // Direct children only, folders included; children without properties are skipped.
      for (CFileNode* child = folder->firstChild; child; child = child->nextSibling)
        if (child->properties)
          files.push_back(child);
      break;
    case kCategoryViewMode:
      // Files are filed under extension folders and pages; a category and "Other Files" list every
      // file filed below them. The view's root lists nothing: the tree opens on it, and every found
      // file at once would be a long wait for a list nobody asked for.
      if (category_ && folder == category_->Root())
        break;
      WalkTree(root_, [&](CFileNode* n) {
        if (!n->IsFile())
          return;
        for (CFileNode* group = n->groupNode; group; group = group->parent)
          if (group == folder) {
            files.push_back(n);
            return;
          }
      });
      break;
    case kSearchViewMode: {
      std::uint32_t page = 0;
      // The loop keeps the number of the last page whose node is the folder; a folder that is no
      // page lists nothing.
      for (std::uint32_t p = 1; search_ && p <= search_->PageCount(); ++p)
        if (search_->Page(p) == folder)
          page = p;
      if (page == 0)
        break;
      // Page p lists the hits whose search index runs from (p - 1) * kHitsPerPage up to, but not
      // including, p * kHitsPerPage.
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
  // Fill resets the sort to Name before the shown folder is recorded.
  list.Fill(std::move(files));
  list.SetShown(folder);
}

void CFoundViews::ClickTree(CFileNode* node) {
  // Both clicks pass the current links of the type and search views along with the root and mode.
  ClickTreeCheckBox(root_, mode_, node, Links());
}

void CFoundViews::ClickFile(CFileNode* file) {
  ClickListCheckBox(root_, mode_, file, Links());
}

void CFoundViews::ClickHeader() {
  CFileList& list = lists_[mode_];
  if (!root_ || list.Files().empty())
    return;
  // An unchecked header checks every listed file; a checked or partly checked header unchecks them
  // all.
  const CheckState s = list.HeaderState() == kUnchecked ? kChecked : kUnchecked;
  CFileSystemNode* page = nullptr;
  // In the search view the shown page node is passed on as well, when it is a file-system node.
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
  // Totals come from the root's statistics; with no root they are the default-constructed values.
  return TotalsText(s.totalBytes, s.totalFiles, s.checkedBytes, s.checkedFiles, copiesLeftOut_);
}

std::string TallyTip(const FolderTally& tally) {
  // Zero counts are left out. Intact 3, damaged 0 and unchecked 2 give the file count followed by
  // ": 3 intact, 2 unchecked". With no conditions at all, only the count remains.
  std::string text = CountOf(tally.files, "file");
  std::string parts;
  const std::pair<std::uint32_t, const char*> counts[] = {{tally.conditions.intact, "intact"},
                                                          {tally.conditions.damaged, "damaged"},
                                                          {tally.conditions.unchecked, "unchecked"}};
  for (const auto& [n, word] : counts)
    if (n > 0)
      parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + word;
  return parts.empty() ? text : text + ": " + parts;
}

std::string ResultFolderTip(const CFileNode& folder) {
  if (!folder.properties || !folder.IsFolder())
    return "";
  const std::string_view name = folder.properties->GetName();
  // The tips are chosen by the folder's exact name; any other name gets no tip.
  if (name == "Normal Files")
    return "Files in their folders, as the file system lists them, existing and deleted";
  if (name == "Unnormal Files")
    return "Files whose folder lost its place in the tree (as after a quick format), in numbered folders";
  if (name == "All RAW Files")
    return "Files found by their content alone, without names or folders, one folder per type";
  // A "Found Files(" folder gets a tip only directly under the top node. It is described as the
  // content search when any child is a raw file-system node.
  if (name.starts_with("Found Files(") && folder.parent && !folder.parent->parent) {
    for (const CFileNode* child = folder.firstChild; child; child = child->nextSibling)
      if (child->IsFileSystemNode() && child->GetFileSystemCode() == kFsRaw)
        return "What the search by content found on the whole target";
    return "What one file system found: the files it lists, with their names and folders";
  }
  return "";
}

std::string SearchNote(CFoundViews::SearchOutcome outcome, std::uint32_t hits, std::string_view text) {
  // The text is wrapped in typographic quotes.
  const std::string quoted = "\u201C" + std::string(text) + "\u201D";
  switch (outcome) {
    case CFoundViews::SearchOutcome::kIgnored:
      return "";
    case CFoundViews::SearchOutcome::kNoHits:
    case CFoundViews::SearchOutcome::kRemoved:
      return "No file name contains " + quoted + ".";
    case CFoundViews::SearchOutcome::kAdded:
    case CFoundViews::SearchOutcome::kRebuilt:
      break;
  }
  // Exactly one hit uses the singular form; any other count, zero included, uses the plural.
  return hits == 1 ? "1 file name contains " + quoted + "."
                   : std::to_string(hits) + " file names contain " + quoted + ".";
}

std::string NothingToSave(const TreeStatistics& statistics) {
  // Only checked bytes are tested; any nonzero amount gives an empty note.
  return statistics.checkedBytes == 0 ? found_text::kNothingChecked : "";
}

}  // namespace korvex
