// SPDX-License-Identifier: GPL-3.0-or-later
// The report of `korvex-cli recover`: the summary of what was saved (or one JSON object with every file
// handled), printed on stdout.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/recover_session.h"

namespace korvex::cli {

struct RecoverReport {
  bool json = false;
  std::string targetPath;  // the image or device read
  std::string scanned;     // the target's description
  std::uint32_t chosen = 0;
  std::string outputDevice;  // what the output folder lies on, named when it became full
  nlohmann::ordered_json ignoredScripts;
};

// The reasons of a condition, joined by "; ".
std::string JoinProblems(const ConditionReport& report);

// Prints the summary or the JSON of `done` (and on stderr that the output drive became full); returns
// the exit status: 0 when every chosen file was saved, 3 when some failed or the drive became full, 130
// after Ctrl-C or SIGTERM.
int PrintOutcome(const RecoverReport& report, const RecoverOutcome& done);

}  // namespace korvex::cli
