// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of one exFAT volume: the directory tree from the root cluster with live and deleted entry
// sets, and the directory clusters the scan recorded that no walk reached, handed back as "Normal Files"
// and "Unnormal Files" like the FAT analysis.
//
// A found file's runs count units of at most 128 device sectors from cluster 2 (the cluster when it is
// no larger), so that the unit fits the byte the FAT file records keep for it.
#pragma once

#include <cstdint>
#include <span>

#include "fat/fat_analysis.h"
#include "fat/fragment_layout.h"
#include "scan/partition_info.h"
#include "scan/search_controller.h"

namespace korvex {

struct ExFatAnalysisInput {
  IDevice* device = nullptr;
  iSearch* sink = nullptr;  // progress and cancellation; may be null
  const CExFatSearchedPartitionInfo* partition = nullptr;
  std::span<const std::uint64_t> directorySectors;  // LBAs of recorded directory sectors, sorted
  std::uint32_t bytesPerSector = 512;               // of the device
  // Chooses between the layouts of a deleted chained file whose chain may be stale; may be empty.
  FileContentCheck content;
  TreeBuildRequest request;  // the mode, and the progress units after the scan's blocks it may use
};

namespace exfat_limits {
constexpr std::uint64_t kMaxDirectoryBytes = 64u << 20;  // one directory read (the format allows 256 MiB)
constexpr std::size_t kMaxFolders = 1u << 20;            // directories followed in one analysis
constexpr std::uint32_t kMaxUnitSectors = 128;           // the largest run unit
}  // namespace exfat_limits

// Runs the analysis. In probe mode only the root is parsed and no tree comes back: the outcome tells
// whether it holds the allocation-bitmap entry of a real root (rootHasDirectories) and counts the
// files it lists. Otherwise the two folders, or nulls when nothing was found.
TreeBuild AnalyseExFatPartition(const ExFatAnalysisInput& input);

}  // namespace korvex
