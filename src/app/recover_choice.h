// SPDX-License-Identifier: GPL-3.0-or-later
// What a user chooses to save, shared by both front ends: the files that pass a filter of types,
// extensions and deleted state; the lost partitions named by number; and whether an output folder may
// be written at all while a given source is being recovered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/partition_info.h"

namespace korvex {

class CFileSystemNode;

struct FileFilter {
  std::vector<std::uint16_t> types;     // classifications of ClassifyExtension; empty for any
  std::vector<std::string> extensions;  // "JPG", ".jpg", in any case; empty for any
  bool deletedOnly = false;
  bool skipDamaged = false;  // leaves out the files known to be damaged
};

// The extensions (".JPG", upper case, dotted) that the extensions a user asked for stand for: each one
// (a leading dot and the case ignored) with the other names of its kind (jpeg, jpe and jpg; tif and
// tiff; htm and html; mpeg and mpg; ...).
std::vector<std::string> ExtensionsOfFilter(const std::vector<std::string>& asked);

// Checks the files below `root` that pass `filter` and unchecks the others, then derives the folders'
// states from their files. Returns the files and bytes checked.
std::pair<std::uint32_t, std::uint64_t> CheckFilesByFilter(CFileSystemNode* root, const FileFilter& filter);

// The extensions of the files below `root` ("JPG", upper case, without the dot), each once, in order;
// to tell a user whose filter matched nothing what there is.
std::vector<std::string> ExtensionsBelow(CFileSystemNode* root);

// The partitions `choice` names among those listed ("Partition1" … then "Raw Partition" last): numbers
// from 1 separated by commas, "all" (every partition but the raw one) or "raw". Nothing when one of
// them is not there.
std::optional<std::vector<std::size_t>> ChoosePartitions(const CandidateList& listed,
                                                         const std::string& choice);

// Why recovered files may not be written below `folder` (made or not yet) while `source` (a device or
// an image) is recovered: the folder lies on the source's disks, or its disks cannot be told. Empty
// when it may.
std::string OutputFolderRefusal(const std::string& folder, const std::string& source);

// Why recovered files cannot be saved below `folder`: the folder, or the nearest folder above it that
// exists, takes no new folder; the system's reason is given ("Read-only file system"). Empty when it
// does. Tried by making and removing a folder there, so that it can be asked before a long scan.
std::string OutputFolderProblem(const std::string& folder);

// Why `bytes` of chosen files will not fit below `folder`: the free space of its file system (what
// an unprivileged user may fill) is smaller; both figures are given. Empty when they fit or the free
// space cannot be asked.
std::string OutputSpaceProblem(const std::string& folder, std::uint64_t bytes);

// The device that holds `folder` as the system names it ("/dev/sdc1", "tmpfs"): the source of the
// mount it lies on, else the folder itself.
std::string DeviceOfFolder(const std::string& folder);

}  // namespace korvex
