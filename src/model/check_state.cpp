// SPDX-License-Identifier: GPL-3.0-or-later
// The check-state rules of the found tree: the building block that keeps the checked counts in step,
// the folder and group rules, and the actions of the folder, category and search views.
#include <optional>
#include <unordered_set>
#include <vector>

#include "model/file_node.h"

namespace korvex {
namespace {

std::string_view TextOf(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

std::string_view ExtensionOf(const CFileNode* node) {
  return node && node->properties ? TextOf(node->properties->GetExtension()) : std::string_view();
}

void SetState(CFileNode* node, CheckState s) {
  if (node && node->properties)
    node->properties->SetCheckState(s);
}

// The top of a node's parent chain: the root of the view (or tree) it belongs to.
CFileNode* TopOf(CFileNode* node) {
  while (node && node->parent)
    node = node->parent;
  return node;
}

// The page number n of a page folder named "Folder<n>"; 0 when the name is not of that form.
std::uint32_t PageNumber(const CFileNode* page) {
  if (!page || !page->properties)
    return 0;
  std::string_view name = TextOf(page->properties->GetName());
  if (!name.starts_with("Folder"))
    return 0;
  name.remove_prefix(6);
  std::uint32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || n > 100'000'000)
      return 0;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

constexpr std::uint32_t kHitsPerPage = 200;

}  // namespace

CheckState GroupState(const IFileProperties& folder) {
  const std::uint32_t checked = folder.GetCheckedCount();
  const std::uint32_t files = folder.GetFileCount();
  if (files > 0 && checked >= files)
    return kChecked;
  return checked > 0 ? kPartlyChecked : kUnchecked;
}

void CFileSystemNode::SetFileState(CFileNode* f, CheckState s, CFileSystemNode* group) {
  if (!f || !f->properties)
    return;
  // A file is either checked or not; only folders are ever partly checked.
  s = s == kChecked ? kChecked : kUnchecked;
  IFileProperties& file = *f->properties;
  const CheckState old = file.GetCheckState();
  CFileSystemNode* counted = group ? group : f->groupNode;
  IFileProperties* groupProperties = counted ? counted->properties : nullptr;
  if (s == kChecked && old != kChecked) {
    statistics.checkedFiles += 1;
    statistics.checkedBytes += file.GetSize();
    if (groupProperties)
      groupProperties->SetCheckedCount(groupProperties->GetCheckedCount() + 1);
  } else if (s != kChecked && old == kChecked) {
    statistics.checkedFiles -= 1;
    statistics.checkedBytes -= file.GetSize();
    if (groupProperties && groupProperties->GetCheckedCount() > 0)
      groupProperties->SetCheckedCount(groupProperties->GetCheckedCount() - 1);
  }
  file.SetCheckState(s);
}

void CFileSystemNode::ApplyState(CFileNode* node, CheckState s) {
  WalkTree(node, [&](CFileNode* n) {
    if (n->IsFile())
      SetFileState(n, s);
    else
      SetState(n, s);
  });
}

CheckState CFileSystemNode::DeriveFolderState(CFileNode* folder) {
  if (!folder || !folder->properties)
    return kUnchecked;
  if (!folder->firstChild)
    return folder->properties->GetCheckState();
  bool all2 = true;
  bool all0 = true;
  for (CFileNode* child = folder->firstChild; child && (all2 || all0); child = child->nextSibling) {
    const CheckState state = child->GetCheckState();
    all2 = all2 && state == kChecked;
    all0 = all0 && state == kUnchecked;
  }
  const CheckState state = all2 ? kChecked : all0 ? kUnchecked : kPartlyChecked;
  folder->properties->SetCheckState(state);
  return state;
}

void CFileSystemNode::RefreshFolderStates(CFileNode* node) {
  WalkTree(
      node, [](CFileNode*) {},
      [&](CFileNode* n) {
        if (!n->IsFolder())
          return;
        if (n->firstChild)
          DeriveFolderState(n);
        else
          SetState(n, kUnchecked);
      });
}

void CFileSystemNode::RederiveAncestors(CFileNode* node) {
  for (CFileNode* p = node ? node->parent : nullptr; p; p = p->parent)
    DeriveFolderState(p);
}

void CFileSystemNode::RefreshGroups(const ViewLinks& views) {
  for (CFileSystemNode* group : views.groupList) {
    if (group && group->properties)
      group->properties->SetCheckState(GroupState(*group->properties));
  }
  CFileNode* last = nullptr;
  for (CFileSystemNode* group : views.groupList) {
    if (group && group->parent != last && group->parent != views.categoryRoot)
      DeriveFolderState(last = group->parent);
  }
  if (views.categoryRoot)
    DeriveFolderState(views.categoryRoot);
}

namespace {

// Gives the found tree's files that `select` picks state s through the building block and then
// re-derives, bottom-up and once each, every folder above a file whose state changed. The same result
// as re-deriving the ancestors after each file, in one pass.
template <typename Select>
void ApplyToSelectedFiles(CFileSystemNode& root, CheckState s, Select select,
                          CFileSystemNode* group = nullptr) {
  std::vector<std::uint8_t> dirty;  // one flag per level of the walk: something below changed
  WalkTree(
      &root,
      [&](CFileNode* n) {
        std::uint8_t changed = 0;
        if (n->IsFile() && select(n)) {
          const CheckState old = n->GetCheckState();
          root.SetFileState(n, s, group);
          changed = old != n->GetCheckState();
        }
        dirty.push_back(changed);
      },
      [&](CFileNode* n) {
        const bool changed = dirty.back() != 0;
        dirty.pop_back();
        if (!changed)
          return;
        if (n->firstChild)
          root.DeriveFolderState(n);
        if (!dirty.empty())
          dirty.back() = 1;
      });
}

}  // namespace

void CFileSystemNode::ToggleListedFiles(std::span<CFileNode* const> listed, CheckState s,
                                        const ViewLinks& views) {
  std::unordered_set<const CFileNode*> chosen;
  for (CFileNode* item : listed) {
    if (item && item->IsFolder())
      ToggleNode(item, s);  // a view folder has its own action
    else if (item)
      chosen.insert(item);
  }
  // One pass instead of re-deriving each file's ancestors: a folder of 100,000 listed files would
  // otherwise cost 100,000 walks over its children.
  if (!chosen.empty())
    ApplyToSelectedFiles(*this, s, [&](CFileNode* f) { return chosen.count(f) != 0; });
  RefreshGroups(views);
  Redraw();
}

void CFileSystemNode::ToggleNode(CFileNode* node, std::optional<CheckState> forced) {
  if (!node || !node->properties)
    return;
  const CheckState old = node->GetCheckState();
  const CheckState next = forced ? *forced : old == kChecked ? kUnchecked : kChecked;

  if (!node->IsFolder()) {
    SetFileState(node, next);
    for (CFileNode* p = node->parent; p; p = p->parent) {
      bool all = true;
      for (CFileNode* c = p->firstChild; c && all; c = c->nextSibling)
        all = c->GetCheckState() == next;
      SetState(p, all ? next : kPartlyChecked);
    }
    if (CFileSystemNode* group = node->groupNode) {
      if (group->properties)
        group->properties->SetCheckState(GroupState(*group->properties));
      DeriveFolderState(group->parent);
      DeriveFolderState(TopOf(group));
    }
    Redraw();
    return;
  }

  SetState(node, next);
  CFileNode* viewRoot = TopOf(node);
  switch (ViewFolderKindOf(ExtensionOf(node))) {
    case ViewFolderKind::kAllFiles:
      WalkTree(this, [&](CFileNode* n) {
        if (n->IsFile()) {
          if (n->GetCheckState() != next)
            SetFileState(n, next);
        } else {
          SetState(n, next);
        }
      });
      WalkTree(node, [&](CFileNode* n) { SetState(n, next); });
      break;
    case ViewFolderKind::kOtherFilesPage: {
      auto* page = static_cast<CFileSystemNode*>(node);
      ApplyToSelectedFiles(
          *this, next,
          [&](CFileNode* f) { return f->properties->IsInOtherFiles() == 1 && f->groupNode == page; }, page);
      DeriveFolderState(node->parent);
      DeriveFolderState(viewRoot);
      break;
    }
    case ViewFolderKind::kOtherFiles:
      // Each file moves the count of its own page, so that the pages' group rule stays right.
      ApplyToSelectedFiles(*this, next, [](CFileNode* f) { return f->properties->IsInOtherFiles() == 1; });
      for (CFileNode* page = node->firstChild; page; page = page->nextSibling)
        SetState(page, next);
      DeriveFolderState(viewRoot);
      break;
    case ViewFolderKind::kCategory:
      for (CFileNode* folder = node->firstChild; folder; folder = folder->nextSibling)
        SetState(folder, next);
      ApplyToSelectedFiles(*this, next,
                           [&](CFileNode* f) { return f->groupNode && f->groupNode->parent == node; });
      DeriveFolderState(node);
      DeriveFolderState(viewRoot);
      break;
    case ViewFolderKind::kFoundFiles:
    case ViewFolderKind::kExtension:
      // An extension folder: the files filed under it, that is the files with its extension.
      ApplyToSelectedFiles(*this, next, [&](CFileNode* f) { return f->groupNode == node; });
      DeriveFolderState(node->parent);
      DeriveFolderState(viewRoot);
      break;
  }
  Redraw();
}

void CFileSystemNode::ToggleInFolderView(CFileNode* node, const ViewLinks& views) {
  if (!node || !node->properties)
    return;
  const CheckState next = node->GetCheckState() == kChecked ? kUnchecked : kChecked;
  ApplyState(node, next);
  RederiveAncestors(node);
  RefreshGroups(views);
  if (views.searchRoot)
    RefreshSearchPages(views.searchRoot);
  Redraw();
}

void CFileSystemNode::ToggleInSearchView(CFileNode* file, const ViewLinks& views) {
  if (!file || !file->IsFile())
    return;
  SetFileState(file, file->GetCheckState() == kChecked ? kUnchecked : kChecked);
  RederiveAncestors(file);
  if (CFileSystemNode* group = file->groupNode) {
    if (group->properties)
      group->properties->SetCheckState(GroupState(*group->properties));
    DeriveFolderState(group->parent);
  }
  if (views.categoryRoot)
    DeriveFolderState(views.categoryRoot);
  if (views.searchRoot)
    RefreshSearchPages(views.searchRoot);
  RefreshFolderStates(this);
  Redraw();
}

std::uint32_t CFileSystemNode::CheckListedFiles(std::span<CFileNode* const> listed, CheckState s,
                                                const ViewLinks& views) {
  for (CFileNode* file : listed) {
    if (file && file->IsFile())
      SetFileState(file, s);
  }
  // The folders of every listed file: a folder view lists one folder, a search page many.
  std::unordered_set<CFileNode*> folders;
  for (CFileNode* file : listed) {
    if (file && file->parent && folders.insert(file->parent).second) {
      DeriveFolderState(file->parent);
      RederiveAncestors(file->parent);
    }
  }
  RefreshGroups(views);
  if (views.searchRoot)
    RefreshSearchPages(views.searchRoot);
  Redraw();
  return 1;
}

void CFileSystemNode::CheckSearchPageFiles(CFileSystemNode* page, std::span<CFileNode* const> listed,
                                           CheckState s, const ViewLinks& views) {
  ViewLinks withoutSearch = views;
  withoutSearch.searchRoot = nullptr;
  CheckListedFiles(listed, s, withoutSearch);
  SetState(page, s);
  if (views.searchRoot) {
    DeriveFolderState(views.searchRoot);
    RefreshSearchPages(views.searchRoot);
  }
  Redraw();
}

void CFileSystemNode::ApplyToSearchPage(std::uint32_t page, CheckState s) {
  WalkTree(this, [&](CFileNode* n) {
    if (n->IsFile() && n->properties->IsSearchHit() == 1 &&
        n->properties->GetSearchIndex() / kHitsPerPage + 1 == page)
      SetFileState(n, s);
  });
}

void CFileSystemNode::ToggleSearchFolder(CFileSystemNode* folder, const ViewLinks& views) {
  if (!folder || !folder->properties)
    return;
  CFileNode* searchRoot = views.searchRoot ? views.searchRoot : TopOf(folder);
  if (folder == searchRoot) {
    const CheckState next = folder->GetCheckState() == kChecked ? kUnchecked : kChecked;
    WalkTree(this, [&](CFileNode* n) {
      if (n->IsFile() && n->properties->IsSearchHit() == 1)
        SetFileState(n, next);
    });
    SetState(folder, next);
    for (CFileNode* page = folder->firstChild; page; page = page->nextSibling)
      SetState(page, next);
  } else {
    const CheckState next = folder->GetCheckState() == kChecked ? kUnchecked : kChecked;
    ApplyToSearchPage(PageNumber(folder), next);
    SetState(folder, next);
    DeriveFolderState(searchRoot);
  }
  RefreshGroups(views);
  RefreshFolderStates(this);
  // Settles an empty last page, which no click can change, against the other pages.
  RefreshSearchPages(static_cast<CFileSystemNode*>(searchRoot));
  Redraw();
}

void CFileSystemNode::RefreshSearchPages(CFileSystemNode* searchRoot) {
  if (!searchRoot)
    return;
  // Page folders by number; hits and checked hits per page.
  std::vector<CFileNode*> pages;
  for (CFileNode* page = searchRoot->firstChild; page; page = page->nextSibling) {
    SetState(page, kUnchecked);
    const std::uint32_t n = PageNumber(page);
    if (n == 0)
      continue;
    if (pages.size() < n)
      pages.resize(n, nullptr);
    pages[n - 1] = page;
  }
  SetState(searchRoot, kUnchecked);
  std::vector<std::uint32_t> hits(pages.size(), 0);
  std::vector<std::uint32_t> checked(pages.size(), 0);
  std::uint64_t allHits = 0;
  std::uint64_t allChecked = 0;
  WalkTree(this, [&](CFileNode* n) {
    if (!n->IsFile() || n->properties->IsSearchHit() != 1)
      return;
    const std::uint32_t index = n->properties->GetSearchIndex() / kHitsPerPage;
    if (index >= pages.size())
      return;
    const bool isChecked = n->GetCheckState() == kChecked;
    hits[index] += 1;
    checked[index] += isChecked;
    allHits += 1;
    allChecked += isChecked;
  });
  // A page without hits (the empty last page) follows the whole search, so that it never makes
  // "Found Files" look partly checked.
  const CheckState emptyPage = allHits > 0 && allChecked == allHits ? kChecked : kUnchecked;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    CheckState state = emptyPage;
    if (hits[i] > 0)
      state = checked[i] == hits[i] ? kChecked : checked[i] > 0 ? kPartlyChecked : kUnchecked;
    SetState(pages[i], state);
  }
  DeriveFolderState(searchRoot);
}

}  // namespace korvex
