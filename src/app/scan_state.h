// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping a lost-file scan as a recovery state and taking it up again, for both front ends: the
// description and sections a scan's state carries, loading one back into a fresh scan's controllers
// and carved-file list once its drive is found among those present, and what a resume needs.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "app/lost_file_scan.h"
#include "state/state_sections.h"

namespace korvex {

class CFileSystemNode;
class ICallback;

// "Resume fail, please check the device which you want to recover."
extern const char* const kResumeFailMessage;

// The header text of a state of `target`: the mode text, the local time and "<image>: <target>".
std::string ScanStateDescription(const ScanTarget& target, const std::string& targetPath,
                                 const std::tm& local);

// Saves `scan` of `target` to `path` (atomically): the target and its geometry with the scan's position,
// the controllers, candidates and carved files, and `tree` when given. 0 or the stream's error code.
// `progress`, when given, is ticked while the tree is written; a tick that throws ends the save.
std::uint32_t SaveScanState(const std::string& path, CLostFileScan& scan, const ScanTarget& target,
                            CFileSystemNode* tree, const std::string& targetPath,
                            ICallback* progress = nullptr);

struct LoadedScanState {
  std::uint32_t error = 0;
  ScanTarget target;  // the saved target among the drives present now
  ScanGeometry geometry;
  std::string description;
  TreePtr tree;
};

// Reads the state at `path` into `scan` (its controllers, candidates and carved-file list). The drives
// (and their volumes) must be listed; the saved drive must be among them exactly once, with the same
// sector size and sector count. The scan's machine takes up the saved position. `progress` sees the
// reading.
LoadedScanState LoadScanState(const std::string& path, CLostFileScan& scan, ICallback* progress = nullptr);

// The geometry section of a state without checking any drive (to learn which image it was made of);
// nothing when the file or the section cannot be read.
std::optional<ScanGeometry> PeekScanGeometry(const std::string& path);

// A line for the user about a failed save or load.
std::string StateErrorText(std::uint32_t error);

}  // namespace korvex
