// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli: the recovery flows from a terminal. Exit status 0 success, 1 failure, 2 usage error.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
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

  // A mistyped command is named, not reported as a missing one: the first word that is neither an
  // option nor the value of --codepage.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--codepage") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-')
      continue;
    try {
      (void)app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
      std::fprintf(stderr, "korvex-cli: unknown command '%s' (see korvex-cli --help)\n",
                   korvex::EscapeControls(word).c_str());
      return 2;
    }
    break;
  }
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
    if (!command.subcommand->parsed())
      continue;
    const int status = command.run();
    // Output that could not be written (a full disk, a closed pipe) is a failure, not a success.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "korvex-cli: cannot write the output: %s\n", std::strerror(errno));
      return status == 0 ? 1 : status;
    }
    return status;
  }
  return 2;
}
