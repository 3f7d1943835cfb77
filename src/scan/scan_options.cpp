// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/scan_options.h"

#include <numeric>

#include "model/file_type_catalogue.h"

namespace korvex {

// Every built-in type and every type added after the original table: the analysers type their finds
// with the added ids, and the tree shows only enabled types.
ScanOptions::ScanOptions() : enabledTypes(FileTypeCatalogue::kLastAddedId) {
  std::iota(enabledTypes.begin(), enabledTypes.end(), 1);
}

const ScanOptions& ScanOptions::Instance() {
  static const ScanOptions options;
  return options;
}

}  // namespace korvex
