// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal_progress.h"

#include <unistd.h>

#include <algorithm>

#include "cli/interrupt.h"
#include "scan/search_machine.h"

namespace korvex::cli {

bool CTerminalProgress::IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

void CTerminalProgress::Announce(const std::string& line, bool quiet) {
  if (!quiet)
    std::fprintf(stderr, "%s\n", line.c_str());
  start_ = std::chrono::steady_clock::now();
}

void CTerminalProgress::End(bool quiet, const CSearchMachine& machine) {
  Progress(machine.ProgressTotal(), 1);
  if (!quiet)
    PrintSummary(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                 machine.Position());
}

std::int32_t CTerminalProgress::IsStopRequested() {
  return Interrupted() ? 1 : CSearchProgress::IsStopRequested();
}

std::string CTerminalProgress::Line() const {
  constexpr int kWidth = 30;
  const CProgressMeter& m = Meter();
  const std::int64_t filled =
      m.BarMaximum() > 0 ? std::clamp<std::int64_t>(m.BarPosition() * kWidth / m.BarMaximum(), 0, kWidth) : 0;
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + std::string(...).
  std::string line(1, '[');
  line.append(static_cast<std::size_t>(filled), '#').append(static_cast<std::size_t>(kWidth - filled), '.');
  line += "] ";
  line += m.PercentageText() + "  " + m.SectorsDoneText() + " sectors  " + m.RemainingText();
  const std::uint64_t unreadable = UnreadableSectors();
  if (unreadable)
    line += "  unreadable: " + std::to_string(unreadable);
  if (!StatusText().empty())
    line += "  " + StatusText();
  return line;
}

void CTerminalProgress::Show() {
  if (!live_)
    return;
  // \r and clear-to-end redraw the one line in place.
  std::fprintf(out_, "\r%s\033[K", Line().c_str());
  std::fflush(out_);
  drawn_ = true;
}

void CTerminalProgress::PrintSummary(double seconds, const ScanPosition& position) {
  if (drawn_)
    std::fputc('\n', out_);
  const unsigned long long total = TotalSectors();
  if (position.interrupted) {
    const std::uint64_t reached = position.resumeBlock * CSearchMachine::kBlockSectors;
    std::fprintf(out_, "Scanned %llu of %llu sectors in %.1f s (stopped)",
                 static_cast<unsigned long long>(std::min<std::uint64_t>(reached, total)), total, seconds);
  } else {
    std::fprintf(out_, "Scanned %llu sectors in %.1f s", total, seconds);
  }
  if (const std::uint64_t unreadable = position.unreadableSectors) {
    std::fprintf(out_, "; %llu sectors could not be read and were scanned as zeros",
                 static_cast<unsigned long long>(unreadable));
  }
  std::fputs(".\n", out_);
  std::fflush(out_);
}

}  // namespace korvex::cli
