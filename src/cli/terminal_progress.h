// SPDX-License-Identifier: GPL-3.0-or-later
// The scan's progress on a terminal: one line on stderr, redrawn at most once a second (bar,
// percentage, sectors, remaining time, found files). Off a terminal only the final summary is shown.
#pragma once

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

  // A scan about to start: `line` on stderr unless `quiet`, and the clock of the summary started.
  void Announce(const std::string& line, bool quiet);
  // The scan of `machine` and its builds over: the bar at its end and, unless `quiet`, the summary
  // (PrintSummary with the time since Announce and where the scan ended).
  void End(bool quiet, const CSearchMachine& machine);

  // Ends the live line and prints the summary of the scan that ended at `position`: the sectors scanned
  // (all of the target, or as far as a stopped scan came), the time, and the unreadable sectors.
  void PrintSummary(double seconds, const ScanPosition& position);

  // The live line as it would be drawn now.
  std::string Line() const;

  static bool IsTerminal(std::FILE* stream);

  // A caught Ctrl-C or SIGTERM stops the scan as the stop request does.
  std::int32_t IsStopRequested() override;

 protected:
  void Show() override;

 private:
  std::FILE* out_;
  bool live_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace korvex::cli
