// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/result_folders.h"

#include <memory>
#include <vector>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "model/ntfs_file_properties.h"
#include "storage/volume.h"

namespace korvex {

CFileSystemNode* MakeResultFolder(std::string_view name, std::uint32_t fileSystemCode,
                                  std::uint64_t volumeBase, std::uint32_t sectorsPerCluster) {
  auto node = std::make_unique<CFileSystemNode>();
  node->volumeBase = volumeBase;
  node->sectorsPerCluster = sectorsPerCluster;
  node->fileSystemCode = fileSystemCode;
  // Only kFsNtfs gets NTFS properties; every other code gets FAT ones.
  if (fileSystemCode == kFsNtfs) {
    auto properties = std::make_unique<CNTFSFileProperties>();
    properties->AssignNameAndExtension(name, "");
    properties->SetState(file_state::kSynthetic);
    properties->SetAttributes(file_attr::kDirectory);
    properties->SetVolumeGeometry(volumeBase, static_cast<std::uint8_t>(sectorsPerCluster));
    // The node takes the raw properties pointer.
    node->properties = properties.release();
  } else {
    auto properties = CFATFileAttribute::MakeSyntheticFolder(name, file_state::kFatSynthetic);
    properties->SetClusters(1, 1);
    properties->SetVolumeGeometry(volumeBase, static_cast<std::uint8_t>(sectorsPerCluster));
    node->properties = properties.release();
  }
  // Ownership of the node passes to the caller.
  return node.release();
}

void RemoveEmptyFolders(CFileNode* top) {
  std::vector<CFileNode*> folders;
  WalkTree(
      top, [](CFileNode*) {},
      [&](CFileNode* n) {
        // Collected in the second callback, after a node's children, with `top` left out.
        if (n != top && n->IsFolder())
          folders.push_back(n);
      });
  // Post-order: a folder is looked at after its subfolders, so chains of empty folders go whole.
  for (CFileNode* f : folders) {
    // Folders removed earlier in the list can leave their parents childless here. Each folder is
    // unlinked from its parent before its tree is released.
    if (!f->firstChild && f->parent) {
      RemoveChild(f->parent, f);
      ReleaseTree(f);
    }
  }
}

bool PassesAcceptance(CFileNode* top, const AcceptanceCheck& acceptance,
                      const std::function<bool(const CFileNode&)>& eligible, bool whenNoneOffered) {
  // With no function, an empty one, or no device, nothing can be offered.
  if (!acceptance.check || !*acceptance.check || !acceptance.device)
    return whenNoneOffered;
  std::uint32_t offered = 0;
  bool passed = false;
  WalkTree(top, [&](CFileNode* n) {
    // Once one file passes or the limit is reached, the rest of the walk offers nothing. A limit
    // of 0 offers no file at all.
    if (passed || offered >= acceptance.limit || !n->IsFile())
      return;
    const char* text = n->properties->GetExtension();
    const std::string_view extension = text ? text : "";
    if (!IsProbedExtension(extension) || (eligible && !eligible(*n)))
      return;
    ++offered;
    // The extension is passed without its dot, so ".jpg" gives "jpg".
    passed = (*acceptance.check)(*acceptance.device, n, extension.substr(1), acceptance.volumeBase,
                                 acceptance.sectorsPerCluster);
  });
  // If files were offered and none passed, the result is false even when whenNoneOffered is true.
  return passed || (offered == 0 && whenNoneOffered);
}

}  // namespace korvex
