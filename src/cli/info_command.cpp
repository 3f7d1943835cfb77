// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli info PATH`: the sector size, sector count and the volume found at sector 0.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/source_check.h"
#include "app/volume_probe.h"
#include "cli/commands.h"
#include "common/text.h"
#include "storage/volume.h"

namespace korvex::cli {

namespace {

struct InfoOptions {
  std::string path;
  std::uint32_t sectorSize = 512;
  bool json = false;
};

int RunInfo(const InfoOptions& options) {
  // A refused source is reported with the reason from SourceRefusal and status 1 before anything
  // is opened.
  const std::string refusal = SourceRefusal(options.path, options.sectorSize);
  if (!refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: cannot read %s: %s\n", options.path.c_str(), refusal.c_str());
    return 1;
  }
  // Cleared so that a failed open which sets no errno prints no leftover reason after the path.
  errno = 0;
  std::unique_ptr<CDevice> device = OpenDrivePath(options.path, options.sectorSize);
  if (!device) {
    std::fprintf(stderr, "korvex-cli: cannot open %s%s%s\n", options.path.c_str(), errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    return 1;
  }
  // Only sector 0 is probed, so a volume that starts anywhere else is reported as none.
  const std::optional<VolumeSummary> volume = ProbeVolume(*device, 0);

  if (options.json) {
    // nlohmann::json keeps object keys sorted, unlike the ordered_json of the other commands;
    // volume stays null when none was recognised.
    nlohmann::json out = {{"path", options.path},
                          {"sectorSize", device->GetBytesPerSector()},
                          {"sectors", device->GetSectorCount()},
                          {"volume", nullptr}};
    if (volume) {
      out["volume"] = {{"type", FileSystemShortName(volume->type)},
                       {"totalSectors", volume->totalSectors},
                       {"label", volume->label}};
    }
    // A path or label that is not UTF-8 is printed with replacement characters, not a crash.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
  }
  std::cout << "Path:           " << EscapeControls(options.path) << '\n'
            << "Sector size:    " << device->GetBytesPerSector() << '\n'
            << "Sectors:        " << device->GetSectorCount() << '\n';
  // Finding no volume is not a failure; the command still ends with status 0.
  if (!volume) {
    std::cout << "Volume:         none recognised at sector 0\n";
    return 0;
  }
  // An empty label prints as "(none)"; any other label has its control characters escaped.
  std::cout << "Volume type:    " << FileSystemShortName(volume->type) << '\n'
            << "Total sectors:  " << volume->totalSectors << '\n'
            << "Label:          " << (volume->label.empty() ? "(none)" : EscapeControls(volume->label))
            << '\n';
  return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* info =
      app.add_subcommand("info", "Show the sector size, sector count and the volume at sector 0");
  info->add_option("PATH", options->path, "Disk image or block device")->required();
  // Only 512 and 4096 pass the check; the value goes to both SourceRefusal and OpenDrivePath.
  info->add_option("--sector-size", options->sectorSize, "Sector size of an image file")
      ->check(CLI::IsMember({512u, 4096u}));
  info->add_flag("--json", options->json, "Print one JSON object");
  return {info, [options] { return RunInfo(*options); }};
}

}  // namespace korvex::cli
