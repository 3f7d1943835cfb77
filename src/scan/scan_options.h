// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide scan options (built-in constants) and the recovery modes a scan runs in.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

struct ScanOptions {
  static const ScanOptions& Instance();

  std::int32_t rawResultsEnabled = 1;          // the carved-file tree is built
  std::uint64_t maxSearchLength = 50'000'000;  // farthest an analyser searches for an end marker, in bytes
  std::vector<std::int32_t> enabledTypes;      // type ids 1..84 and the added ones after, in this order

 private:
  ScanOptions();
};

// The recovery modes the user chooses among; a recovery state stores the mode of its scan (0 or 1).
enum RecoveryMode : std::int32_t {
  kLostFileRecovery = 0,       // a volume or a gap is scanned and its files are shown directly
  kLostPartitionRecovery = 1,  // a whole drive is scanned and the partitions found are offered
  kRecoveryStateLoad = 2,      // a saved recovery state is loaded
};

}  // namespace korvex
