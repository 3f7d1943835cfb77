// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of one NTFS partition description without trusting its metadata: the FILE records at
// the places the scan saw them, each base record a found file with its name, times, attributes and data
// runs (extension records of its attribute list included), the tree rebuilt from the parent references
// ("Normal Files" under the root, "Unnormal Files" for what does not reach it).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ntfs/ntfs_traces.h"
#include "scan/search_controller.h"

namespace korvex {

class CFileNode;

// Whether a found file's first sector looks like its type (`extension` upper case, no dot), read
// through `device` from the volume's start and sectors per cluster. The output layer owns the check.
using NtfsContentCheck = std::function<bool(IDevice& device, CFileNode* file, std::string_view extension,
                                            std::uint64_t volumeBase, std::uint32_t sectorsPerCluster)>;

namespace ntfs_limits {
constexpr std::uint32_t kPieceSectors = 128;               // one read of recorded places
constexpr std::size_t kMaxAttributeList = 1u << 20;        // bytes of a non-resident attribute list
constexpr std::size_t kMaxExtensions = 256;                // extension records of one file
constexpr std::uint32_t kFilesPerFolder = 300;             // files per "$Folder%d"
constexpr std::size_t kStreamsPerFile = 64;                // named data streams listed of one file
constexpr std::uint32_t kProbeFiles = 300;                 // files a probe counts
constexpr std::uint32_t kAcceptanceChecks = 16;            // files submitted to the final check
constexpr std::size_t kMaxRecords = std::size_t{1} << 26;  // found records of one analysis
}  // namespace ntfs_limits

struct NtfsAnalysisInput {
  IDevice* device = nullptr;
  iSearch* sink = nullptr;  // progress; may be null
  const CSearchedNTFSPartitionInfo* partition = nullptr;
  const NtfsTraces* traces = nullptr;
  std::uint32_t bytesPerSector = 512;
  NtfsContentCheck check;    // may be empty: probes and the acceptance are then not judged
  TreeBuildRequest request;  // the mode, and the progress units after the scan's blocks it may use
};

// Runs the analysis. In probe mode the probe's outcome comes back and no tree.
TreeBuild AnalyseNtfsPartition(const NtfsAnalysisInput& input);

}  // namespace korvex
