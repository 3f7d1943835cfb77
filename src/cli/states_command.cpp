// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli states`: the recovery states saved in the application folder (name, mode, time, file),
// or with --clean all of them deleted after a question (or at once with --yes).
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.h"
#include "common/text.h"
#include "platform/app_folder.h"
#include "state/state_files.h"

namespace korvex::cli {

namespace {

// Parsed flags of `states`. AddStatesCommand shares them with the run callback through a
// shared_ptr.
struct StatesOptionsCli {
  bool json = false;
  bool clean = false;
  bool yes = false;
};

// Either deletes every state, after confirmation unless --yes is given, or lists them. Both paths
// need the application folder.
int RunStates(const StatesOptionsCli& options) {
  const std::string folder = platform::ApplicationFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "korvex-cli: no application folder (set KORVEX_HOME)\n");
    return 1;
  }
  if (options.clean) {
    if (!options.yes) {
      std::fprintf(stderr, "Do you want to clean the list? [y/N] ");
      std::string answer;
      // Only an answer starting with y or Y goes on. End of input, an empty line or any other
      // answer returns 0 without deleting anything and without printing anything more.
      if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y'))
        return 0;
    }
    const int deleted = CleanStateFiles(folder);
    // Plain output is a sentence with the count. JSON output is a single object, for example
    // {"deleted": 3}.
    if (!options.json)
      std::printf("%d recovery state%s deleted.\n", deleted, deleted == 1 ? "" : "s");
    else
      std::cout << nlohmann::ordered_json{{"deleted", deleted}}.dump(2) << '\n';
    return 0;
  }
  const std::vector<ListedState> states = ListStateFiles(folder);
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListedState& s : states) {
      list.push_back({{"name", s.description.name},
                      {"mode", s.description.unallocated ? "Partition Recovery" : s.description.modeText},
                      {"time", s.description.time},
                      {"file", s.path}});
    }
    // Invalid UTF-8 in names or paths is replaced, so dump does not throw.
    std::cout << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
  }
  if (states.empty()) {
    std::printf("No saved recovery states in %s\n", folder.c_str());
    return 0;
  }
  for (const ListedState& s : states) {
    std::printf(
        "%-40s %-24s %-18s %s\n", EscapeControls(s.description.name).c_str(),
        s.description.unallocated ? "Partition Recovery" : EscapeControls(s.description.modeText).c_str(),
        EscapeControls(s.description.time).c_str(), EscapeControls(s.path).c_str());
  }
  return 0;
}

}  // namespace

Command AddStatesCommand(CLI::App& app) {
  auto options = std::make_shared<StatesOptionsCli>();
  CLI::App* states = app.add_subcommand("states", "List the saved recovery states, or delete them");
  states->add_flag("--json", options->json, "Print the states as JSON");
  auto* clean = states->add_flag("--clean", options->clean, "Delete every saved recovery state");
  // needs(clean) makes CLI11 reject --yes without --clean at parse time.
  states->add_flag("--yes", options->yes, "Do not ask before deleting")->needs(clean);
  return {states, [options] { return RunStates(*options); }};
}

}  // namespace korvex::cli
