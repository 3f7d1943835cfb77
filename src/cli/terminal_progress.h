// SPDX-License-Identifier: GPL-3.0-or-later
// The scan's progress on a terminal: one line on stderr, redrawn at most once a second and cut to the
// terminal's width (bar, share of the medium read, amount read, rate, elapsed and remaining time).
// Off a terminal only the final summary is shown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "scan/progress_sink.h"
#include "scan/search_machine.h"

namespace korvex::cli {

class CTerminalProgress : public CSearchProgress {
 public:
  // `out` is where the line goes; `live` whether to draw it while the scan runs (a terminal).
  explicit CTerminalProgress(std::FILE* out = stderr, bool live = IsTerminal(stderr))
      : out_(out), live_(live) {}

  // The size of what is scanned, for the amount read and the rate.
  void SetTarget(std::uint64_t sectors, std::uint32_t bytesPerSector) {
    SetTotalSectors(sectors);
    bytesPerSector_ = bytesPerSector;
  }

  void Progress(std::uint64_t position, std::int32_t force) override;
  void SetRange(std::uint64_t low, std::uint64_t high) override;

  // A scan about to start: `line` on stderr unless `quiet`, and the clock of the summary started.
  void Announce(const std::string& line, bool quiet);
  // The scan of `machine` and its builds over: the bar at its end and, unless `quiet`, the summary
  // (PrintSummary with the time since Announce and where the scan ended).
  void End(bool quiet, const CSearchMachine& machine);
  // The same for a scan that ended at `position` of a run of `progressTotal` steps: the line is drawn
  // full only when the scan was not stopped.
  void End(bool quiet, const ScanPosition& position, std::uint64_t progressTotal);

  // Ends the live line and prints the summary of the scan that ended at `position`: the sectors scanned
  // (all of the target, or as far as a stopped scan came), the time, and the unreadable sectors.
  void PrintSummary(double seconds, const ScanPosition& position);

  // The live line as it would be drawn now on a terminal of `columns` columns.
  std::string Line(std::size_t columns = 80) const;
  // The width of the terminal `out` is on: its window size, else $COLUMNS, else 80.
  static std::size_t Columns(std::FILE* out);

  static bool IsTerminal(std::FILE* stream);

  // A caught Ctrl-C or SIGTERM stops the scan as the stop request does.
  std::int32_t IsStopRequested() override;

 protected:
  void Show() override;

 private:
  std::FILE* out_;
  bool live_;
  bool drawn_ = false;
  std::uint32_t bytesPerSector_ = 512;
  // The last position reported, and the first one of this run with its time (a resumed scan's rate
  // counts only what it read itself).
  std::atomic<std::uint64_t> position_{0};
  std::atomic<std::uint64_t> firstPosition_{0};
  std::atomic<std::uint64_t> firstMs_{0};
  std::atomic<std::uint64_t> lastMs_{0};
  std::atomic<bool> started_{false};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace korvex::cli
