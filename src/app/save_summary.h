// SPDX-License-Identifier: GPL-3.0-or-later
// What a user is told after saving the checked files: how many were written and where, how many failed
// and why, what a cancel left out and what could not be read. Built from the save's outcome, without a
// toolkit; the wizard shows it with a button that opens the output folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/recover_session.h"

namespace korvex {

struct SaveSummary {
  struct Failure {
    std::string name;    // the file's name as found (its path below the output folder when it has one)
    std::string reason;  // why it was not written, in a few words
  };

  std::string folder;  // the folder the files went to; empty when none was made (nothing was saved)
  std::uint32_t chosen = 0;
  std::uint32_t written = 0;
  std::uint64_t writtenBytes = 0;
  std::uint32_t incomplete = 0;  // cut short by the cancel
  std::uint32_t notStarted = 0;  // chosen, but the cancel came before them
  std::uint64_t unreadableSectors = 0;
  bool cancelled = false;
  bool diskFull = false;  // the output's file system filled up and the save stopped there
  std::vector<Failure> failures;
  // The written files that are damaged, with their problems as the reason.
  std::vector<Failure> damaged;

  // One line: "12 files saved (3.40 MiB).", "12 files saved (3.40 MiB), 2 of them damaged.", "The save was
  // cancelled: 5 of 12 files saved (...)." or "Nothing was saved.".
  std::string Headline() const;
  // The lines under it: where the files are, what failed, was cut or was not read, and which written
  // files are damaged and why.
  std::vector<std::string> Details() const;
};

// What the user is told when a save is refused before it starts, from the reason the output checks
// give ("cannot create the output folder in /media/x: Read-only file system").
std::string SaveRefusalText(const std::string& reason);

// The summary of a save of `chosen` files that ended with `outcome`; `cancelled` when the user stopped it.
SaveSummary SummariseSave(const RecoverOutcome& outcome, std::uint32_t chosen, bool cancelled);

}  // namespace korvex
