// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of korvex-cli. Each registers its options on the app and runs when chosen;
// a run returns the process exit status (0 success, 1 failure).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace korvex::cli {

// The version of the layout of the JSON that scan, partitions and recover print ("schema"): a script
// that reads it can tell a later, changed layout.
constexpr int kJsonSchema = 1;

struct Command {
  CLI::App* subcommand;
  std::function<int()> run;
};

Command AddInfoCommand(CLI::App& app);
Command AddDrivesCommand(CLI::App& app);
Command AddScanCommand(CLI::App& app);
Command AddRecoverCommand(CLI::App& app);
Command AddPartitionsCommand(CLI::App& app);
Command AddScriptsCommand(CLI::App& app);
Command AddStatesCommand(CLI::App& app);
Command AddImageCommand(CLI::App& app);

}  // namespace korvex::cli
