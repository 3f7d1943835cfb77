// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/raw_tree_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "model/raw_file_properties.h"
#include "scan/scan_options.h"
#include "scan/search_sink.h"
#include "storage/volume.h"

namespace korvex {

namespace {

std::string Range(std::uint32_t first, std::uint32_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

// The node takes over the released properties pointer.
CFileNode* NewNode(std::unique_ptr<CRAWFileProperties> properties) {
  auto* node = new CFileNode;
  node->properties = properties.release();
  return node;
}

}  // namespace

TreePtr RawTreeBuilder::Build(const RawFileList& list, iSearch* sink, SectorRange range) {
  const ScanOptions& options = ScanOptions::Instance();
  if (!options.rawResultsEnabled)
    return nullptr;
  const FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();

  TreePtr root(new CFileSystemNode);
  root->properties = CRAWFileProperties::MakeFolder("All RAW Files").release();
  root->SetVolumeGeometry(0, 0, 1);
  root->SetFileSystemCode(kFsRaw);

  // Catalogue ids outside the table are ignored; from the first script id on, a type is shown only
  // when the catalogue has an extension for it, whatever the enabled list says.
  std::vector<bool> enabled(FileTypeCatalogue::kEntryCount, false);
  for (std::int32_t id : options.enabledTypes) {
    if (id >= 0 && static_cast<std::size_t>(id) < enabled.size())
      enabled[static_cast<std::size_t>(id)] = true;
  }
  // The types of the user's signature scripts are shown too, once a script has named them.
  for (std::uint32_t id = FileTypeCatalogue::kFirstScriptId; id < enabled.size(); ++id)
    enabled[id] = !catalogue.GetExtension(id).empty();
  std::vector<std::uint32_t> counts(FileTypeCatalogue::kEntryCount, 0);
  std::vector<CFileNode*> typeFolders(FileTypeCatalogue::kEntryCount, nullptr);
  std::vector<CFileNode*> newestGroup(FileTypeCatalogue::kEntryCount, nullptr);

  for (const CRawFileInfo& info : list.InOrder()) {
    // Stepped before the filter, so finds that are left out count toward progress too.
    if (sink)
      sink->Step(1);
    const std::uint32_t t = info.type;
    if (t >= enabled.size() || !enabled[t] || info.size == 0 || info.listedCopy ||
        !range.Includes(info.startSector))
      continue;
    const std::string description(catalogue.GetDescription(t));
    const std::string extension(catalogue.GetExtension(t));
    const std::string folderName = description.empty() ? extension : description;
    if (!typeFolders[t]) {
      typeFolders[t] = NewNode(CRAWFileProperties::MakeFolder(folderName));
      AddChild(root.get(), typeFolders[t]);
    }
    // c numbers the shown files of a type from 1: the seventh gives File007.JPG for extension JPG;
    // past 999 the name simply grows, as File1000.
    const std::uint32_t c = ++counts[t];
    char name[64];
    std::snprintf(name, sizeof name, "File%03u.%s", c, extension.c_str());
    CFileNode* file = NewNode(CRAWFileProperties::MakeFile(name, info.startSector, info.size, extension,
                                                           info.firstPieceBytes, info.secondPieceSector));
    file->properties->SetCondition(info.condition);

    // With groups of 300, c = 301 gives (300 % 300) == 0 and opens 301-600; c = 601 opens 601-900;
    // files 1 to 300 never open one.
    if (c > kGroupSize && (c - 1) % kGroupSize == 0) {
      // File 300·m + 1 opens the group folder 300·m + 1 … 300·m + 300.
      newestGroup[t] = NewNode(CRAWFileProperties::MakeFolder(Range(c, c + kGroupSize - 1)));
      AddChild(typeFolders[t], newestGroup[t]);
    }
    AddChild(c <= kGroupSize ? typeFolders[t] : newestGroup[t], file);

    // Reached only once per type: afterwards the first group holds files 1-300 and later groups
    // sit beside it under the fresh type folder, so a type with exactly 300 files also shows one
    // group.
    if (c == kGroupSize) {
      // The first 300 become the group 1-300 under a new folder of the type's name.
      CFileNode* firstGroup = typeFolders[t];
      static_cast<CRAWFileProperties*>(firstGroup->properties)->Rename(Range(1, kGroupSize));
      RemoveChild(root.get(), firstGroup);
      typeFolders[t] = NewNode(CRAWFileProperties::MakeFolder(folderName));
      AddChild(root.get(), typeFolders[t]);
      AddChild(typeFolders[t], firstGroup);
    }
  }
  // The newest group of each split type ends at its last file.
  for (std::size_t t = 0; t < counts.size(); ++t) {
    const std::uint32_t c = counts[t];
    // Groups are opened named for a full 300; c = 650 renames the newest from 601-900 to (649 /
    // 300) · 300 + 1 = 601, giving 601-650.
    if (c > kGroupSize && newestGroup[t]) {
      static_cast<CRAWFileProperties*>(newestGroup[t]->properties)
          ->Rename(Range((c - 1) / kGroupSize * kGroupSize + 1, c));
    }
  }
  // Reports the build done as a whole.
  if (sink)
    sink->Progress(0, 1);
  return root;
}

}  // namespace korvex
