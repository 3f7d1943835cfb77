// SPDX-License-Identifier: GPL-3.0-or-later
// Printing what a recover session saved, as a summary or as JSON.
#include "cli/recover_report.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/interrupt.h"
#include "common/text.h"
#include "storage/volume_entry.h"

namespace korvex::cli {

void PrintOutcome(const RecoverReport& report, const RecoverOutcome& done) {
  if (report.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecoveredFile& f : done.files) {
      list.push_back({{"path", f.path},
                      {"size", f.size},
                      {"startSector", f.startSector},
                      {"result", StatusName(f.status)}});
      if (f.error)
        list.back()["error"] = std::strerror(f.error);
    }
    const nlohmann::ordered_json out = {{"target", report.targetPath},
                                        {"scanned", report.scanned},
                                        {"outputFolder", done.outputFolder},
                                        {"written", done.written},
                                        {"failed", done.failed},
                                        {"incomplete", done.incomplete},
                                        {"interrupted", Interrupted()},
                                        {"bytes", done.writtenBytes},
                                        {"unreadableSectors", done.unreadableSectors},
                                        {"files", list},
                                        {"ignoredScripts", report.ignoredScripts}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return;
  }
  if (!report.chosen) {
    std::cout << "No files to recover.\n";
    return;
  }
  std::printf("%s written (%s), %u failed", CountOf(done.written, "file").c_str(),
              SizeText(done.writtenBytes).c_str(), done.failed);
  if (done.incomplete)
    std::printf(", %u incomplete", done.incomplete);
  std::printf(" of %s chosen%s.\n", CountOf(report.chosen, "file").c_str(),
              Interrupted() ? "; stopped by an interrupt" : "");
  if (done.unreadableSectors)
    std::printf("%llu sectors could not be read and were written as zeros.\n",
                static_cast<unsigned long long>(done.unreadableSectors));
  if (done.ran)
    std::printf("Recovered files are in %s\n", done.outputFolder.c_str());
}

}  // namespace korvex::cli
