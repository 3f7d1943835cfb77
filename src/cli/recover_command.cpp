// `korvex-cli recover TARGET --out DIR`: the lost-file scan of `scan` (or, with --partition, the search
// for lost partitions over the whole drive and the trees of the chosen ones), then every found file that
// passes the filters saved below "Recovered Files" in DIR, with a progress line on a terminal and a
// summary (or one JSON object) at the end.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/found_files.h"
#include "app/lost_file_scan.h"
#include "app/recover_choice.h"
#include "app/result_building.h"
#include "cli/commands.h"
#include "cli/found_files_text.h"
#include "cli/interrupt.h"
#include "cli/recover_progress.h"
#include "cli/scan_target.h"
#include "cli/scripts_option.h"
#include "cli/state_target.h"
#include "cli/terminal_progress.h"
#include "common/database.h"
#include "common/text.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "output/file_services.h"
#include "output/recovered_file_writer.h"
#include "scan/search_sink.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

namespace {

struct RecoverOptionsCli {
  std::string target;
  std::string out;
  std::uint32_t sectorSize = 512;
  std::optional<std::size_t> volume;
  std::optional<std::size_t> gap;
  std::string map;
  std::vector<std::string> types;
  std::vector<std::string> extensions;
  std::string from = "all";
  bool deleted = false;
  std::string partitions;  // "N[,M...]", "all" or "raw": the lost-partition mode
  bool json = false;
  std::string state;          // --state FILE: recover from a saved state instead of scanning
  bool saveState = false;     // --save-state given
  std::string saveStateFile;  // its FILE; empty for the next tsN.rs
  std::string scripts;
};

// The type names of --type and the classification each stands for.
const std::map<std::string, std::uint16_t>& TypeNames() {
  static const std::map<std::string, std::uint16_t> names = {{"picture", kTypePicture},
                                                             {"video", kTypeMultimedia},
                                                             {"document", kTypeOffice},
                                                             {"archive", kTypeArchive},
                                                             {"other", kTypeOther}};
  return names;
}

FileFilter FilterOf(const RecoverOptionsCli& options) {
  FileFilter filter;
  for (const std::string& t : options.types)
    filter.types.push_back(TypeNames().at(t));
  filter.extensions = options.extensions;
  filter.deletedOnly = options.deleted;
  return filter;
}

// Exit status when the job finished but some chosen files could not be saved.
constexpr int kSomeFilesFailedStatus = 3;

// A cancelled file is the one being written when the job was stopped: what was written of it stays.
const char* ResultName(std::uint32_t result) {
  return result == kWritten ? "written" : result == kCancelled ? "incomplete" : "failed";
}

int RunRecover(const RecoverOptionsCli& options) {
  CatchInterrupts();
  auto scan = std::make_unique<CLostFileScan>();
  std::string targetPath = options.target;
  std::optional<OpenedState> state;
  if (!options.state.empty()) {
    // Only the state's drive is opened; the medium is read again just for the chosen files.
    state = OpenState(options.state, options.target, *scan);
    if (state->status != 0)
      return state->status;
    targetPath = state->targetPath;
  } else if (options.target.empty()) {
    std::fprintf(stderr, "korvex-cli: recover needs a TARGET or --state FILE\n");
    return 2;
  }
  // Refused before anything is created: a folder on the scanned device would overwrite what we read,
  // and one whose devices cannot be told might.
  if (const std::string refusal = OutputFolderRefusal(options.out, targetPath); !refusal.empty()) {
    std::fprintf(stderr, "korvex-cli: %s\n", EscapeControls(refusal).c_str());
    if (state)
      ReleaseTree(state->loaded.tree);
    return 1;
  }
  const auto ignoredScripts = PrepareScripts(options.scripts);
  if (!ignoredScripts)
    return 1;
  std::optional<ScanTarget> chosen;
  IDevice* source = nullptr;  // what the files are read from
  CFileSystemNode* root = nullptr;
  if (state) {
    chosen = state->loaded.target;
    source = chosen->device;
    // A state saved without its tree still has its carved files.
    root = state->loaded.tree ? state->loaded.tree : scan->BuildRawTree(nullptr);
  } else {
    const OpenedTarget opened =
        OpenScanTarget({options.target, options.sectorSize, options.volume, options.gap, options.map});
    if (opened.status != 0)
      return opened.status;
    chosen = opened.target;

    CTerminalProgress scanProgress;
    const bool partitionMode = !options.partitions.empty();
    // The lost-partition mode reads the whole drive.
    ScanTarget scanned = *chosen;
    if (partitionMode) {
      scanned = ScanTarget{};
      scanned.description = "the whole drive";
      scanned.device = opened.drive;
      scanned.drive = opened.drive;
    }
    source = scanned.device;
    scanProgress.SetTotalSectors(scanned.SectorsToScan());
    if (!options.json)
      std::fprintf(stderr, "Scanning %s of %s\n", EscapeControls(scanned.description).c_str(),
                   EscapeControls(options.target).c_str());
    scan = std::make_unique<CLostFileScan>(opened.drive->GetBytesPerSector());
    const auto start = std::chrono::steady_clock::now();
    if (!scan->Run(scanned, scanProgress, nullptr, partitionMode ? 1 : 0)) {
      std::fprintf(stderr, "korvex-cli: the scan could not be started\n");
      return 1;
    }
    std::vector<ResultRoot> roots;
    if (partitionMode) {
      CandidateList listed = ProbeLostPartitions(scan->Machine(), scanned.SectorsToScan(), &scanProgress);
      const std::optional<std::vector<std::size_t>> picked = ChoosePartitions(listed, options.partitions);
      if (!picked) {
        std::fprintf(stderr, "korvex-cli: no partition %s among the %zu found (see korvex-cli partitions)\n",
                     options.partitions.c_str(), listed.size() - 1);
        return 2;
      }
      for (const std::size_t i : *picked) {
        if (CFileSystemNode* tree = BuildPartitionTree(scan->Machine(), *listed[i], &scanProgress))
          roots.push_back({listed[i]->name, tree, listed[i]->type});
      }
    } else {
      roots = BuildLostFileResults(scan->Machine(), &scanProgress);
      SelectRoots(roots, ParseSource(options.from));
    }
    scanProgress.Progress(CDataBase::Instance().progressTotal.load(), 1);
    if (!options.json)
      scanProgress.PrintSummary(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    root = roots.empty() ? nullptr : HoldRoots(roots);
    if (options.saveState) {
      const bool reserved = options.saveStateFile.empty();
      const auto statePath = StateFileFor(options.saveStateFile);
      if (!statePath ||
          SaveStateOf(*statePath, reserved, *scan, scanned, root, options.target, options.json) != 0) {
        ReleaseTree(root);
        return 1;
      }
    }
  }

  const auto [files, bytes] =
      root ? CheckFilesByFilter(root, FilterOf(options)) : std::pair<std::uint32_t, std::uint64_t>{0, 0};
  CTerminalRecoverProgress progress(stderr, !options.json && CTerminalProgress::IsTerminal(stderr));
  progress.Begin(files, bytes);
  RecoverJob job(&progress, source, root, options.out);
  CBlockingPump pump;
  // A scan stopped by an interrupt saves nothing: the output folder is not even made.
  const bool write = files && !Interrupted();
  const std::uint32_t ran = write ? job.Start(&pump) : 0;
  progress.Finish();
  ReleaseTree(root);
  if (write && !ran) {
    std::fprintf(stderr, "korvex-cli: cannot create the output folder in %s\n", options.out.c_str());
    return 1;
  }

  std::uint32_t written = 0;
  std::uint32_t failed = 0;
  std::uint32_t incomplete = 0;
  std::uint64_t writtenBytes = 0;
  for (const RecoveredFileRecord& r : job.Records()) {
    if (r.result == kWritten) {
      written += 1;
      writtenBytes += r.size;
    } else if (r.result == kFailed) {
      failed += 1;
    } else {
      incomplete += 1;
    }
  }
  const bool interrupted = Interrupted();
  const int status = interrupted ? kInterruptedStatus : failed ? kSomeFilesFailedStatus : 0;
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecoveredFileRecord& r : job.Records()) {
      list.push_back({{"path", r.path},
                      {"size", r.size},
                      {"startSector", r.startSector},
                      {"result", ResultName(r.result)}});
    }
    nlohmann::ordered_json out = {{"target", targetPath},
                                  {"scanned", chosen->description},
                                  {"outputFolder", ran ? job.OutputFolder() : ""},
                                  {"written", written},
                                  {"failed", failed},
                                  {"incomplete", incomplete},
                                  {"interrupted", interrupted},
                                  {"bytes", writtenBytes},
                                  {"unreadableSectors", job.UnreadableSectors()},
                                  {"files", list},
                                  {"ignoredScripts", *ignoredScripts}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return status;
  }
  if (!files) {
    std::cout << "No files to recover.\n";
    return status;
  }
  std::printf("%s written (%s), %u failed", CountOf(written, "file").c_str(), SizeText(writtenBytes).c_str(),
              failed);
  if (incomplete)
    std::printf(", %u incomplete", incomplete);
  std::printf(" of %s chosen%s.\n", CountOf(files, "file").c_str(),
              interrupted ? "; stopped by an interrupt" : "");
  if (const std::uint64_t unreadable = job.UnreadableSectors())
    std::printf("%llu sectors could not be read and were written as zeros.\n",
                static_cast<unsigned long long>(unreadable));
  if (ran)
    std::printf("Recovered files are in %s\n", job.OutputFolder().c_str());
  return status;
}

}  // namespace

Command AddRecoverCommand(CLI::App& app) {
  auto options = std::make_shared<RecoverOptionsCli>();
  CLI::App* recover =
      app.add_subcommand("recover", "Find lost files on an image or device and save them to a folder");
  auto* target = recover->add_option("TARGET", options->target, "Disk image or block device");
  recover->add_option("--out", options->out, "Folder to save into (on another drive than TARGET)")
      ->required();
  recover->add_option("--sector-size", options->sectorSize, "Sector size of an image file")
      ->check(CLI::IsMember({512u, 4096u}));
  auto* volume = recover->add_option(
      "--volume", options->volume,
      "Scan the N-th volume of the target, counted from 1 as korvex-cli drives lists them");
  recover
      ->add_option("--gap", options->gap,
                   "Scan the unallocated gap N, (UnallocatedN) under its drive in korvex-cli drives")
      ->excludes(volume);
  recover->add_option("--map", options->map, kMapOptionHelp);
  recover
      ->add_option("--type", options->types,
                   "Only files of these kinds: picture,video,document,archive,other")
      ->delimiter(',')
      ->check(CLI::IsMember({"picture", "video", "document", "archive", "other"}));
  recover->add_option("--ext", options->extensions, "Only files with these extensions: JPG,PNG,...")
      ->delimiter(',');
  AddResultOptions(*recover, options->from, options->deleted);
  recover
      ->add_option("--partition", options->partitions,
                   "Search the whole drive for lost partitions and save these: N[,M...] as korvex-cli "
                   "partitions numbers them, all, or raw")
      ->excludes(volume);
  recover->add_flag("--json", options->json, "Print the output folder and every file handled as JSON");
  AddScriptsOption(recover, options->scripts);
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
      "files failed (the summary says how many), 1 when nothing could be done (the target or the output "
      "folder "
      "was refused), 2 for a usage error, 130 when stopped by Ctrl-C or SIGTERM (what was written stays; the "
      "file being written is reported as incomplete).");
  recover->callback([options, target, state, save] {
    if (target->count() == 0 && state->count() == 0)
      throw CLI::RequiredError("TARGET or --state");
    options->saveState = save->count() > 0;
  });
  return {recover, [options] { return RunRecover(*options); }};
}

}  // namespace korvex::cli
