// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/found_files.h"

#include <map>

#include "common/text.h"
#include "model/data_run_list.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "output/file_services.h"
#include "storage/volume.h"

namespace korvex {

namespace {

constexpr std::uint32_t kRawType = 8;

// The description of the first catalogue type of each extension (upper case, without its dot).
std::map<std::string, std::string> TypeNamesByExtension() {
  const FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
  std::map<std::string, std::string> names;
  for (std::uint32_t id = 0; id < FileTypeCatalogue::kEntryCount; ++id) {
    const std::string_view extension = catalogue.GetExtension(id);
    if (!extension.empty())
      names.emplace(AsciiUpper(extension), std::string(catalogue.GetDescription(id)));
  }
  return names;
}

}  // namespace

void SelectRoots(std::vector<ResultRoot>& roots, ResultSource from) {
  std::vector<ResultRoot> kept;
  for (ResultRoot& r : roots) {
    const bool raw = r.fileSystemType == kRawType;
    if (from == ResultSource::kAll || (from == ResultSource::kRaw) == raw)
      kept.push_back(r);
    else
      ReleaseTree(r.root);
  }
  roots = std::move(kept);
}

const char* SourceName(std::uint32_t fileSystemType) {
  if (fileSystemType >= 1 && fileSystemType <= 3)
    return "fat";
  if (fileSystemType == kFsExFat)
    return "exfat";
  return fileSystemType == 4 ? "ntfs" : "raw";
}

std::uint64_t FirstDataSector(CFileNode* file) {
  std::uint64_t base = 0;
  std::uint32_t sectors = 0;
  if (!file || !file->properties || !file->GetVolumeGeometry(base, sectors))
    return 0;
  auto runs = file->properties->CreateDataRunList();
  for (const DataRun* run = runs ? runs->First() : nullptr; run; run = runs->Next()) {
    if (!run->IsSparse() && run->start >= 0)
      return runs->IsResident() ? static_cast<std::uint64_t>(run->start)
                                : base + static_cast<std::uint64_t>(run->start) * sectors;
  }
  return 0;
}

std::vector<FoundFileEntry> ListFoundFiles(const std::vector<ResultRoot>& roots, bool deletedOnly) {
  std::vector<FoundFileEntry> files;
  const std::map<std::string, std::string> typeNames = TypeNamesByExtension();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    CFileSystemNode* top = roots[i].root;
    std::map<CFileNode*, std::string> folders;
    folders[top] = SafeFileName(roots[i].name);
    WalkTree(top, [&](CFileNode* n) {
      if (n == top || !n->properties)
        return;
      const std::string& parent = folders[n->parent];
      if (n->IsFolder()) {
        folders[n] = parent + "/" + SafeFileName(n->properties->GetName());
        return;
      }
      const IFileProperties& p = *n->properties;
      const bool deleted = (p.GetState() & file_state::kDeleted) != 0;
      if (deletedOnly && !deleted)
        return;
      const std::string extension = p.GetExtension() ? p.GetExtension() : "";
      FoundFileEntry entry;
      entry.folder = parent;
      entry.name = p.GetName();
      entry.extension = extension.empty() ? "" : extension.substr(1);
      if (roots[i].fileSystemType == kRawType && n->parent && n->parent->properties) {
        entry.typeName = n->parent->properties->GetName();
      } else if (const auto known = typeNames.find(entry.extension); known != typeNames.end()) {
        entry.typeName = known->second;
      }
      entry.size = p.GetSize();
      entry.startSector = FirstDataSector(n);
      entry.deleted = deleted;
      entry.fileSystemType = roots[i].fileSystemType;
      entry.root = i;
      entry.node = n;
      files.push_back(std::move(entry));
    });
  }
  return files;
}

CFileSystemNode* HoldRoots(std::vector<ResultRoot>& roots) {
  auto* holder = new CFileSystemNode();
  auto folder = CFATFileAttribute::MakeSyntheticFolder("", file_state::kFatSynthetic);
  holder->properties = folder.release();
  // Each child goes in front: add the last first, so that they keep their order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    AddChild(holder, it->root);
  roots.clear();
  return holder;
}

}  // namespace korvex
