// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery states on the command line: where `--save-state` writes (the given file, or the next free
// tsN.rs of the application folder), and opening a saved state: the drive it names listed, the state
// loaded into a fresh scan once that drive is found.
#pragma once

#include <optional>
#include <string>

#include "app/scan_state.h"

namespace korvex::cli {

// The file a save goes to: `requested` when not empty, else a newly reserved tsN.rs of the application
// folder. Nothing (with the message printed) when no name can be had.
std::optional<std::string> StateFileFor(const std::string& requested);

// Saves the scan; prints where to, or why it failed. `reserved` tells that the file is an empty
// reservation of ours, removed when the save fails. Returns the exit status part: 0 or 1.
int SaveStateOf(const std::string& path, bool reserved, CLostFileScan& scan, const ScanTarget& target,
                CFileSystemNode* tree, const std::string& targetPath, bool quiet);

struct OpenedState {
  LoadedScanState loaded;
  std::string targetPath;  // the image or device the state was made of (or the one given instead)
  int status = 0;          // 0, or the exit status with the message printed
};

// Lists the drive the state names (`target` when given, else the path saved in the state) and loads
// the state into `scan`.
OpenedState OpenState(const std::string& statePath, const std::string& target, CLostFileScan& scan);

}  // namespace korvex::cli
