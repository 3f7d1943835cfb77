// SPDX-License-Identifier: GPL-3.0-or-later
// korvex: the wizard. Options: --image FILE[:4096] adds a disk image (as korvex-cli does); --tour OUTDIR
// walks through the three flows on the images given and writes a picture of every page and dialog.
#include <QApplication>
#include <QCommandLineParser>

#include "common/version.h"
#include "platform/app_folder.h"
#include "platform/drive_table.h"
#include "platform/sysfs_drives.h"
#include "ui/main_frame.h"
#include "ui/prompts.h"
#include "ui/screenshot_tour.h"
#include "ui/udisks_opener.h"
#include "ui/wizard.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("korvex");
  QApplication::setApplicationVersion(QString::fromStdString(korvex::VersionText()));
  // Ties the window to the installed korvex.desktop (its icon and name in docks and task bars).
  QGuiApplication::setDesktopFileName("korvex");
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Korvex Deza Zizezuzi: find lost files on memory cards, USB drives and disks");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption image("image", "Add a disk image; FILE:4096 for 4096-byte sectors.", "FILE");
  QCommandLineOption tour("tour", "Walk through the flows and save a picture of each page in DIR.", "DIR");
  parser.addOption(image);
  parser.addOption(tour);
  parser.process(app);

  auto& table = korvex::platform::DriveTable::Instance();
  for (const QString& value : parser.values(image)) {
    QString path = value;
    std::uint32_t sectorSize = 512;
    if (value.endsWith(":4096") || value.endsWith(":512")) {
      sectorSize = value.section(':', -1).toUInt();
      path = value.section(':', 0, -2);
    }
    table.AddImage(path.toStdString(), sectorSize);
  }

  korvex::CMessageBoxPrompts prompts;
  if (parser.isSet(tour))
    return korvex::RunScreenshotTour(parser.value(tour), korvex::platform::ApplicationFolder());

  // Drives the user may not read are opened read-only through UDisks2, which asks for the password.
  korvex::CUDisksOpener opener;
  korvex::CMainFrame frame(prompts, korvex::platform::ApplicationFolder());
  prompts.SetParent(&frame);
  frame.Wizard()->Flow().SetListsBlockDevices(true);
  frame.Wizard()->Flow().SetDriveOpener(&opener);
  frame.show();
  return app.exec();
}
