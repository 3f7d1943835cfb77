// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli: the recovery flows from a terminal. Exit status 0 success, 1 failure, 2 usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "common/text.h"
#include "common/version.h"

int main(int argc, char** argv) {
  CLI::App app{"korvex-cli: finds lost files on drives and disk images (reads the source, never writes it)"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "korvex-cli " + korvex::VersionText(), "Print the version and exit");
  // Options of the program itself may also follow the subcommand.
  app.fallthrough();
  std::string codePage;
  app.add_option("--codepage", codePage,
                 "OEM code page of FAT 8.3 names and labels (437, 850, 866, CP1252, ...); without it, "
                 "their bytes above ASCII are shown as _");

  const std::vector<korvex::cli::Command> commands = {
      // clang-format off
      korvex::cli::AddInfoCommand(app),
      korvex::cli::AddDrivesCommand(app),
      korvex::cli::AddScanCommand(app),
      korvex::cli::AddRecoverCommand(app),
      korvex::cli::AddPartitionsCommand(app),
      korvex::cli::AddScriptsCommand(app),
      korvex::cli::AddStatesCommand(app),
      korvex::cli::AddImageCommand(app),
      // clang-format on
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  if (!korvex::SetOemCodePage(codePage)) {
    std::fprintf(stderr, "korvex-cli: unknown code page '%s' (try 437 or 850)\n", codePage.c_str());
    return 2;
  }
  for (const auto& command : commands) {
    if (command.subcommand->parsed())
      return command.run();
  }
  return 2;
}
