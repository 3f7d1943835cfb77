// SPDX-License-Identifier: GPL-3.0-or-later
// The UDisks2 drive opener against a stand-in daemon on a private bus of its own (started here from
// dbus-daemon): it opens a drive node read-only and the device reads its boot sector through the
// descriptor; a missing bus or service and the daemon's refusals come back as reasons; and the wizard
// lists a drive the process may not open through it, or says why it cannot.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "denied_file.h"
#include "fixtures.h"
#include "platform/block_device.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "storage/device.h"
#include "storage/drive_list.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/udisks_opener.h"
#include "ui/wizard.h"

namespace korvex {

namespace {

// Whether an item of the tree, at any depth, shows `text` in its first column.
bool ListShows(const QTreeWidget* list, const QString& text) {
  std::vector<const QTreeWidgetItem*> items;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    items.push_back(list->topLevelItem(i));
  while (!items.empty()) {
    const QTreeWidgetItem* item = items.back();
    items.pop_back();
    if (item->text(0).contains(text))
      return true;
    for (int i = 0; i < item->childCount(); ++i)
      items.push_back(item->child(i));
  }
  return false;
}

// A program run beside the test, its standard output read line by line. Started with posix_spawn:
// QProcess starts children through clone(), which ThreadSanitizer's runtime cannot follow.
class ChildProcess {
 public:
  ~ChildProcess() { Stop(SIGKILL); }

  bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    Stop(SIGKILL);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0) {
      close(out[0]);
      pid_ = -1;
      return false;
    }
    out_ = out[0];
    return true;
  }

  // The next line of output without its end, or nothing when none comes within `ms` milliseconds.
  std::optional<std::string> ReadLine(int ms) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_, POLLIN, 0};
      char chunk[256];
      if (out_ < 0 || poll(&ready, 1, ms) <= 0)
        return std::nullopt;
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0)
        return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool Running() const { return pid_ > 0; }

  void Stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0)
      close(out_);
    out_ = -1;
    buffer_.clear();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace

class UDisksOpenerTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  ChildProcess bus_;
  ChildProcess udisks_;
  QString address_;
  std::string card_;

  // Starts the stand-in daemon serving `node` from the card, with `extra` arguments.
  bool StartUDisks(const std::string& node, const QStringList& extra = {}) {
    std::vector<std::string> arguments{address_.toStdString(), node, card_};
    for (const QString& e : extra)
      arguments.push_back(e.toStdString());
    if (!udisks_.Start(KORVEX_FAKE_UDISKS, arguments))
      return false;
    const std::optional<std::string> line = udisks_.ReadLine(10000);
    return line && QByteArray::fromStdString(*line).trimmed() == "ready";
  }
  void StopUDisks() { udisks_.Stop(SIGKILL); }

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
      QSKIP("dbus-daemon is not installed (Debian package dbus-daemon): no private bus to test on");
    // A bus of our own, open to everyone on it like a session bus, at a socket in the test's folder.
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << folder_.filePath(QStringLiteral("bus")).toStdString()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    QVERIFY2(bus_.Start(daemon.toStdString(),
                        {"--config-file=" + config.toStdString(), "--nofork", "--print-address=1"}),
             "dbus-daemon does not start");
    const std::optional<std::string> line = bus_.ReadLine(10000);
    QVERIFY2(line.has_value(), "dbus-daemon prints no address");
    address_ = QString::fromStdString(*line).trimmed();
    QVERIFY(address_.startsWith(QStringLiteral("unix:")));
    card_ = folder_.filePath(QStringLiteral("sdx")).toStdString();
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), card_);
  }

  void cleanupTestCase() {
    StopUDisks();
    bus_.Stop(SIGTERM);
  }

  void cleanup() {
    StopUDisks();
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  void OpensTheNodeReadOnlyAndTheDeviceReadsItsBootSector() {
    QVERIFY(StartUDisks(card_));
    CUDisksOpener opener(address_);
    DriveOpenAnswer answer = opener.OpenReadOnly(card_);
    QVERIFY2(answer.descriptor, answer.reason.c_str());
    QCOMPARE(answer.reason, std::string());
    QCOMPARE(platform::CheckReadOnlySource(answer.descriptor.Get()), 0);

    platform::DriveTable::Instance().SetBlockDevices(std::vector<std::string>{card_});
    CDevice drive(0, std::move(answer.descriptor));
    QCOMPARE(drive.Open(), 1);
    QCOMPARE(drive.GetSectorCount(), std::filesystem::file_size(card_) / 512);
    std::uint8_t sector[512] = {};
    QCOMPARE(drive.Read(sector, 0, 1, 512), 1);
    QCOMPARE(sector[510], std::uint8_t{0x55});
    QCOMPARE(sector[511], std::uint8_t{0xAA});
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sector) + 82, 8), QByteArray("FAT32   "));
  }

  // A mounted node refuses the exclusive open of OpenForBackup; it is read through OpenDevice "r".
  void AMountedNodeIsOpenedReadOnlyAllTheSame() {
    QVERIFY(StartUDisks(card_, {"--busy"}));
    CUDisksOpener opener(address_);
    DriveOpenAnswer answer = opener.OpenReadOnly(card_);
    QVERIFY2(answer.descriptor, answer.reason.c_str());
    QCOMPARE(platform::CheckReadOnlySource(answer.descriptor.Get()), 0);
  }

  void RefusalsSayWhy_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("daemon");  // empty: no daemon on the bus
    QTest::addColumn<bool>("noBus");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("reason");
    const QString card = QString::fromStdString(card_);
    const int refused = static_cast<int>(DriveAccess::kRefused);
    const int unavailable = static_cast<int>(DriveAccess::kUnavailable);
    const int failed = static_cast<int>(DriveAccess::kFailed);
    QTest::newRow("no bus") << card << QStringList() << true << unavailable << "no system bus";
    QTest::newRow("no daemon") << card << QStringList() << false << unavailable << "UDisks2 is not running: ";
    QTest::newRow("node unknown to it") << "/dev/korvex-none" << QStringList{"serve"} << false << unavailable
                                        << "UDisks2 does not know /dev/korvex-none";
    QTest::newRow("password refused")
        << card
        << QStringList{"--refuse", "org.freedesktop.UDisks2.Error.NotAuthorized",
                       "Not authorized to perform operation"}
        << false << refused << "Not authorized to perform operation";
    QTest::newRow("question dismissed")
        << card
        << QStringList{"--refuse", "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                       "The authentication dialog was dismissed"}
        << false << refused << "The authentication dialog was dismissed";
    QTest::newRow("descriptor open for writing") << card << QStringList{"--writable"} << false << failed
                                                 << "UDisks2 gave a descriptor open for writing";
    QTest::newRow("node busy") << card
                               << QStringList{"--refuse", "org.freedesktop.UDisks2.Error.Failed",
                                              "Error opening /dev/sdx: busy"}
                               << false << failed << "Error opening /dev/sdx: busy";
  }

  void RefusalsSayWhy() {
    QFETCH(QString, node);
    QFETCH(QStringList, daemon);
    QFETCH(bool, noBus);
    QFETCH(int, access);
    QFETCH(QString, reason);
    if (!daemon.isEmpty()) {
      daemon.removeAll(QStringLiteral("serve"));
      // The daemon serves the card's node; another node is unknown to it.
      QVERIFY(StartUDisks(card_, daemon));
    }
    CUDisksOpener opener(noBus ? QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("no-bus"))
                               : address_);
    const DriveOpenAnswer answer = opener.OpenReadOnly(node.toStdString());
    QVERIFY(!answer.descriptor);
    QCOMPARE(static_cast<int>(answer.access), access);
    QVERIFY2(QString::fromStdString(answer.reason).startsWith(reason), answer.reason.c_str());
  }

  // The whole way: the wizard lists the card's volume of a USB drive node it may not open, read through
  // the daemon's descriptor; when the daemon refuses, the list says the password was not given.
  void TheWizardListsADriveItMayNotOpen() {
    QVERIFY(StartUDisks(card_));
    platform::BlockDeviceDescription stick;
    stick.path = card_;
    stick.busType = platform::kBusUsb;
    stick.model = "Flash Disk";
    platform::DriveTable::Instance().SetBlockDevices(std::vector<platform::BlockDeviceDescription>{stick});
    const testing::DeniedFile denied(card_);
    QCOMPARE(denied.OpenError(), EACCES);

    QTemporaryDir states;
    ScriptedPrompts prompts;
    CUDisksOpener opener(address_);
    CMainFrame frame(prompts, states.path().toStdString());
    frame.Wizard()->Flow().SetDriveOpener(&opener);
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(0), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QVERIFY(ListShows(wizard.DevicePage()->List(), QStringLiteral("KORVEX CARD")));
    QCOMPARE(wizard.DevicePage()->Notice()->text(), QString());

    StopUDisks();
    QVERIFY(StartUDisks(card_, {"--refuse", "org.freedesktop.UDisks2.Error.NotAuthorized",
                                "Not authorized to perform operation"}));
    QTest::mouseClick(wizard.Button(Cpage::kRefresh), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QVERIFY(!ListShows(wizard.DevicePage()->List(), QStringLiteral("KORVEX CARD")));
    QCOMPARE(
        wizard.DevicePage()->Notice()->text(),
        QString("1 drive not listed: reading it needs the administrator password, which was not given (Not "
                "authorized to perform operation). Press Refresh and the password is asked again."));
  }
};

}  // namespace korvex

QTEST_MAIN(korvex::UDisksOpenerTest)
#include "udisks_opener_test.moc"
