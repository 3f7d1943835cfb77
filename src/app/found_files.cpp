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

// The description of the first catalogue type of each extension (upper case, without its dot).
std::map<std::string, std::string> TypeNamesByExtension() {
  // Builds the extension-to-description table in catalogue id order. Because emplace leaves an
  // existing key alone, an extension listed under several ids keeps the description of its lowest
  // id. Entries with an empty extension are skipped. Keys are upper-cased with AsciiUpper.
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

// Matching roots are moved into a new vector, in their original order. The roots left behind go
// away with the old vector when it is replaced. For kRaw the test is true == raw, so only raw
// roots stay; for kFileSystems it is false == raw, so only the others stay.
void SelectRoots(std::vector<ResultRoot>& roots, ResultSource from) {
  std::vector<ResultRoot> kept;
  for (ResultRoot& r : roots) {
    const bool raw = r.fileSystemType == kFsRaw;
    if (from == ResultSource::kAll || (from == ResultSource::kRaw) == raw)
      kept.push_back(std::move(r));
  }
  roots = std::move(kept);
}

// The range test counts every type numbered from kFsFat12 to kFsFat32 as FAT. Any type that is not
// FAT, exFAT or NTFS comes out as "raw".
const char* SourceName(std::uint32_t fileSystemType) {
  if (fileSystemType >= kFsFat12 && fileSystemType <= kFsFat32)
    return "fat";
  if (fileSystemType == kFsExFat)
    return "exfat";
  return fileSystemType == kFsNtfs ? "ntfs" : "raw";
}

std::uint64_t FirstDataSector(CFileNode* file) {
  std::uint64_t base = 0;
  std::uint32_t sectors = 0;
  if (!file || !file->properties || !file->GetVolumeGeometry(base, sectors))
    return 0;
  auto runs = file->properties->CreateDataRunList();
  // Takes the first run that is neither sparse nor at a negative start. A resident list gives the
  // start as it is. Otherwise it is scaled by the second geometry value and added to the base:
  // base 2048, 8 and start 100 give 2848. With no such run, or no run list at all, the result is
  // 0.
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
    CFileSystemNode* top = roots[i].tree;
    std::map<CFileNode*, std::string> folders;
    // The root's own name heads every path below it, so each root's files sit under a separate top
    // folder.
    folders[top] = SafeFileName(roots[i].name);
    WalkTree(top, [&](CFileNode* n) {
      if (n == top || !n->properties)
        return;
      // The path is looked up by parent, so the walk must reach a folder before anything inside
      // it. The top node and nodes without properties add nothing.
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
      // The first character, the dot, is dropped: ".jpg" becomes "jpg". A missing extension stays
      // empty.
      entry.extension = extension.empty() ? "" : extension.substr(1);
      // In a raw root a carved file's type is the name of the folder it is filed under. In other
      // roots the type comes from the catalogue table, and stays empty when the extension is not
      // in it.
      if (roots[i].fileSystemType == kFsRaw && n->parent && n->parent->properties) {
        entry.typeName = n->parent->properties->GetName();
      } else if (const auto known = typeNames.find(entry.extension); known != typeNames.end()) {
        entry.typeName = known->second;
      }
      entry.size = p.GetSize();
      entry.startSector = FirstDataSector(n);
      entry.deleted = deleted;
      entry.condition = p.GetCondition();
      entry.fileSystemType = roots[i].fileSystemType;
      entry.root = i;
      entry.node = n;
      files.push_back(std::move(entry));
    });
  }
  return files;
}

}  // namespace korvex
