// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli partitions TARGET`: the search for lost partitions over a whole drive (or one part of a
// large one): every partition whose traces pass the probe, with where it lies and what it holds, then
// the "Raw Partition" of the whole range. A volume whose files are not analysed (ext2/3/4) is listed with
// its place, size and label, and the command that mounts it read-only.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/lost_file_scan.h"
#include "app/partition_listing.h"
#include "app/result_building.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/scan_target.h"
#include "cli/terminal_progress.h"
#include "common/text.h"
#include "scan/partition_info.h"
#include "storage/volume.h"
#include "storage/volume_entry.h"
#include "storage/volume_list.h"

namespace korvex::cli {

namespace {

struct PartitionsOptionsCli {
  std::string target;
  std::uint32_t sectorSize = 512;
  std::optional<std::size_t> part;
  bool json = false;
};

int RunPartitions(const PartitionsOptionsCli& options) {
  CatchInterrupts();
  const OpenedTarget opened =
      OpenScanTarget({options.target, options.sectorSize, std::nullopt, std::nullopt, {}});
  if (!opened.drive)
    return opened.status;
  CDevice* drive = opened.drive;
  ScanTarget target;
  target.description = "the whole drive";
  target.device = drive;
  if (options.part) {
    const std::vector<DrivePart> parts = ListDriveParts(drive->GetSectorCount(), drive->GetBytesPerSector());
    // The part number is 1-based: with three parts, `--part 0` and `--part 4` end with status 2
    // before anything is scanned, and `--part 2` picks `parts[1]`.
    if (*options.part < 1 || *options.part > parts.size()) {
      std::fprintf(stderr, "korvex-cli: %s has %zu parts; it is searched whole\n", options.target.c_str(),
                   parts.size());
      return 2;
    }
    const DrivePart& p = parts[*options.part - 1];
    target.description = p.name;
    // With `range` set, the scan and `SectorsToScan()` cover only the part's sectors, from
    // `rangeStart` for `rangeLength` sectors, instead of the whole drive.
    target.range = true;
    target.rangeStart = p.startSector;
    target.rangeLength = p.sectorCount;
  }

  CTerminalProgress progress;
  // The progress total is what is actually scanned, so with `--part` the percentage and rate refer
  // to that part alone.
  progress.SetTarget(target.SectorsToScan(), drive->GetBytesPerSector());
  progress.Announce("Searching " + target.description + " of " + options.target + " for lost partitions",
                    options.json);
  CLostFileScan scan(drive->GetBytesPerSector());
  if (!scan.Run(target, progress, nullptr, kLostPartitionRecovery)) {
    std::fprintf(stderr, "korvex-cli: the scan could not be started\n");
    return 1;
  }
  // The probe works on the state the scan left in `scan.Machine()`, so it must run after `Run` has
  // succeeded; it reports on the same progress line.
  const CandidateList listed = ProbeLostPartitions(scan.Machine(), target.SectorsToScan(), &progress);
  // `End` comes after the probe so that the closing progress output covers both the scan and the
  // probing.
  progress.End(options.json, scan.Machine());

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : listed) {
    const PartitionListing listing = DescribePartition(*drive, *p, options.target);
    nlohmann::ordered_json entry = {
        {"name", p->name},
        {"type", listing.type},
        {"startSector", p->type == kFsRaw ? target.rangeStart : p->partitionStart},
        {"sectors", p->totalSectors},
        {"sectorsPerCluster", listing.clusterSectors},
        {"score", p->score},
        {"label", listing.label},
        {"filesAnalysed", listing.filesAnalysed}};
    // Only a volume whose files are not analysed gets these two keys, and the notes loop below
    // reads `mountCommand` for exactly those entries.
    if (!listing.filesAnalysed) {
      entry["offsetBytes"] = listing.offsetBytes;
      entry["mountCommand"] = listing.mountCommand;
    }
    list.push_back(std::move(entry));
  }
  // The JSON output and the table are both built from `list`, so they show the same entries with
  // the same start sectors.
  if (options.json) {
    nlohmann::ordered_json out = {{"schema", kJsonSchema},
                                  {"target", options.target},
                                  {"scanned", target.description},
                                  {"sectors", target.SectorsToScan()},
                                  {"sectorSize", drive->GetBytesPerSector()},
                                  {"interrupted", scan.Machine().Interrupted()},
                                  {"partitions", list}};
    // Names and labels come from the medium; the `replace` handler puts a replacement character
    // for invalid UTF-8 instead of letting `dump` throw.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return Interrupted() ? kInterruptedStatus : 0;
  }
  std::printf("%-14s %-6s %12s %12s %9s %6s  %s\n", "Name", "Type", "Start", "Sectors", "Cluster", "Score",
              "Label");
  for (const auto& p : list) {
    // The label comes from the medium and passes through `EscapeControls` before it reaches the
    // terminal.
    std::printf("%-14s %-6s %12llu %12llu %9u %6.2f  %s\n", p["name"].get<std::string>().c_str(),
                p["type"].get<std::string>().c_str(), p["startSector"].get<unsigned long long>(),
                p["sectors"].get<unsigned long long>(), p["sectorsPerCluster"].get<unsigned>(),
                p["score"].get<double>(), EscapeControls(p["label"].get<std::string>()).c_str());
  }
  // What is not analysed is said below the table, with the way to reach its files.
  for (const auto& p : list) {
    if (p["filesAnalysed"].get<bool>())
      continue;
    const std::string label = p["label"].get<std::string>();
    // The temporary string built for a non-empty label lives until the end of the full expression,
    // so its `c_str()` stays valid for the whole `printf`; an empty label prints nothing, and a
    // label "data" prints " 'data'".
    std::printf(
        "%s: %s%s, %llu sectors from sector %llu: its files are not analysed (recovering this "
        "partition saves the files found by their content in its range). Mount it read-only with\n"
        "  %s\n",
        p["name"].get<std::string>().c_str(), p["type"].get<std::string>().c_str(),
        label.empty() ? "" : (" '" + EscapeControls(label) + "'").c_str(),
        p["sectors"].get<unsigned long long>(), p["startSector"].get<unsigned long long>(),
        EscapeControls(p["mountCommand"].get<std::string>()).c_str());
  }
  // A caught Ctrl-C or SIGTERM still prints what was found so far, then exits with
  // `kInterruptedStatus` instead of 0.
  return Interrupted() ? kInterruptedStatus : 0;
}

}  // namespace

// The options sit in a `shared_ptr` captured by the run lambda, so the values CLI11 writes while
// parsing are the ones `RunPartitions` reads later.
Command AddPartitionsCommand(CLI::App& app) {
  auto options = std::make_shared<PartitionsOptionsCli>();
  CLI::App* command =
      app.add_subcommand("partitions", "Search a whole drive or image for lost partitions (read only)");
  command->add_option("TARGET", options->target, "Disk image or block device")->required();
  command->add_option("--sector-size", options->sectorSize, "Sector size of an image file")
      ->check(CLI::IsMember({512u, 4096u}));
  command->add_option("--part", options->part,
                      "Search only part N of a large drive (Part N in korvex-cli drives)");
  command->add_flag("--json", options->json, "Print the partitions found as JSON");
  return {command, [options] { return RunPartitions(*options); }};
}

}  // namespace korvex::cli
