// SPDX-License-Identifier: GPL-3.0-or-later
// Printing what a recover session saved, as a summary or as JSON.
#include "cli/recover_report.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "common/text.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

namespace {
// Exit status when the job finished but some chosen files could not be saved.
constexpr int kSomeFilesFailedStatus = 3;
// Why a file failed when no system call did: its data runs could not be followed on the source (past
// its end, or none where data was promised).
constexpr const char* kUnreadableData = "its data could not be read from the source";
}  // namespace

// For problems {"a", "b"} the result is "a; b"; with no problems it is an empty string.
std::string JoinProblems(const ConditionReport& report) {
  std::string text;
  for (const std::string& problem : report.problems)
    text += (text.empty() ? "" : "; ") + problem;
  return text;
}

int PrintOutcome(const RecoverReport& report, const RecoverOutcome& done) {
  // This notice goes to stderr before the report, so stdout holds only the summary or the JSON.
  if (done.diskFull) {
    std::fprintf(stderr, "korvex-cli: no space left on %s: %u of %u files written\n",
                 EscapeControls(report.outputDevice).c_str(), done.written, report.chosen);
  }
  // A full disk outranks an interrupt, and an interrupt outranks failed files: an interrupted job
  // with two failures exits with `kInterruptedStatus`, while a disk that became full gives 3 even
  // after an interrupt.
  const int status = done.diskFull   ? kSomeFilesFailedStatus
                     : Interrupted() ? kInterruptedStatus
                     : done.failed   ? kSomeFilesFailedStatus
                                     : 0;
  if (report.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecoveredFile& f : done.files) {
      list.push_back({{"path", f.path},
                      {"size", f.size},
                      {"startSector", f.startSector},
                      {"result", StatusName(f.status)},
                      {"condition", ConditionName(f.condition.condition)},
                      {"problems", f.condition.problems}});
      // Only failed files carry "error": the system message for `f.error` when it is non-zero,
      // otherwise the text saying the data could not be read from the source.
      if (f.status == kFailed)
        list.back()["error"] = f.error ? std::strerror(f.error) : kUnreadableData;
    }
    const nlohmann::ordered_json out = {{"schema", kJsonSchema},
                                        {"target", report.targetPath},
                                        {"scanned", report.scanned},
                                        {"outputFolder", done.outputFolder},
                                        {"written", done.written},
                                        {"failed", done.failed},
                                        {"incomplete", done.incomplete},
                                        {"interrupted", Interrupted()},
                                        {"bytes", done.writtenBytes},
                                        {"unreadableSectors", done.unreadableSectors},
                                        {"intact", done.conditions.intact},
                                        {"damaged", done.conditions.damaged},
                                        {"unchecked", done.conditions.unchecked},
                                        {"files", list},
                                        {"ignoredScripts", report.ignoredScripts}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return status;
  }
  // With nothing chosen the summary shrinks to one line, but the status computed above is still
  // returned, so an interrupt still shows in the exit status.
  if (!report.chosen) {
    std::cout << "No files to recover.\n";
    return status;
  }
  // Example: "3 files written (1.2 MB), 1 failed, 1 incomplete of 5 files chosen."
  std::printf("%s written (%s), %u failed", CountOf(done.written, "file").c_str(),
              SizeText(done.writtenBytes).c_str(), done.failed);
  if (done.incomplete)
    std::printf(", %u incomplete", done.incomplete);
  std::printf(" of %s chosen%s.\n", CountOf(report.chosen, "file").c_str(),
              Interrupted() ? "; stopped by an interrupt" : "");
  // The condition counts describe only the files written, so they are left out when none was
  // written.
  if (done.written)
    std::printf("Of the files written: %u intact, %u damaged, %u unchecked.\n", done.conditions.intact,
                done.conditions.damaged, done.conditions.unchecked);
  // Each damaged file is listed with its reasons joined by `JoinProblems`.
  for (const RecoveredFile& f : done.files)
    if (f.condition.IsDamaged())
      std::printf("  damaged: %s (%s)\n", f.path.c_str(), JoinProblems(f.condition).c_str());
  // Sectors that could not be read were filled with zeros in the saved files, so this count tells
  // how much of the written data is not real content.
  if (done.unreadableSectors)
    std::printf("%llu sectors could not be read and were written as zeros.\n",
                static_cast<unsigned long long>(done.unreadableSectors));
  // The folder is named only when the writer actually ran, since otherwise nothing may have been
  // created there.
  if (done.ran)
    std::printf("Recovered files are in %s\n", done.outputFolder.c_str());
  return status;
}

}  // namespace korvex::cli
