// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the target of a lost-file scan for the scan and recover commands.
#include "cli/scan_target.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/source_check.h"
#include "app/volume_probe.h"
#include "common/text.h"
#include "platform/drive_table.h"
#include "storage/drive_list.h"

namespace korvex::cli {

CLI::Option* AddTargetOptions(CLI::App& command, TargetChoice& choice) {
  command.add_option("--sector-size", choice.sectorSize, "Sector size of an image file")
      ->check(CLI::IsMember({512u, 4096u}));
  auto* volume = command.add_option(
      "--volume", choice.volume,
      "Scan the N-th volume of the target, counted from 1 as korvex-cli drives lists them");
  command
      .add_option("--gap", choice.gap,
                  "Scan the unallocated gap N, (UnallocatedN) under its drive in korvex-cli drives")
      ->excludes(volume);
  return volume;
}

OpenedTarget OpenScanTarget(const TargetChoice& choice) {
  OpenedTarget opened;
  const std::string refusal = SourceRefusal(choice.target, choice.sectorSize);
  if (!refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: cannot scan %s: %s\n", choice.target.c_str(), refusal.c_str());
    opened.status = 1;
    return opened;
  }
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  const int number = table.AddImage(choice.target, choice.sectorSize);
  std::vector<DriveOpenFailure> failures;
  ListDrives(&failures);
  opened.drive = FindDrive(number);
  if (!opened.drive) {
    const int error = failures.empty() ? 0 : failures.front().error;
    std::fprintf(stderr, "korvex-cli: cannot open %s%s%s\n", choice.target.c_str(), error ? ": " : "",
                 error ? std::strerror(error) : "");
    opened.status = 1;
    return opened;
  }
  ListAllVolumes(VolumeAnalysers());

  const DriveTargets targets = TargetsOfDrive(*opened.drive);
  opened.target = ChooseTarget(targets, choice.volume, choice.gap);
  if (!opened.target) {
    std::fprintf(stderr, "korvex-cli: %s has no %s %zu (it has %s and %s; see korvex-cli drives)\n",
                 choice.target.c_str(), choice.gap ? "gap" : "volume",
                 choice.gap ? *choice.gap : *choice.volume, CountOf(targets.volumes.size(), "volume").c_str(),
                 CountOf(targets.gaps.size(), "gap").c_str());
    opened.status = 2;
  }
  return opened;
}

}  // namespace korvex::cli
