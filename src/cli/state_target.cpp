// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and opening recovery states for the scan and recover commands.
#include "cli/state_target.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/source_check.h"
#include "app/volume_probe.h"
#include "platform/app_folder.h"
#include "platform/drive_table.h"
#include "state/state_files.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex::cli {

// An explicit name is returned as given, unchecked. Otherwise a file name is reserved in the
// application folder. When there is no application folder, or no name can be reserved, the result
// is nullopt and the message is printed.
std::optional<std::string> StateFileFor(const std::string& requested) {
  if (!requested.empty())
    return requested;
  const std::string folder = platform::ApplicationFolder();
  auto reserved = folder.empty() ? std::nullopt : ReserveStateFileName(folder);
  if (!reserved)
    std::fprintf(stderr, "korvex-cli: no free recovery-state name in the application folder %s\n",
                 folder.c_str());
  return reserved;
}

int SaveStateOf(const std::string& path, bool reserved, CRecoverSession& session,
                const std::string& targetPath, bool quiet) {
  // The state names its image by an absolute path, so it can be loaded from any folder.
  std::error_code ignored;
  // When absolute fails, its error goes to `ignored` and it returns an empty path, so the state
  // falls back to the path as given.
  const std::string absolute = std::filesystem::absolute(targetPath, ignored).string();
  const std::uint32_t error = session.SaveState(path, absolute.empty() ? targetPath : absolute, true);
  if (error != 0) {
    // Only a file reserved by StateFileFor is removed on failure. A file the user named is left as
    // it is.
    if (reserved)
      ::unlink(path.c_str());
    std::fprintf(stderr, "korvex-cli: the recovery state could not be saved to %s: %s\n", path.c_str(),
                 StateErrorText(error).c_str());
    return 1;
  }
  if (!quiet)
    std::fprintf(stderr, "Recovery state saved to %s\n", path.c_str());
  return 0;
}

int SaveStateTo(const std::string& requested, CRecoverSession& session, const std::string& targetPath,
                bool quiet) {
  const auto path = StateFileFor(requested);
  // `reserved` equals requested.empty() because StateFileFor reserves a name only in that case.
  return path ? SaveStateOf(*path, requested.empty(), session, targetPath, quiet) : 1;
}

OpenedState OpenState(const std::string& statePath, const std::string& target, CRecoverSession& session) {
  OpenedState opened;
  // The state's geometry is read before anything is set up, because it supplies both the sector
  // size and the saved target path used below.
  const std::optional<ScanGeometry> geometry = PeekScanGeometry(statePath);
  if (!geometry) {
    std::fprintf(stderr, "korvex-cli: %s is not a recovery state that can be loaded\n", statePath.c_str());
    opened.status = 1;
    return opened;
  }
  opened.targetPath = target.empty() ? geometry->targetPath : target;
  const std::string refusal = SourceRefusal(opened.targetPath, geometry->bytesPerSector);
  if (!refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: cannot read %s: %s\n", opened.targetPath.c_str(), refusal.c_str());
    opened.status = 1;
    return opened;
  }
  // The drive table is rebuilt from this one image, and its drives and volumes are listed before
  // session.Load, so that the state is loaded with that drive already listed. On a load error,
  // `loaded` is still returned with status 1.
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.AddImage(opened.targetPath, geometry->bytesPerSector);
  ListDrives();
  ListAllVolumes(VolumeAnalysers());
  opened.loaded = session.Load(statePath);
  if (opened.loaded.error != 0) {
    std::fprintf(stderr, "korvex-cli: %s (%s, state %s)\n", StateErrorText(opened.loaded.error).c_str(),
                 opened.targetPath.c_str(), statePath.c_str());
    opened.status = 1;
  }
  return opened;
}

}  // namespace korvex::cli
