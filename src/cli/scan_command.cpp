// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli scan TARGET`: a lost-file scan of an image or device, or of one of its volumes or gaps,
// with the progress line on a terminal, then the files found per result root (or every file as JSON):
// the file systems' trees and the carved files. A scan can be saved as a recovery state and resumed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/recover_session.h"
#include "cli/commands.h"
#include "cli/found_files_text.h"
#include "cli/interrupt.h"
#include "cli/scan_target.h"
#include "cli/scripts_option.h"
#include "cli/state_target.h"
#include "cli/terminal_progress.h"
#include "common/text.h"
#include "storage/drive_list.h"

namespace korvex::cli {

namespace {

struct ScanOptionsCli {
  TargetChoice choice;  // TARGET, --sector-size, --volume, --gap
  std::string from = "all";
  bool deleted = false;
  bool withCopies = false;  // --with-copies
  bool list = false;
  bool json = false;
  bool saveState = false;     // --save-state given
  std::string saveStateFile;  // its FILE; empty for the next tsN.rs
  std::string resume;         // --resume FILE
  std::string scripts;
};

int RunScan(const ScanOptionsCli& options) {
  CatchInterrupts();
  const auto ignoredScripts = PrepareScripts(options.scripts);
  if (!ignoredScripts)
    return 1;
  std::optional<CRecoverSession> session;
  OpenedState state;
  std::optional<ScanTarget> target;
  std::string targetPath = options.choice.target;
  if (!options.resume.empty()) {
    // The state's own drive and target, with the finds made before it was stopped.
    state = OpenState(options.resume, options.choice.target, session.emplace());
    if (state.status != 0)
      return state.status;
    target = state.loaded.target;
    targetPath = state.targetPath;
  } else {
    if (options.choice.target.empty()) {
      std::fprintf(stderr, "korvex-cli: scan needs a TARGET or --resume FILE\n");
      return 2;
    }
    const OpenedTarget opened = OpenScanTarget(options.choice);
    if (opened.status != 0)
      return opened.status;
    target = opened.target;
    session.emplace(opened.drive->GetBytesPerSector());
  }
  CDevice* drive = target->drive;

  // A resumed scan saves back into its own file unless told otherwise.
  std::optional<std::string> statePath;
  bool reserved = false;
  if (options.saveState) {
    const std::string requested = options.saveStateFile.empty() ? options.resume : options.saveStateFile;
    reserved = requested.empty();
    statePath = StateFileFor(requested);
    if (!statePath)
      return 1;
  }

  CTerminalProgress progress;
  progress.SetTarget(target->SectorsToScan(), drive->GetBytesPerSector());
  const bool resuming = !options.resume.empty();
  const bool scanNeeded = !resuming || state.loaded.geometry.interrupted;
  progress.Announce(scanNeeded ? std::string(resuming ? "Resuming the scan of " : "Scanning ") +
                                     EscapeControls(target->description) + " of " + EscapeControls(targetPath)
                               : "The scan saved in " + options.resume + " is complete; nothing to resume",
                    options.json);
  if (scanNeeded) {
    const bool started = resuming ? session->Resume(*target, state.loaded.geometry.resumeBlock, progress)
                                  : session->Scan(*target, progress);
    if (!started) {
      std::fprintf(stderr, "korvex-cli: the scan could not be started\n");
      return 1;
    }
  }
  session->SetWithCopies(options.withCopies);
  session->BuildLostFiles(&progress, ParseSource(options.from));
  progress.End(!scanNeeded, session->Machine());
  PrintCopiesLeftOut(session->CopiesLeftOut(), options.json);

  const std::vector<ResultRoot>& roots = session->Roots();
  const std::vector<FoundFileEntry> files = ListFoundFiles(roots, options.deleted);
  // The state keeps the roots shown, under the device root as the writer and a later recover walk them.
  const int saveStatus =
      statePath ? SaveStateOf(*statePath, reserved, *session, targetPath, options.json) : 0;
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FoundFileEntry& f : files) {
      const std::string folder = f.folder.substr(f.folder.rfind('/') + 1);
      // "type" and "folder" keep their first meanings (extension, type) for the scripts that read them.
      list.push_back({{"name", f.name},
                      {"extension", f.extension},
                      {"typeName", f.typeName},
                      {"type", f.extension},
                      {"folder", folder},
                      {"size", f.size},
                      {"startSector", f.startSector},
                      {"path", f.folder + "/" + f.name},
                      {"deleted", f.deleted},
                      {"condition", ConditionName(f.condition.condition)},
                      {"problems", f.condition.problems},
                      {"source", SourceName(f.fileSystemType)}});
    }
    nlohmann::ordered_json out = {{"schema", kJsonSchema},
                                  {"target", targetPath},
                                  {"scanned", target->description},
                                  {"sectors", target->SectorsToScan()},
                                  {"sectorSize", drive->GetBytesPerSector()},
                                  {"unreadableSectors", session->Machine().UnreadableSectors()},
                                  {"interrupted", session->Machine().Interrupted()},
                                  {"carvedCopiesLeftOut", session->CopiesLeftOut()},
                                  {"files", list},
                                  {"ignoredScripts", *ignoredScripts}};
    if (statePath && saveStatus == 0)
      out["stateFile"] = *statePath;
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    PrintRoots(roots, files, options.list);
  }
  return saveStatus != 0 ? saveStatus : Interrupted() ? kInterruptedStatus : 0;
}

}  // namespace

Command AddScanCommand(CLI::App& app) {
  auto options = std::make_shared<ScanOptionsCli>();
  CLI::App* scan = app.add_subcommand("scan", "Find lost files on an image or device by their content");
  auto* target = scan->add_option("TARGET", options->choice.target, "Disk image or block device");
  AddTargetOptions(*scan, options->choice);
  AddResultOptions(*scan, options->from, options->deleted, options->withCopies);
  scan->add_flag("--list", options->list, "Print the path of every file found");
  scan->add_flag(
      "--json", options->json,
      "Print every file found as JSON; a file's \"path\" is where recover saves it, below the output "
      "folder");
  AddScriptsOption(scan, options->scripts);
  auto* save =
      scan->add_option(
              "--save-state", options->saveStateFile,
              "Save the scan as a recovery state in FILE (default: the next tsN.rs of the application "
              "folder; with --resume, the resumed file)")
          ->expected(0, 1);
  auto* resume = scan->add_option("--resume", options->resume,
                                  "Continue the stopped scan saved in FILE (TARGET, when given, is the image "
                                  "to read instead of the one the state names)");
  scan->callback([options, target, resume, save] {
    if (target->count() == 0 && resume->count() == 0)
      throw CLI::RequiredError("TARGET or --resume");
    options->saveState = save->count() > 0;
  });
  return {scan, [options] { return RunScan(*options); }};
}

}  // namespace korvex::cli
