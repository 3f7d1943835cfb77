// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/scan_figures.h"
#include "cli/interrupt.h"
#include "common/text.h"
#include "scan/search_machine.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

// isatty returns 1 only for a terminal, so any other result, including an error, counts as not a
// terminal.
bool CTerminalProgress::IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

void CTerminalProgress::Announce(const std::string& line, bool quiet) {
  if (!quiet)
    std::fprintf(stderr, "%s\n", line.c_str());
  // The summary's clock restarts here even when quiet, so the reported time covers only this scan.
  start_ = std::chrono::steady_clock::now();
}

void CTerminalProgress::End(bool quiet, const CSearchMachine& machine) {
  End(quiet, machine.Position(), machine.ProgressTotal());
}

void CTerminalProgress::End(bool quiet, const ScanPosition& position, std::uint64_t progressTotal) {
  // A stopped scan is drawn where it stopped, never as complete.
  Progress(position.interrupted ? position_.load() : progressTotal, 1);
  if (!quiet)
    PrintSummary(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(), position);
}

std::int32_t CTerminalProgress::IsStopRequested() {
  // A caught signal wins. Otherwise the base class decides.
  return Interrupted() ? 1 : CSearchProgress::IsStopRequested();
}

void CTerminalProgress::SetRange(std::uint64_t low, std::uint64_t high) {
  // Clearing started_ makes the next Progress record a new first position and time, so a new range
  // measures its rate from its own start.
  started_ = false;
  position_ = low;
  CSearchProgress::SetRange(low, high);
}

void CTerminalProgress::Progress(std::uint64_t position, std::int32_t force) {
  const std::uint64_t now = NowMs();
  // exchange lets exactly one call, the first after SetRange, set firstPosition_ and firstMs_,
  // even when callers race.
  if (!started_.exchange(true)) {
    firstPosition_ = position;
    firstMs_ = now;
  }
  position_ = position;
  lastMs_ = now;
  CSearchProgress::Progress(position, force);
}

std::size_t CTerminalProgress::Columns(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  // COLUMNS is used only when it parses to a positive number. "0" or text falls through to 80.
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0)
      return static_cast<std::size_t>(n);
  }
  return 80;
}

std::string CTerminalProgress::Line(std::size_t columns) const {
  const std::uint64_t total = TotalSectors();
  const std::uint64_t position = position_;
  // Only whole blocks are counted as read: the line never claims more than the scan has read.
  const std::uint64_t read = std::min<std::uint64_t>(position * CSearchMachine::kBlockSectors, total);
  // An empty target shows 0% instead of dividing by zero.
  const std::uint64_t percent = total ? read * 100 / total : 0;
  const std::uint64_t firstRead =
      std::min<std::uint64_t>(firstPosition_.load() * CSearchMachine::kBlockSectors, read);
  const ScanPace pace = ScanPaceAt(firstRead * bytesPerSector_, read * bytesPerSector_,
                                   total * bytesPerSector_, lastMs_ - firstMs_);

  std::string text =
      pace.percent + "  " + SizeText(read * bytesPerSector_) + " of " + SizeText(total * bytesPerSector_);
  // The meter reaching its maximum means the work after the last sector is done too.
  const bool finished = Meter().BarPosition() >= Meter().BarMaximum();
  if (!pace.rate.empty() && read < total)
    text += "  " + pace.rate;
  text += "  " + pace.elapsed + " elapsed";
  // Past the last sector the scan puts the found files together.
  if (total && read >= total)
    text += finished ? "" : "  building the file list";
  else
    text += "  " + pace.remaining;
  if (const std::uint64_t unreadable = UnreadableSectors())
    text += "  unreadable: " + std::to_string(unreadable);
  if (!StatusText().empty())
    text += "  " + StatusText();

  // The bar takes what room is left, up to 30 columns; on a narrow terminal it goes, then the text is cut,
  // so that the line never wraps (the last column stays free: some terminals wrap on it).
  constexpr std::size_t kBarMax = 30, kBarMin = 10;
  // room is columns - 1, with a floor of 1, so columns of 0 or 1 still give room 1.
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  std::string line;
  // A bar is drawn only when the text, "[] " and a 10-column bar all fit. With 80 columns and 50
  // characters of text: room 79, width min(30, 79-50-3) = 26, and at 40% filled = 40*26/100 = 10.
  // With 70 characters of text, 70+3+10 = 83 > 79, so there is no bar and the text is cut to 79.
  if (text.size() + 3 + kBarMin <= room) {
    const std::size_t width = std::min(kBarMax, room - text.size() - 3);
    const auto filled = static_cast<std::size_t>(percent * width / 100);
    line.reserve(room);
    line += '[';
    line.append(filled, '#').append(width - filled, '.');
    line += "] ";
  }
  line += text;
  return std::string(CutAtCharBoundary(line, room));
}

void CTerminalProgress::Show() {
  // Off a terminal nothing is drawn and drawn_ stays false, so PrintSummary adds no newline.
  if (!live_)
    return;
  // \r and clear-to-end redraw the one line in place.
  std::fprintf(out_, "\r%s\033[K", Line(Columns(out_)).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void CTerminalProgress::PrintSummary(double seconds, const ScanPosition& position) {
  // The newline ends the live line only when one was drawn. Otherwise the summary starts on a
  // fresh line anyway.
  if (drawn_)
    std::fputc('\n', out_);
  const unsigned long long total = TotalSectors();
  if (position.interrupted) {
    // resumeBlock counts blocks. It is converted to sectors and capped at the total, as in Line.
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
