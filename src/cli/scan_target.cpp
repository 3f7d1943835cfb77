// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the target of a lost-file scan for the scan and recover commands.
#include "cli/scan_target.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/source_check.h"
#include "app/volume_probe.h"
#include "common/text.h"
#include "platform/drive_table.h"
#include "storage/drive_list.h"
#include "storage/mapped_device.h"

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
  command.add_option("--map", choice.map, kMapOptionHelp);
  return volume;
}

namespace {

// Reads the target through its rescue map, when it has one; false (with the message printed) when a map
// asked for cannot be read. The device made lives as long as the drive list it reads from: the process.
bool ApplyMap(const TargetChoice& choice, ScanTarget& target) {
  static std::vector<std::unique_ptr<CMappedDevice>> mapped;
  struct stat st {};
  const bool asked = !choice.map.empty();
  const std::string path = asked ? choice.map : choice.target + ".map";
  if (!asked && ::stat(path.c_str(), &st) != 0)
    return true;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string why = "cannot be read";
  const std::optional<Mapfile> map = file ? Mapfile::Parse(text.str(), &why) : std::nullopt;
  if (!map) {
    std::fprintf(stderr, "korvex-cli: %s map %s: %s\n", asked ? "cannot use the" : "ignoring the",
                 path.c_str(), why.c_str());
    return !asked;
  }
  // A volume's reads start at its first sector of the image; a gap's and the drive's at sector 0.
  const auto* volume = dynamic_cast<const CBasicDevice*>(target.device);
  mapped.push_back(
      std::make_unique<CMappedDevice>(target.device, *map, volume ? volume->GetStartSector() : 0));
  target.device = mapped.back().get();
  return true;
}

}  // namespace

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
  } else if (!ApplyMap(choice, *opened.target)) {
    opened.status = 1;
  }
  return opened;
}

}  // namespace korvex::cli
