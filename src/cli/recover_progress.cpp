// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal progress line of korvex-cli recover.
#include "cli/recover_progress.h"

#include <cmath>

#include "cli/interrupt.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

int CTerminalRecoverProgress::Begin(std::uint32_t files, std::uint64_t bytes) {
  totalFiles_ = files;
  totalBytes_ = bytes;
  // The clock restarts here, so the rate and remaining time count from the start of the job rather
  // than from construction.
  start_ = std::chrono::steady_clock::now();
  return 0;
}

// A file that was written whole stays saved: only the steps inside a file and the start of the next
// one answer a caught interrupt.
int CTerminalRecoverProgress::FileDone(std::uint32_t n) {
  filesDone_ += n;
  MaybeShow();
  return 0;
}

int CTerminalRecoverProgress::BytesWritten(std::uint64_t n) {
  bytesDone_ += n;
  MaybeShow();
  // A return of -1 asks the writer to stop inside the current file.
  return Interrupted() ? -1 : 0;
}

int CTerminalRecoverProgress::BytesWithdrawn(std::uint32_t n) {
  // The amount withdrawn is capped at what was counted, so the unsigned counter stops at 0 instead
  // of wrapping.
  bytesDone_ -= std::min<std::uint64_t>(n, bytesDone_);
  return 0;
}

int CTerminalRecoverProgress::FileStarted(const char*) {
  return Interrupted() ? -1 : 0;
}

int CTerminalRecoverProgress::Poll() {
  return Interrupted() ? -1 : 0;
}

double CTerminalRecoverProgress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string CTerminalRecoverProgress::Line() const {
  const double seconds = Seconds();
  // Before any time has passed the rate is 0, which avoids a division by zero and leaves the
  // remaining time off the line.
  const double rate = seconds > 0 ? static_cast<double>(bytesDone_) / seconds : 0;
  std::string line = "Recovering " + std::to_string(filesDone_) + "/" + std::to_string(totalFiles_) +
                     " files  " + SizeText(bytesDone_) + " of " + SizeText(totalBytes_) + "  " +
                     SizeText(static_cast<std::uint64_t>(rate)) + "/s";
  if (rate > 0 && totalBytes_ > bytesDone_) {
    // With 300 MB left at 7 MB/s the result is ceil(42.86) = 43 seconds, shown as "0:43 left"; 130
    // seconds is shown as "2:10 left".
    const auto left =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(totalBytes_ - bytesDone_) / rate));
    char text[32];
    std::snprintf(text, sizeof text, "  %llu:%02llu left", static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    line += text;
  }
  return line;
}

void CTerminalRecoverProgress::MaybeShow() {
  if (!live_)
    return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw happens at once; after that the line is redrawn at most once a second, however
  // often bytes are reported.
  if (drawn_ && now - lastShown_ < std::chrono::seconds(1))
    return;
  lastShown_ = now;
  // `\r` returns to the start of the line and `\033[K` erases the rest, so a shorter line leaves
  // no characters from the previous one.
  std::fprintf(out_, "\r%s\033[K", Line().c_str());
  std::fflush(out_);
  drawn_ = true;
}

void CTerminalRecoverProgress::Finish() {
  // The final line is drawn only if a live line was drawn before, and it ends with a newline so
  // that the summary starts on a fresh line.
  if (drawn_) {
    std::fprintf(out_, "\r%s\033[K\n", Line().c_str());
    std::fflush(out_);
  }
}

}  // namespace korvex::cli
