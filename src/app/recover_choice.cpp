// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/recover_choice.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "common/text.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "output/file_services.h"
#include "platform/sysfs_drives.h"
#include "storage/volume_entry.h"

namespace korvex {

namespace {

// The nearest folder at or above `path` that exists (the one a new output folder would be made on).
std::string NearestExisting(std::string path) {
  struct stat st {};
  // Each failing stat drops the last component: "/mnt/new/a" with only "/mnt" existing becomes
  // "/mnt/new", then "/mnt".
  while (!path.empty() && stat(path.c_str(), &st) != 0) {
    const std::size_t slash = path.find_last_of('/');
    // A name with no slash left becomes "." (the working folder), and "/x" becomes "/" rather than
    // an empty string.
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  return path.empty() ? "." : path;
}

// Extensions that name one kind of file; the first is what the type catalogue calls it.
constexpr std::string_view kExtensionAliases[][4] = {
    {"JPG", "JPEG", "JPE", "JFIF"},
    {"TIF", "TIFF"},
    {"HTML", "HTM"},
    {"MPG", "MPEG", "MPE"},
    {"MTS", "M2TS"},
    {"MID", "MIDI"},
    {"AIF", "AIFF"},
    {"MOV", "QT"},
};

}  // namespace

std::vector<std::string> ExtensionsOfFilter(const std::vector<std::string>& asked) {
  std::vector<std::string> extensions;
  // Each new entry is checked against every extension gathered so far, so an alias reached from
  // two asked entries appears once, at the place it was first reached.
  const auto add = [&](std::string_view upper) {
    std::string dotted(1, '.');  // appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string
    dotted += upper;
    if (std::find(extensions.begin(), extensions.end(), dotted) == extensions.end())
      extensions.push_back(std::move(dotted));
  };
  for (const std::string& e : asked) {
    // A leading dot is stripped only when more follows it, so ".jpeg" becomes "JPEG".
    const std::string upper = AsciiUpper(e.size() > 1 && e[0] == '.' ? e.substr(1) : e);
    add(upper);
    // Example: ".jpeg" adds ".JPEG", then finds the JPG group and adds ".JPG", ".JPE" and ".JFIF";
    // ".JPEG" is skipped the second time, giving ".JPEG", ".JPG", ".JPE", ".JFIF".
    for (const auto& group : kExtensionAliases) {
      if (std::find(std::begin(group), std::end(group), upper) == std::end(group))
        continue;
      for (const std::string_view alias : group) {
        // Groups shorter than the array's fixed width of four are padded with empty entries, and
        // these are skipped.
        if (!alias.empty())
          add(alias);
      }
    }
  }
  return extensions;
}

std::pair<std::uint32_t, std::uint64_t> CheckFilesByFilter(CFileSystemNode* root, const FileFilter& filter) {
  // Aliases are expanded once here rather than once per file.
  const std::vector<std::string> extensions = ExtensionsOfFilter(filter.extensions);
  auto has = [](const auto& list, const auto& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  WalkTree(root, [&](CFileNode* node) {
    if (!node->IsFile())
      return;
    const char* extension = node->properties->GetExtension();
    // All four tests must pass. An empty type list, an empty extension list or an unset flag lets
    // every file through that test. The file's extension is compared exactly, as given, against
    // the dotted upper-case list.
    const bool pass = (filter.types.empty() || has(filter.types, ClassifyExtension(extension))) &&
                      (extensions.empty() || has(extensions, std::string(extension ? extension : ""))) &&
                      (!filter.deletedOnly || (node->properties->GetState() & file_state::kDeleted)) &&
                      (!filter.skipDamaged || !node->properties->GetCondition().IsDamaged());
    // Every file is marked, so checks made before the call are replaced, not added to.
    node->properties->SetCheckState(pass ? kChecked : kUnchecked);
    if (pass) {
      files += 1;
      bytes += node->properties->GetSize();
    }
  });
  // Folder marks are derived only after all files have been set.
  root->RefreshFolderStates(root);
  return {files, bytes};
}

std::vector<std::string> ExtensionsBelow(CFileSystemNode* root) {
  std::set<std::string> found;
  if (root) {
    WalkTree(root, [&](CFileNode* node) {
      const char* extension = node->IsFile() ? node->properties->GetExtension() : nullptr;
      // Folders, and files without an extension, contribute nothing.
      if (extension && *extension)
        found.insert(AsciiUpper(std::string_view(extension).substr(extension[0] == '.' ? 1 : 0)));
    });
  }
  // An extension of just "." becomes empty once its dot is stripped and is removed here. The set
  // also sorts and deduplicates, so ".jpg" and "JPG" yield one "JPG".
  found.erase("");
  return {found.begin(), found.end()};
}

std::optional<std::vector<std::size_t>> ChoosePartitions(const CandidateList& listed,
                                                         const std::string& choice) {
  // The last listed entry is the raw partition. With three entries listed, numbers 1 and 2 are
  // valid and "raw" is index 2.
  const std::size_t partitions = listed.empty() ? 0 : listed.size() - 1;
  std::vector<std::size_t> chosen;
  // With only the raw entry listed, "all" gives an empty list rather than nothing.
  if (choice == "all") {
    for (std::size_t i = 0; i < partitions; ++i)
      chosen.push_back(i);
    return chosen;
  }
  if (choice == "raw")
    return partitions < listed.size() ? std::optional(std::vector<std::size_t>{partitions}) : std::nullopt;
  std::stringstream items(choice);
  // An empty choice gives an empty list. A trailing comma is accepted because getline simply stops
  // at the end, but an empty item at the start or between commas fails. A repeated number is kept
  // twice.
  for (std::string item; std::getline(items, item, ',');) {
    // Allowing at most four digits keeps stoul in range and rejects signs, spaces and any other
    // text.
    if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const std::size_t n = std::stoul(item);
    // Numbers are 1-based, so "0" fails, and so does any number past the last real partition.
    if (n < 1 || n > partitions)
      return std::nullopt;
    chosen.push_back(n - 1);
  }
  return chosen;
}

std::string OutputFolderRefusal(const std::string& folder, const std::string& source) {
  // The folder is judged by the nearest existing folder, so a folder not yet made is placed by the
  // one it would be made in.
  const FolderPlacement placement = PlaceOfFolder(NearestExisting(folder), source);
  if (placement.kind == FolderPlacement::kOnSource)
    return "the output folder " + folder + " lies on " + source +
           ", the device being recovered; writing there would overwrite the very data being recovered. "
           "Choose a folder on another drive.";
  // Writing is also refused when the disks cannot be told, not only when the folder is known to
  // lie on the source.
  if (placement.kind == FolderPlacement::kUnknown)
    return "cannot tell which disks hold the output folder " + folder + " (" + placement.reason +
           "), so it might lie on " + source +
           ", the device being recovered. Choose a folder on another drive.";
  return "";
}

std::string OutputFolderProblem(const std::string& folder) {
  const std::string existing = NearestExisting(folder);
  // The pid in the name keeps two running instances from probing with the same name.
  const std::string probe = JoinPath(existing, ".korvex-check-" + std::to_string(getpid()));
  int error = 0;
  struct stat st {};
  // A file standing where a folder is expected fails with ENOTDIR before any mkdir is tried.
  if (stat(existing.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    error = ENOTDIR;
  else if (mkdir(probe.c_str(), 0700) != 0)
    error = errno;
  else
    rmdir(probe.c_str());
  if (error == 0)
    return "";
  return "cannot create the output folder in " + folder + ": " + std::strerror(error);
}

std::string OutputSpaceProblem(const std::string& folder, std::uint64_t bytes) {
  struct statvfs fs {};
  // When statvfs fails, no space problem is reported.
  if (statvfs(NearestExisting(folder).c_str(), &fs) != 0)
    return "";
  // f_bavail counts the blocks an unprivileged user may fill, in units of f_frsize: 1,000 blocks
  // of 4,096 bytes give 4,096,000 bytes.
  const std::uint64_t free = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (bytes <= free)
    return "";
  return "the chosen files need " + SizeText(bytes) + " but " + DeviceOfFolder(folder) + " has " +
         SizeText(free) + " free";
}

std::string DeviceOfFolder(const std::string& folder) {
  const std::string existing = NearestExisting(folder);
  struct stat st {};
  if (stat(existing.c_str(), &st) != 0)
    return folder;
  // The folder's device number is matched against the number of each mount.
  const platform::DeviceNumber number{major(st.st_dev), minor(st.st_dev)};
  std::string source;
  // The last mount of the number is the one on top.
  for (const platform::MountEntry& mount : platform::ReadMountInfo("/proc/self/mountinfo")) {
    if (mount.number == number)
      source = mount.source;
  }
  // When no mount matches, or stat failed above, the folder's own text is returned.
  return source.empty() ? folder : source;
}

}  // namespace korvex
