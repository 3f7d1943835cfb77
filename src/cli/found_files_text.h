// SPDX-License-Identifier: GPL-3.0-or-later
// What `scan` and `recover` share about the result roots: the --from and --deleted options (and the
// filters of recover) and the text summary of the roots (files and bytes per root, deleted ones among them,
// or every path).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "app/found_files.h"
#include "app/recover_choice.h"

namespace korvex::cli {

// --from fs|raw|all, --deleted and --with-copies.
void AddResultOptions(CLI::App& command, std::string& from, bool& deleted, bool& withCopies);
// After the scan's summary (not in JSON): how many carved copies of listed files were left out.
void PrintCopiesLeftOut(std::uint64_t count, bool quiet);
ResultSource ParseSource(const std::string& from);

// --type and --ext: the kinds and the extensions of the files to save.
struct FilterOptions {
  std::vector<std::string> types;  // picture, video, document, archive, other
  std::vector<std::string> extensions;
};
void AddFilterOptions(CLI::App& command, FilterOptions& options);
// The filter of the options, of deleted files only with `deletedOnly` (--deleted).
FileFilter FilterOf(const FilterOptions& options, bool deletedOnly);

// Per root its name, source, files and bytes (and the deleted among them); with `list` every file's
// path below it. Then the total.
void PrintRoots(const std::vector<ResultRoot>& roots, const std::vector<FoundFileEntry>& files, bool list);

}  // namespace korvex::cli
