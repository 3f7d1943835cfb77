// SPDX-License-Identifier: GPL-3.0-or-later
// What `scan` and `recover` share about the result roots: the --from and --deleted options and the
// text summary of the roots (files and bytes per root, deleted ones among them, or every path).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/found_files.h"

namespace korvex::cli {

// --from fs|raw|all and --deleted.
void AddResultOptions(CLI::App& command, std::string& from, bool& deleted);
ResultSource ParseSource(const std::string& from);

// Per root its name, source, files and bytes (and the deleted among them); with `list` every file's
// path below it. Then the total.
void PrintRoots(const std::vector<ResultRoot>& roots, const std::vector<FoundFileEntry>& files, bool list);

}  // namespace korvex::cli
