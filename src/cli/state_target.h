// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery states on the command line: where `--save-state` writes (the given file, or the next free
// tsN.rs of the application folder), and opening a saved state: the drive it names listed, the state
// loaded into a fresh scan once that drive is found.
#pragma once

#include <optional>
#include <string>

#include "app/recover_session.h"

namespace korvex::cli {

// The file a save goes to: `requested` when not empty, else a newly reserved tsN.rs of the application
// folder. Nothing (with the message printed) when no name can be had.
std::optional<std::string> StateFileFor(const std::string& requested);

// Saves the session's scan and found tree; prints where to, or why it failed. `reserved` tells that the
// file is an empty reservation of ours, removed when the save fails. Returns the exit status part: 0 or 1.
int SaveStateOf(const std::string& path, bool reserved, CRecoverSession& session,
                const std::string& targetPath, bool quiet);

// StateFileFor(requested), then SaveStateOf it. The exit status part: 0 or 1.
int SaveStateTo(const std::string& requested, CRecoverSession& session, const std::string& targetPath,
                bool quiet);

struct OpenedState {
  LoadedScanState loaded;  // its tree is the session's
  std::string targetPath;  // the image or device the state was made of (or the one given instead)
  int status = 0;          // 0, or the exit status with the message printed
};

// Lists the drive the state names (`target` when given, else the path saved in the state) and loads
// the state into `session`.
OpenedState OpenState(const std::string& statePath, const std::string& target, CRecoverSession& session);

}  // namespace korvex::cli
