// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of one FAT partition description: the directory tree from the root, deleted entries,
// lost directories rebuilt from the directory sectors the scan recorded, and orphaned directory
// fragments, handed back as "Normal Files" and "Unnormal Files".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "fat/directory_sector.h"
#include "fat/fragment_layout.h"
#include "scan/candidate_set.h"
#include "scan/search_controller.h"

namespace korvex {

class CFileNode;
class CFATFileAttribute;

// Whether a found file's first sector looks like its type (`extension` upper case, without a dot),
// reading it through `device` with the volume's data-area LBA and sectors per cluster. The output
// layer owns the check; the caller hands it in.
using ContentCheck = std::function<bool(IDevice& device, CFileNode* file, std::string_view extension,
                                        std::uint64_t dataLba, std::uint32_t sectorsPerCluster)>;

// Which candidate claimed a lost directory's head sector, so that another candidate's analysis leaves
// it alone and the same candidate's next analysis takes it again.
using ClaimedSectors = std::map<std::uint64_t, CCandidateSet::Key>;

struct FatAnalysisInput {
  IDevice* device = nullptr;
  iSearch* sink = nullptr;                               // progress and cancellation; may be null
  const CFATSearchedPartitionInfo* partition = nullptr;  // its LBAs and counts in the device's sectors
  std::uint32_t bytesPerSector = 512;                    // of the device: 512 or 4096
  std::span<const DirectoryRecord> records;              // sorted by LBA
  ClaimedSectors* claimed = nullptr;
  ContentCheck check;        // may be empty: probes and the acceptance then never pass
  FileContentCheck content;  // may be empty: files without a chain are then never checked whole
  TreeBuildRequest request;  // the mode, and the progress units after the scan's blocks it may use
};

// Limits that keep a crafted volume from growing the analysis without end.
namespace fat_limits {
constexpr std::uint32_t kMaxDirectoryEntries = 65536;  // per directory
constexpr std::uint32_t kMaxRunBytes = 65536;  // one read of a directory chain (when clusters are smaller)
constexpr std::size_t kMaxFolders = 1u << 20;  // directories followed in one analysis
constexpr std::uint32_t kProbeChecks = 32;     // files submitted to the acceptance check
}  // namespace fat_limits

// Runs the analysis. In probe mode only the root is parsed: the probe's outcome comes back and no
// tree. Otherwise the two folders, or nulls when nothing was found or when only lost folders were
// found and none of their files passes the content check.
TreeBuild AnalyseFatPartition(const FatAnalysisInput& input);

// Names a found entry exactly as its directory gives the name; only the extension that the views and
// the type code go by is held in upper case.
void NameEntry(CFATFileAttribute& properties, const std::string& name);

}  // namespace korvex
