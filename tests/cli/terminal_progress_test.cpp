// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal sink: one redrawn line on a terminal, only the summary elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/terminal_progress.h"
#include "support/fixtures.h"

namespace korvex::cli {
namespace {

class ClockedProgress : public CTerminalProgress {
 public:
  using CTerminalProgress::CTerminalProgress;
  std::uint64_t now = 0;

 protected:
  std::uint64_t NowMs() override { return now; }
};

std::string Written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;)
    text += static_cast<char>(c);
  return text;
}

TEST(TerminalProgress, RedrawsOneLineAtMostOnceASecond) {
  std::FILE* out = std::tmpfile();
  ClockedProgress sink(out, true);
  sink.SetTarget(100'000, 512);
  sink.SetRange(0, 120);  // 100 blocks to read, then the builds
  sink.SetUnreadableSectors(3);
  sink.now = 1000;
  sink.Progress(0, 0);
  sink.now = 1500;
  sink.Progress(1, 0);  // throttled
  sink.now = 11'000;
  sink.Progress(50, 0);
  sink.PrintSummary(12.0, ScanPosition{false, 0, 3});
  const std::string text = Written(out);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << text;
  EXPECT_NE(text.find("Scanned 100000 sectors in 12.0 s; 3 sectors could not be read"), std::string::npos)
      << text;
  std::fclose(out);
}

// The line: the share of the medium read (never of what is still to build), the amount in binary
// units, the rate of this run, the elapsed and the remaining time; fitted to the terminal's width.
TEST(TerminalProgress, TheLineTellsRateAndTimesAndFitsTheTerminal) {
  ClockedProgress sink(nullptr, false);
  sink.SetTarget(100'000, 512);
  sink.SetRange(10, 130);  // a resumed scan: the first 10 blocks were read before
  sink.now = 1000;
  sink.Progress(10, 1);
  sink.now = 11'000;
  sink.Progress(60, 1);
  const std::string full =
      "60%  29.30 MiB of 48.83 MiB  2.4 MiB/s  10 seconds elapsed  less than a minute left  unreadable: 2";
  sink.SetUnreadableSectors(2);
  const struct {
    std::size_t columns;
    std::string line;
  } cases[] = {
      {200, "[##################............] " + full},
      {120, "[##########........] " + full},
      {100, full},
      {60, full.substr(0, 59)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sink.Line(c.columns), c.line) << c.columns;
    EXPECT_LT(sink.Line(c.columns).size(), c.columns) << "never onto a second line";
  }
  sink.now = 14'000;
  sink.Progress(110, 1);  // every block read: the rest is building the trees
  EXPECT_NE(sink.Line(200).find("] 100%  48.83 MiB of 48.83 MiB  13 seconds elapsed  building the file list"),
            std::string::npos)
      << sink.Line(200);
}

// Ctrl-C: the line stays where the scan stopped instead of jumping to the end before "stopped".
TEST(TerminalProgress, AStoppedScanIsNotDrawnComplete) {
  for (const bool stopped : {false, true}) {
    std::FILE* out = std::tmpfile();
    ClockedProgress sink(out, true);
    sink.SetTarget(100'000, 512);
    sink.SetRange(0, 120);
    sink.now = 1000;
    sink.Progress(26, 1);
    sink.End(true, ScanPosition{stopped, stopped ? 26u : 0u, 0}, 120);
    EXPECT_EQ(sink.Line(200).find("100%") == std::string::npos, stopped) << sink.Line(200);
    const std::string text = Written(out);
    const std::string last = text.substr(text.rfind('\r'));
    EXPECT_NE(last.find(stopped ? "26%  12.70 MiB of" : "100%  48.83 MiB of"), std::string::npos) << text;
    std::fclose(out);
  }
}

TEST(TerminalProgress, OffATerminalOnlyTheSummaryInSectors) {
  for (const bool stopped : {false, true}) {
    std::FILE* out = std::tmpfile();
    ClockedProgress sink(out, false);
    sink.SetTotalSectors(6500);
    sink.SetRange(0, 7);
    sink.Progress(3, 1);
    sink.PrintSummary(0.5, ScanPosition{stopped, stopped ? 3u : 0u, 0});
    EXPECT_EQ(Written(out), stopped ? "Scanned 3000 of 6500 sectors in 0.5 s (stopped).\n"
                                    : "Scanned 6500 sectors in 0.5 s.\n");
    std::fclose(out);
  }
}

// On a terminal (a pseudo-terminal made by script(1)), the line of a real scan moves on through the
// building of the file systems' trees and is last drawn at 100%, before the summary.
TEST(TerminalProgress, ScanLineEndsAtFull) {
  const std::string command = "script -qec '" + std::string(KORVEX_CLI) + " scan " +
                              test::FixturePath("card/sample_card.img") + "' /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << text;
  const std::size_t summary = text.find("Scanned ");
  ASSERT_NE(summary, std::string::npos) << text;
  // The terminal turns each newline into "\r\n"; the redraws are the other carriage returns.
  std::size_t last = text.rfind('\r', summary);
  while (last != std::string::npos && last > 0 && text[last + 1] == '\n')
    last = text.rfind('\r', last - 1);
  ASSERT_NE(last, std::string::npos) << "a line was drawn: " << text;
  const std::string line = text.substr(last, summary - last);
  EXPECT_NE(line.find("#] 100%"), std::string::npos) << line;
  EXPECT_EQ(line.find("left"), std::string::npos) << "nothing is left at the end: " << line;
}

}  // namespace
}  // namespace korvex::cli
