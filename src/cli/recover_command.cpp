// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli recover TARGET --out DIR`: the options and the printing of a recover session (the scan, or
// with --partition the search for lost partitions, or a state loaded; then the files that pass the
// filters saved below "Recovered Files" in DIR), with a progress line on a terminal.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/recover_choice.h"
#include "app/recover_session.h"
#include "cli/commands.h"
#include "cli/found_files_text.h"
#include "cli/interrupt.h"
#include "cli/recover_progress.h"
#include "cli/recover_report.h"
#include "cli/scan_target.h"
#include "cli/scripts_option.h"
#include "cli/state_target.h"
#include "cli/terminal_progress.h"
#include "common/text.h"
#include "scan/search_sink.h"

namespace korvex::cli {

namespace {

struct RecoverOptionsCli {
  TargetChoice choice;  // TARGET, --sector-size, --volume, --gap
  std::string out;
  FilterOptions filter;
  std::string from = "all";
  bool deleted = false;
  bool skipDamaged = false;
  bool withCopies = false;  // --with-copies
  std::string partitions;   // "N[,M...]", "all" or "raw": the lost-partition mode
  bool json = false;
  std::string state;          // --state FILE: recover from a saved state instead of scanning
  bool saveState = false;     // --save-state given
  std::string saveStateFile;  // its FILE; empty for the next tsN.rs
  std::string scripts;
  bool force = false;  // --force: write even when the chosen files seem not to fit
};

// The scan of the target (the whole drive in the lost-partition mode), its results and the state saved.
int ScanAndBuild(const RecoverOptionsCli& options, const OpenedTarget& opened, CRecoverSession& session) {
  CTerminalProgress progress;
  const ScanTarget scanned = options.partitions.empty() ? *opened.target : WholeDriveTarget(*opened.drive);
  progress.SetTarget(scanned.SectorsToScan(), opened.drive->GetBytesPerSector());
  progress.Announce(
      "Scanning " + EscapeControls(scanned.description) + " of " + EscapeControls(options.choice.target),
      options.json);
  session.SetWithCopies(options.withCopies);
  const ScanOutcome outcome =
      session.ScanForResults(scanned, {options.partitions, ParseSource(options.from)}, progress);
  if (outcome == ScanOutcome::kNotStarted)
    std::fprintf(stderr, "korvex-cli: the scan could not be started\n");
  if (outcome == ScanOutcome::kNoSuchPartition)
    std::fprintf(stderr, "korvex-cli: no partition %s among the %zu found (see korvex-cli partitions)\n",
                 options.partitions.c_str(), session.Partitions().size() - 1);
  if (outcome != ScanOutcome::kBuilt)
    return outcome == ScanOutcome::kNotStarted ? 1 : 2;
  progress.End(options.json, session.Machine());
  PrintCopiesLeftOut(session.CopiesLeftOut(), options.json);
  return options.saveState ? SaveStateTo(options.saveStateFile, session, options.choice.target, options.json)
                           : 0;
}

int RunRecover(const RecoverOptionsCli& options) {
  CatchInterrupts();
  std::optional<CRecoverSession> session;
  std::optional<OpenedState> state;
  RecoverReport report;
  report.json = options.json;
  report.targetPath = options.choice.target;
  if (!options.state.empty()) {
    // Only the state's drive is opened; the medium is read again just for the chosen files.
    state = OpenState(options.state, options.choice.target, session.emplace());
    if (state->status != 0)
      return state->status;
    report.targetPath = state->targetPath;
  } else if (options.choice.target.empty()) {
    std::fprintf(stderr, "korvex-cli: recover needs a TARGET or --state FILE\n");
    return 2;
  }
  // Checked before anything is read: a folder on the scanned device would overwrite what we read (and
  // one whose devices cannot be told might); one that cannot be written is better known before the scan.
  std::string refusal = OutputFolderRefusal(options.out, report.targetPath);
  if (refusal.empty())
    refusal = OutputFolderProblem(options.out);
  if (!refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: %s\n", EscapeControls(refusal).c_str());
    return 1;
  }
  const auto ignoredScripts = PrepareScripts(options.scripts);
  if (!ignoredScripts)
    return 1;
  report.ignoredScripts = *ignoredScripts;
  if (state) {
    report.scanned = state->loaded.target.description;
    if (options.withCopies && state->loaded.geometry.scanMode == kLostFileRecovery) {
      // The saved tree leaves the carved copies of listed files out; the state's carved files keep
      // them, and the results are built again with them.
      session->SetWithCopies(true);
      session->BuildLostFiles(nullptr, ParseSource(options.from));
    } else if (!session->Tree()) {
      session->HoldCarvedFiles();  // a state saved without its tree still has its carved files
    }
  } else {
    const OpenedTarget opened = OpenScanTarget(options.choice);
    if (opened.status != 0)
      return opened.status;
    report.scanned = opened.target->description;
    if (const int status = ScanAndBuild(options, opened, session.emplace(opened.drive->GetBytesPerSector())))
      return status;
  }
  FileFilter filter = FilterOf(options.filter, options.deleted);
  filter.skipDamaged = options.skipDamaged;
  const auto [files, bytes] = session->ChooseFiles(filter);
  report.chosen = files;
  if (files == 0 && (!filter.types.empty() || !filter.extensions.empty())) {
    // The filter matched nothing: say what was there.
    const std::vector<std::string> found = ExtensionsBelow(session->Tree());
    std::string list;
    for (const std::string& e : found)
      list += (list.empty() ? "" : ", ") + e;
    std::fprintf(stderr, "korvex-cli: no file found matches the filter; the extensions found are %s\n",
                 found.empty() ? "none" : EscapeControls(list).c_str());
  }
  if (const std::string tight = OutputSpaceProblem(options.out, bytes); !tight.empty() && !options.force) {
    std::fprintf(stderr, "korvex-cli: %s (--force writes as many as fit)\n", EscapeControls(tight).c_str());
    return 1;
  }
  CTerminalRecoverProgress progress(stderr, !options.json && CTerminalProgress::IsTerminal(stderr));
  CBlockingPump pump;
  const RecoverOutcome done = session->Recover(options.out, files, bytes, progress, &pump);
  progress.Finish();
  if (done.started && !done.ran) {
    std::fprintf(stderr, "korvex-cli: cannot create the output folder in %s\n", options.out.c_str());
    return 1;
  }
  report.outputDevice = DeviceOfFolder(options.out);
  return PrintOutcome(report, done);
}

}  // namespace

Command AddRecoverCommand(CLI::App& app) {
  auto options = std::make_shared<RecoverOptionsCli>();
  CLI::App* recover =
      app.add_subcommand("recover", "Find lost files on an image or device and save them to a folder");
  auto* target = recover->add_option("TARGET", options->choice.target, "Disk image or block device");
  recover->add_option("--out", options->out, "Folder to save into (on another drive than TARGET)")
      ->required();
  auto* volume = AddTargetOptions(*recover, options->choice);
  AddFilterOptions(*recover, options->filter);
  AddResultOptions(*recover, options->from, options->deleted, options->withCopies);
  recover
      ->add_option("--partition", options->partitions,
                   "Search the whole drive for lost partitions and save these: N[,M...] as korvex-cli "
                   "partitions numbers them, all, or raw")
      ->excludes(volume);
  recover->add_flag(
      "--json", options->json,
      "Print the output folder and every file handled as JSON; a file's \"path\" is where it was "
      "saved, below the output folder");
  recover->add_flag("--skip-damaged", options->skipDamaged, "Leave out the files known to be damaged");
  AddScriptsOption(recover, options->scripts);
  recover->add_flag("--force", options->force,
                    "Write even when the chosen files are larger than the free space of the output folder");
  auto* state = recover->add_option("--state", options->state,
                                    "Recover from the recovery state in FILE instead of scanning (TARGET, "
                                    "when given, is the image to read instead of the one the state names)");
  auto* save = recover
                   ->add_option("--save-state", options->saveStateFile,
                                "Save the scan as a recovery state in FILE (default: the next tsN.rs of the "
                                "application folder)")
                   ->expected(0, 1)
                   ->excludes(state);
  recover->footer(
      "Exit status: 0 when every chosen file was saved (or none was found), 3 when the job finished but some "
      "files failed (the summary says how many) or the output drive became full (every file is written under "
      "a hidden partial name and takes its own name only when whole: a failed file leaves nothing), 1 when "
      "nothing could be done (the target or the output "
      "folder was refused, or the chosen files are larger than its free space and --force was not given), 2 "
      "for a usage error, 130 when stopped by Ctrl-C or SIGTERM (the files written stay; the file being "
      "written is removed and reported as incomplete).");
  recover->callback([options, target, state, save] {
    if (target->count() == 0 && state->count() == 0)
      throw CLI::RequiredError("TARGET or --state");
    options->saveState = save->count() > 0;
  });
  return {recover, [options] { return RunRecover(*options); }};
}

}  // namespace korvex::cli
