// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli image SOURCE DEST`: copies a failing drive, or one of its volumes or gaps, or an image to an
// image file, readable areas first and bad areas last, keeping a ddrescue map of what could not be read
// (DEST.map unless told), from which a stopped run goes on. Progress on a terminal; JSON at the end.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/disk_imaging.h"
#include "app/imaging_texts.h"
#include "app/source_check.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/scan_target.h"
#include "cli/terminal_progress.h"
#include "common/text.h"
#include "platform/block_device.h"
#include "storage/device.h"

namespace korvex::cli {

namespace {

// Filled by CLI11; volume and gap stay empty unless given, and at most one is set because --gap
// excludes --volume.
struct ImageOptionsCli {
  std::string source;
  std::string destination;
  std::string map;
  std::uint32_t sectorSize = 512;
  std::optional<std::size_t> volume;
  std::optional<std::size_t> gap;
  int retries = 0;
  double mapInterval = 30;
  bool json = false;
};

// Imaging sink that redraws one status line on stderr and passes an interrupt on as a stop
// request.
class CImageProgress : public IImagingSink {
 public:
  explicit CImageProgress(bool live) : live_(live) {}
  void Progress(const ImagingStatus& status) override {
    // Draws at most once per elapsed second; shownAt_ starts at -1, so a first status at 0 seconds
    // already draws (0 - (-1) = 1 is not less than 1).
    if (!live_ || status.elapsedSeconds - shownAt_ < 1)
      return;
    shownAt_ = status.elapsedSeconds;
    // "\r\033[K" returns to the start of the line and erases it, so each status overwrites the one
    // before.
    std::fprintf(stderr, "\r\033[K%s", ImagingStatusLine(status).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Polled by the imaging, so the first SIGINT or SIGTERM caught by CatchInterrupts asks the copy
  // to stop.
  bool IsStopRequested() override { return Interrupted(); }
  void EndLine() {
    // Only a line that was drawn is erased, so a run without live progress leaves stderr
    // untouched.
    if (drawn_)
      std::fputs("\r\033[K", stderr);
  }

 private:
  bool live_;
  bool drawn_ = false;
  double shownAt_ = -1;
};

// The byte range of the chosen volume or gap of the source, listed as scan does.
int ChooseRange(const ImageOptionsCli& options, ImagingSource& source) {
  // With neither --volume nor --gap the source stays whole and 0 is returned.
  if (!options.volume && !options.gap)
    return 0;
  const OpenedTarget opened =
      OpenScanTarget({options.source, options.sectorSize, options.volume, options.gap, {}});
  // A failing status from OpenScanTarget is returned unchanged, and RunImage passes it on as the
  // exit status.
  if (opened.status != 0)
    return opened.status;
  const ScanTarget& target = *opened.target;
  const std::uint64_t bps = opened.drive->GetBytesPerSector();
  if (target.range) {
    // Sector numbers become byte offsets with the drive's sector size: a gap at sector 2048 of
    // 1000 sectors with 512-byte sectors gives offset 1048576 and length 512000.
    source.offset = target.rangeStart * bps;
    source.length = target.rangeLength * bps;
  } else if (target.volume) {
    source.offset = target.volume->volumeDevice->GetStartSector() * bps;
    source.length = target.volume->volumeDevice->GetSectorCount() * bps;
  }
  return 0;
}

int RunImage(const ImageOptionsCli& options) {
  // Installed first, so a Ctrl-C during the copy reaches CImageProgress as a stop request instead
  // of ending the process at once.
  CatchInterrupts();
  const std::string refusal = SourceRefusal(options.source, options.sectorSize);
  if (!refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: cannot image %s: %s\n", options.source.c_str(), refusal.c_str());
    return 1;
  }
  ImagingSource source;
  source.path = options.source;
  // A block device's own logical sector size, else the image's declared one.
  const platform::SourceFacts facts = platform::InspectSource(options.source, options.sectorSize);
  // When InspectSource reports no sector size (zero), the --sector-size value is used.
  source.sectorSize = facts.sectorSize ? facts.sectorSize : options.sectorSize;
  if (const int status = ChooseRange(options, source); status != 0)
    return status;

  ImagingOptions imaging;
  imaging.retries = options.retries;
  imaging.mapIntervalSeconds = options.mapInterval;
  // Without --map the map is DEST.map, so the same command run again finds the same map.
  const std::string map = options.map.empty() ? options.destination + ".map" : options.map;
  // These lines go into the map as its comments, recording the command that made it.
  imaging.mapComments = {
      "Mapfile. Created by korvex-cli image",
      "Command line: korvex-cli image " + options.source + " " + options.destination + " --map " + map};
  // Messages go to stderr so that stdout carries only the JSON when --json is set.
  if (!options.json)
    std::fprintf(stderr, "Imaging %s to %s (map %s)\n", EscapeControls(options.source).c_str(),
                 EscapeControls(options.destination).c_str(), EscapeControls(map).c_str());
  // Live progress only for text output with stderr on a terminal, so JSON runs and redirected
  // stderr get no redraws.
  CImageProgress progress(!options.json && CTerminalProgress::IsTerminal(stderr));
  const ImagingOutcome outcome = CreateDiskImage(source, options.destination, map, imaging, progress);
  // The status line is cleared before any further message so that message does not start mid-line.
  progress.EndLine();
  if (outcome.kind == ImagingOutcome::Kind::kFailed) {
    std::fprintf(stderr, "korvex-cli: %s\n", outcome.error.c_str());
    return 1;
  }
  const ImagingStatus& s = outcome.status;
  if (options.json) {
    const nlohmann::ordered_json out = {{"source", options.source},
                                        {"destination", options.destination},
                                        {"map", map},
                                        {"finished", outcome.kind == ImagingOutcome::Kind::kFinished},
                                        {"size", s.size},
                                        {"rescued", s.totals.finished},
                                        {"nonTried", s.totals.nonTried},
                                        {"nonTrimmed", s.totals.nonTrimmed},
                                        {"nonScraped", s.totals.nonScraped},
                                        {"badSector", s.totals.badSector},
                                        {"badAreas", s.totals.badAreas},
                                        {"readErrors", s.readErrors},
                                        {"seconds", s.elapsedSeconds},
                                        {"averageRate", s.averageRate}};
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    std::fprintf(stderr, "%s\n%s in %s\n", ImagingStatusLine(s).c_str(),
                 outcome.kind == ImagingOutcome::Kind::kFinished ? "Finished" : "Stopped; run again to go on",
                 ShortDuration(s.elapsedSeconds).c_str());
  }
  // A copy that neither finished nor failed was stopped, and ends with 130 like the other
  // interrupted commands.
  return outcome.kind == ImagingOutcome::Kind::kFinished ? 0 : kInterruptedStatus;
}

}  // namespace

Command AddImageCommand(CLI::App& app) {
  auto options = std::make_shared<ImageOptionsCli>();
  CLI::App* image = app.add_subcommand(
      "image",
      "Copy a failing drive, volume, gap or image to an image file, with a map of what could not be read");
  // required() makes CLI11 reject a command line without SOURCE or DEST as a usage error.
  image->add_option("SOURCE", options->source, "Block device or disk image to copy (only read)")->required();
  image->add_option("DEST", options->destination, "Image file to write (continued when its map exists)")
      ->required();
  image->add_option("--map", options->map, "The ddrescue-format map of the copy (default: DEST.map)");
  image->add_option("--retries", options->retries, "Passes over the bad sectors after scraping")
      ->check(CLI::Range(0, 1000));
  image
      ->add_option("--map-interval", options->mapInterval, "Save the map at least every SECONDS (default 30)")
      ->check(CLI::Range(0.0, 3600.0));
  image->add_option("--sector-size", options->sectorSize, "Sector size of an image file")
      ->check(CLI::IsMember({512u, 4096u}));
  auto* volume =
      image->add_option("--volume", options->volume,
                        "Copy the N-th volume of SOURCE, counted from 1 as korvex-cli drives lists them");
  // excludes makes --volume together with --gap a usage error, so ChooseRange sees at most one of
  // them.
  image->add_option("--gap", options->gap, "Copy the unallocated gap N of SOURCE")->excludes(volume);
  image->add_flag("--json", options->json, "Print the outcome as JSON");
  return {image, [options] { return RunImage(*options); }};
}

}  // namespace korvex::cli
