// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's lost-file scan of one image, timed: the real window, mode 0, the image's first target,
// Next, and the found-files page with its tree. Prints the files found and the seconds from Next to
// the page. bench/compare_wizard_scan.sh runs it beside `korvex-cli scan` on the same image.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "app/image_sector_size.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/wizard.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex_wizard_scan_timing IMAGE\n");
    return 2;
  }
  const std::string image = argv[1];
  const std::uint32_t sectorSize = korvex::DetectImageSectorSize(image);
  korvex::platform::DriveTable::Instance().AddImage(image, sectorSize ? sectorSize : 512);
  QTemporaryDir states;
  korvex::ScriptedPrompts prompts;
  korvex::CMainFrame frame(prompts, states.path().toStdString());
  frame.show();
  korvex::Cpage& wizard = *frame.Wizard();
  wizard.ModePage()->ModeButton(korvex::kLostFileRecovery)->click();
  if (wizard.Flow().Targets().empty()) {
    std::fprintf(stderr, "korvex_wizard_scan_timing: %s lists no target\n", image.c_str());
    return 1;
  }
  wizard.DevicePage()->Select(0);
  QElapsedTimer clock;
  clock.start();
  wizard.Button(korvex::Cpage::kNext)->click();  // returns when the results are shown
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  korvex::CFileSystemNode* tree = wizard.Flow().FoundTree();
  if (wizard.CurrentPage() != korvex::kPageFiles || !tree) {
    std::fprintf(stderr, "korvex_wizard_scan_timing: the scan did not reach the found files\n");
    return 1;
  }
  korvex::TreeStatistics stats;
  tree->GetStatistics(stats);
  std::printf("%u files, %.2f s from Next to the found files\n", stats.totalFiles, seconds);
  wizard.Flow().WaitForSave();
  return 0;
}
