// SPDX-License-Identifier: GPL-3.0-or-later
// The signature scripts of a scan from the command line: `--scripts DIR` on scan and recover, and
// the report of the scripts that were ignored (one line each on stderr, and in JSON output).
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace korvex::cli {

// Adds `--scripts DIR` to `command`, stored in `folder` (empty: the application folder's scripts).
void AddScriptsOption(CLI::App* command, std::string& folder);

// Makes `folder` (or the default folder when empty) the scripts of the coming scan and loads them
// once: every ignored script's line goes to stderr, and the lines are returned for JSON output.
// Nothing when a folder named on the command line cannot be read (the reason is printed).
std::optional<nlohmann::ordered_json> PrepareScripts(const std::string& folder);

}  // namespace korvex::cli
