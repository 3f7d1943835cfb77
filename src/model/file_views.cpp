// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/file_views.h"

#include <string>

#include "model/extension_classification.h"
#include "model/fat_file_attribute.h"

namespace korvex {
namespace {

// A folder of the category or search view: a CFileSystemNode with FAT properties, directory attribute.
CFileSystemNode* MakeViewFolder(std::string_view name, std::string_view extension) {
  // The properties stay owned by the unique_ptr until release hands them to the folder's raw
  // pointer; OR-ing in the directory bit keeps the other attribute bits as they are.
  auto properties = std::make_unique<CFATFileAttribute>();
  properties->AssignNameAndExtension(name, extension);
  properties->SetAttributes(properties->GetAttributes() | file_attr::kDirectory);
  auto* folder = new CFileSystemNode;
  folder->properties = properties.release();
  return folder;
}

// Page 3 is named "Folder3"; its extension (438) is "FOLDER3".
std::string PageName(std::uint32_t n) {
  return "Folder" + std::to_string(n);
}

std::string PageExtension(std::uint32_t n) {
  return "FOLDER" + std::to_string(n);
}

struct CategoryFolder {
  std::uint16_t typeCode;
  std::string_view name;
  std::string_view extension;
};

// The rows must follow the type codes kTypePicture..kTypeOffice in order, because
// BuildCategoryView picks a row by type - kTypePicture.
constexpr CategoryFolder kCategoryFolders[] = {
    {kTypePicture, "Picture", view_code::kPicture},
    {kTypeArchive, "Archive", view_code::kArchive},
    {kTypeMultimedia, "Multimedia", view_code::kMultimedia},
    {kTypeOffice, "Office", view_code::kOffice},
};

}  // namespace

std::vector<FolderViewItem> BuildFolderView(CFileSystemNode* root) {
  std::vector<FolderViewItem> items;
  if (!root)
    return items;
  // Folder check states are refreshed before any item is made, so the items reflect the files'
  // current checks.
  root->RefreshFolderStates(root);
  // Depth rises on entering every node, files included, and falls on leaving it, so a folder's
  // depth when it is entered is its number of ancestors.
  std::uint32_t depth = 0;
  WalkTree(
      root,
      [&](CFileNode* n) {
        if (n->IsFolder()) {
          std::string text = n->properties->GetName();
          if (n->IsFileSystemNode()) {
            const auto* volume = static_cast<const CFileSystemNode*>(n);
            if (!volume->label.empty())
              text += " (" + volume->label + ")";
          }
          items.push_back({n, std::move(text), depth});
        }
        ++depth;
      },
      [&](CFileNode*) { --depth; });
  return items;
}

// ----- category view -----

CCategoryView::CCategoryView(CFileSystemNode* foundRoot) : foundRoot_(foundRoot) {}

// A file's groupNode points to a folder of some view; walking up to that folder's topmost ancestor
// shows whether the folder belongs to this view. Only those links are cleared, before ReleaseTree
// frees the folders, so no file is left pointing at freed memory. The found tree must still be
// alive at this point.
CCategoryView::~CCategoryView() {
  if (foundRoot_ && root_) {
    WalkTree(foundRoot_, [&](CFileNode* n) {
      CFileNode* top = n->groupNode;
      while (top && top->parent)
        top = top->parent;
      if (top == root_)
        n->groupNode = nullptr;
    });
  }
  ReleaseTree(root_);
}

// The map is keyed by std::string, so the lookup builds a string from the view.
CFileSystemNode* CCategoryView::ExtensionFolder(std::string_view extension) const {
  const auto found = extensionFolders_.find(std::string(extension));
  return found == extensionFolders_.end() ? nullptr : found->second;
}

// Pages are numbered from 1; 0 or a page past the last gives null.
CFileSystemNode* CCategoryView::OtherFilesPage(std::uint32_t page) const {
  return page >= 1 && page <= pages_.size() ? pages_[page - 1] : nullptr;
}

std::unique_ptr<CCategoryView> BuildCategoryView(CFileSystemNode* root) {
  std::unique_ptr<CCategoryView> view(new CCategoryView(root));
  view->root_ = MakeViewFolder("All files", view_code::kAllFiles);
  // Category folders are made on first need, so a category with no files has no folder, and root_
  // lists the categories in the order their first files were met.
  CFileSystemNode* categories[std::size(kCategoryFolders)] = {};
  std::uint32_t n = 0;

  // Files the user checked before the view existed count as checked in their folders from the start.
  auto file = [&](CFileNode* f, CFileSystemNode* group) {
    f->groupNode = group;
    if (f->GetCheckState() == kChecked)
      group->properties->SetCheckedCount(group->properties->GetCheckedCount() + 1);
  };

  WalkTree(root, [&](CFileNode* f) {
    if (!f->IsFile())
      return;
    // Every file is unfiled first, so a file of a type that fits no folder keeps no link from an
    // earlier view.
    f->groupNode = nullptr;
    IFileProperties& properties = *f->properties;
    const std::uint16_t type = properties.GetTypeCode();
    if (type >= kTypePicture && type <= kTypeOffice) {
      // Cleared because the file may have stood on an "Other Files" page in an earlier build.
      properties.SetInOtherFiles(0);
      const char* raw = properties.GetExtension();
      // A null extension is treated as "", so all such files share a single folder.
      const std::string extension = raw ? raw : "";
      // operator[] inserts a null entry for an unseen extension; the reference lets the else
      // branch store the new folder in the map.
      CFileSystemNode*& folder = view->extensionFolders_[extension];
      // The map is keyed by extension alone, so a later file with the same extension but a
      // different type code in this range joins the folder made by the first, under the first
      // file's category.
      if (folder) {
        folder->properties->SetFileCount(folder->properties->GetFileCount() + 1);
      } else {
        const std::size_t c = type - kTypePicture;
        if (!categories[c]) {
          categories[c] = MakeViewFolder(kCategoryFolders[c].name, kCategoryFolders[c].extension);
          AddChild(view->root_, categories[c]);
        }
        folder = MakeViewFolder(extension, extension);
        folder->properties->SetFileCount(1);
        AddChild(categories[c], folder);
        view->groups_.push_back(folder);
      }
      file(f, folder);
    } else if (type == kTypeCarvedUnset || type == kTypeOther) {
      // "Other Files" is made on the first file that goes to it, so it exists only when some file
      // needs it.
      if (!view->otherFiles_) {
        view->otherFiles_ = MakeViewFolder("Other Files", view_code::kOtherFiles);
        AddChild(view->root_, view->otherFiles_);
      }
      // n is raised before use, so indexes start at 1.
      n += 1;
      properties.SetInOtherFiles(1);
      properties.SetOtherFilesIndex(n);
      // Page n / 400 + 1: the first page holds 399 files, every later one 400.
      const std::uint32_t page = n / CCategoryView::kFilesPerPage + 1;
      // Files arrive in order, so each resize adds at most one null slot, which the next lines
      // fill.
      if (view->pages_.size() < page)
        view->pages_.resize(page, nullptr);
      CFileSystemNode*& folder = view->pages_[page - 1];
      if (!folder) {
        folder = MakeViewFolder(PageName(page), PageExtension(page));
        AddChild(view->otherFiles_, folder);
        view->groups_.push_back(folder);
      }
      folder->properties->SetFileCount(folder->properties->GetFileCount() + 1);
      file(f, folder);
    }
  });
  // Runs once every file is filed; Links() is called without an argument, so no search root is
  // passed.
  root->RefreshGroups(view->Links());
  return view;
}

// ----- search view -----

CSearchView::~CSearchView() {
  ReleaseTree(root_);
}

CFileSystemNode* CSearchView::Page(std::uint32_t n) const {
  return n >= 1 && n <= pages_.size() ? pages_[n - 1] : nullptr;
}

std::unique_ptr<CSearchView> BuildSearchView(CFileSystemNode* root, std::string_view text) {
  // Hits are numbered from 0 in walk order.
  std::uint32_t k = 0;
  WalkTree(root, [&](CFileNode* f) {
    if (!f->IsFile())
      return;
    // Every file's flag is cleared, so hits from an earlier search do not linger.
    f->properties->SetSearchHit(0);
    // A plain byte search: an empty text is found at position 0 of every name, so every file
    // becomes a hit.
    if (std::string_view(f->properties->GetName()).find(text) != std::string_view::npos) {
      f->properties->SetSearchHit(1);
      f->properties->SetSearchIndex(k++);
    }
  });
  // With no hits, no view is made, but the hit flags of all files are already cleared.
  if (k == 0)
    return nullptr;
  std::unique_ptr<CSearchView> view(new CSearchView);
  view->hits_ = k;
  view->root_ = MakeViewFolder("Found Files", view_code::kFoundFiles);
  // k / 200 + 1 pages: a multiple of 200 hits leaves an empty last page.
  const std::uint32_t pages = k / CSearchView::kHitsPerPage + 1;
  // All pages are made up front: 450 hits give 450 / 200 + 1 = 3 pages.
  for (std::uint32_t page = 1; page <= pages; ++page) {
    CFileSystemNode* folder = MakeViewFolder(PageName(page), PageExtension(page));
    AddChild(view->root_, folder);
    view->pages_.push_back(folder);
  }
  root->RefreshSearchPages(view->root_);
  return view;
}

// ----- user actions -----

void ClickTreeCheckBox(CFileSystemNode* root, ViewMode mode, CFileNode* node, const ViewLinks& views) {
  // A null root or node does nothing.
  if (!root || !node)
    return;
  switch (mode) {
    case kFolderViewMode:
      root->ToggleInFolderView(node, views);
      break;
    case kCategoryViewMode:
      // The node is toggled directly; search pages and folder states are refreshed afterwards
      // because the same files appear in those views.
      root->ToggleNode(node);
      root->RefreshSearchPages(views.searchRoot);
      root->RefreshFolderStates(root);
      break;
    case kSearchViewMode:
      // In the search view only folder nodes (the root and its pages) react to a tree click; a
      // file node is ignored.
      if (node->IsFileSystemNode())
        root->ToggleSearchFolder(static_cast<CFileSystemNode*>(node), views);
      break;
  }
}

void ClickListCheckBox(CFileSystemNode* root, ViewMode mode, CFileNode* file, const ViewLinks& views) {
  if (!root || !file)
    return;
  switch (mode) {
    case kFolderViewMode:
      root->ToggleInFolderView(file, views);
      break;
    case kCategoryViewMode:
      root->ToggleNode(file);
      root->RefreshSearchPages(views.searchRoot);
      root->RefreshFolderStates(root);
      break;
    case kSearchViewMode:
      root->ToggleInSearchView(file, views);
      break;
  }
}

void CheckAllShown(CFileSystemNode* root, ViewMode mode, std::span<CFileNode* const> listed, CheckState s,
                   const ViewLinks& views, CFileSystemNode* page) {
  if (!root)
    return;
  switch (mode) {
    // The folder view checks the listed files directly; the category view toggles them and then
    // refreshes the search pages, which show the same files.
    case kFolderViewMode:
      root->CheckListedFiles(listed, s, views);
      break;
    case kCategoryViewMode:
      root->ToggleListedFiles(listed, s, views);
      root->RefreshSearchPages(views.searchRoot);
      break;
    case kSearchViewMode:
      root->CheckSearchPageFiles(page, listed, s, views);
      break;
  }
}

}  // namespace korvex
