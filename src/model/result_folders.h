// SPDX-License-Identifier: GPL-3.0-or-later
// The two result folders every file-system analysis files a volume's files under ("Normal Files" and
// "Unnormal Files"), and the steps each analysis takes on them before it hands them over: dropping the
// folders left empty, and judging a volume of lost folders only by the content of some of its files.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace korvex {

class CFileNode;
class CFileSystemNode;
class IDevice;

// A found file's content checked against what its extension (without the dot) promises, read through
// `device` from the volume's base and run unit.
using FoundFileCheck = std::function<bool(IDevice& device, CFileNode* file, std::string_view extension,
                                          std::uint64_t volumeBase, std::uint32_t sectorsPerCluster)>;

// A result folder of a volume: a CFileSystemNode with synthetic folder properties named `name`, NTFS
// ones for kFsNtfs and FAT ones (clusters 1 and 1) for every other code, placed at the volume's base and
// run unit. The caller owns it; ReleaseTree releases it.
CFileSystemNode* MakeResultFolder(std::string_view name, std::uint32_t fileSystemCode,
                                  std::uint64_t volumeBase, std::uint32_t sectorsPerCluster);

// Unlinks and releases every folder below `top` that is left without children, subfolders before their
// parents, so that chains of empty folders go whole. `top` itself stays.
void RemoveEmptyFolders(CFileNode* top);

// Where the files offered to the acceptance check are read from, and how many may be offered.
struct AcceptanceCheck {
  const FoundFileCheck* check = nullptr;  // null or empty: nothing is offered
  IDevice* device = nullptr;
  std::uint64_t volumeBase = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t limit = 0;
};

// Offers the files below `top` with a probed catalogue extension that `eligible` admits (every one
// when it is empty) to the check, up to its limit, in tree order; true as soon as one passes. When no
// file could be offered the answer is `whenNoneOffered`.
bool PassesAcceptance(CFileNode* top, const AcceptanceCheck& acceptance,
                      const std::function<bool(const CFileNode&)>& eligible, bool whenNoneOffered);

}  // namespace korvex
