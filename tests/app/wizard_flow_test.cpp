// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's flow without windows: target lists per mode, a scan stopped and continued on the same
// objects, the background save and loading it back, and the questions asked on the way.
#include "app/wizard_flow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "denied_file.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "scan_stop.h"
#include "state/rs_data.h"
#include "state/state_files.h"
#include "storage/drive_list.h"

namespace korvex {
namespace {

using test::StoppingSink;

namespace fs = std::filesystem;

// Answers questions from a script and records everything asked and told.
class ScriptedPrompts : public IPrompts {
 public:
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    asked.push_back(text);
    EXPECT_EQ(caption, wizard_text::kTitle);
    const bool answer = !answers.empty() && answers.front();
    if (!answers.empty())
      answers.pop_front();
    return answer;
  }
  void Tell(const std::string& text, const std::string&, Icon) override { told.push_back(text); }
  std::deque<bool> answers;
  std::vector<std::string> asked;
  std::vector<std::string> told;
};

std::uint64_t FilesIn(CFileSystemNode* root) {
  return root ? CountFiles(root) : 0;
}

class WizardFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvex-wizard-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    states = folder + "/states";
    fs::create_directories(states);
    // The sample card, and a copy with its files' sectors repeated 40 blocks on.
    plain = folder + "/plain.img";
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), plain);
    spread = folder + "/spread.img";
    test::WriteSpreadCard(spread);
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(spread, 512);
    table.AddImage(plain, 512);
  }
  void TearDown() override {
    platform::DriveTable::Instance().Clear();
    ListDrives();
    fs::remove_all(folder);
  }
  std::size_t ItemNamed(const CWizardFlow& flow, std::size_t drive) {
    // The volume of the drive-th image (images are removable: mode 0 lists their volumes).
    std::size_t seen = 0;
    for (std::size_t i = 0; i < flow.Targets().size(); ++i)
      if (flow.Targets()[i].kind == TargetItem::kVolume && seen++ == drive)
        return i;
    ADD_FAILURE() << "no volume " << drive;
    return 0;
  }

  std::string folder, states, plain, spread;
  ScriptedPrompts prompts;
};

TEST_F(WizardFlow, TargetListsOfTheModes) {
  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostFileRecovery);
  ASSERT_EQ(flow.Targets().size(), 2u);  // one volume per image, no gap
  EXPECT_EQ(flow.Targets()[0].name, "(FAT32)KORVEX CARD");
  EXPECT_EQ(flow.Targets()[0].column3, "FAT32");
  flow.ChooseMode(kLostPartitionRecovery);
  ASSERT_EQ(flow.Targets().size(), 2u);
  EXPECT_EQ(flow.Targets()[0].kind, TargetItem::kDrive);
  EXPECT_EQ(flow.Targets()[0].column3, "HARD DISK");

  // Thirteen states and one of another mode: the 11 highest numbers are listed, highest first.
  std::tm t{};
  t.tm_year = 126;  // 2026-12-13 17:05
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 17;
  t.tm_min = 5;
  for (int n = 0; n < 14; ++n) {
    CRSDataEx writer(CRSData::kWrite);
    ASSERT_TRUE(writer.OpenReplacement(StateFileName(states, n)));
    writer.SetFormat(kStateFormat);
    writer.SetDescription(
        n == 13 ? "Recovery:Other RecoveryDate:1-1-1:1:1Info:x"
                : FormatStateDescription(kModeLostFile, t, "state " + std::to_string(n), false));
    writer.CommitFile();
  }
  flow.ChooseMode(kRecoveryStateLoad);
  ASSERT_EQ(flow.Targets().size(), 11u);
  EXPECT_EQ(flow.Targets().front().name, "state 12");
  EXPECT_EQ(flow.Targets().back().name, "state 2");
  EXPECT_EQ(flow.Targets().front().column2, "Lost File Recovery");
  // When each was saved, for the window to show in the desktop's format.
  EXPECT_EQ(flow.Targets().front().column3, "2026-12-13:17:5");
  EXPECT_EQ(flow.Targets().front().savedAt, 1797181500);

  prompts.answers = {false, true};
  EXPECT_FALSE(flow.CleanList());
  EXPECT_EQ(ListStateFiles(states).size(), 13u);
  EXPECT_TRUE(flow.CleanList());
  EXPECT_TRUE(ListStateFiles(states).empty());
  EXPECT_EQ(prompts.asked, std::vector<std::string>(2, wizard_text::kCleanList));
}

// Answers for the drive nodes the flow may not open: a descriptor of the one it holds, else the
// scripted refusal. Records the nodes it is asked for.
class ScriptedOpener : public IDriveOpener {
 public:
  DriveOpenAnswer OpenReadOnly(const std::string& path) override {
    asked.push_back(path);
    DriveOpenAnswer answer;
    if (path == heldPath && held)
      answer.descriptor = UniqueFd(::fcntl(held.Get(), F_DUPFD_CLOEXEC, 0));
    else {
      answer.access = refusal;
      answer.reason = reason;
    }
    return answer;
  }
  std::string heldPath;
  UniqueFd held;
  DriveAccess refusal = DriveAccess::kRefused;
  std::string reason;
  std::vector<std::string> asked;
};

TEST(DeniedDrivesText, SaysWhyAndWhatToDo) {
  const std::string how =
      "Run as root (sudo korvex) or add your user to the group that owns the disks (usually \"disk\").";
  struct Case {
    int denied;
    bool asRoot;
    DriveAccess access;
    const char* reason;
    std::string text;
  };
  const Case cases[] = {
      {0, false, DriveAccess::kRefused, "x", ""},
      {1, false, DriveAccess::kNotAsked, "", "1 drive not listed: no permission to read it. " + how},
      {2, false, DriveAccess::kRefused, "Not authorized to perform operation",
       "2 drives not listed: reading them needs the administrator password, which was not given (Not "
       "authorized to perform operation). Press Refresh and the password is asked again."},
      {1, false, DriveAccess::kUnavailable, "UDisks2 is not running: no owner",
       "1 drive not listed: no permission to read it, and UDisks2 cannot open it for this program (UDisks2 "
       "is "
       "not running: no owner). " +
           how},
      {2, true, DriveAccess::kNotAsked, "",
       "2 drives not listed: the system denies access even to root (a container or a security policy keeps "
       "them from this process)."},
      {2, false, DriveAccess::kFailed, "Error opening /dev/sdb: busy",
       "2 drives not listed: UDisks2 could not open them (Error opening /dev/sdb: busy). Press Refresh to "
       "try "
       "again."},
      {1, true, DriveAccess::kRefused, "refused",
       "1 drive not listed: reading it needs the administrator password, which was not given (refused). "
       "Press "
       "Refresh and the password is asked again."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeniedDrivesText(c.denied, c.asRoot, c.access, c.reason), c.text) << c.denied << c.reason;
}

// Drives the process may not open are asked of the opener: only those the mode lists, no more after
// the first refusal, and not again for the listing that adds an image.
TEST_F(WizardFlow, DeniedDrivesAreAskedOfTheOpener) {
  const std::string usb = folder + "/usb", sata = folder + "/sata";
  fs::copy_file(test::FixturePath("card/sample_card.img"), usb);
  fs::copy_file(test::FixturePath("card/sample_card.img"), sata);
  ScriptedOpener opener;
  opener.heldPath = usb;
  opener.held = UniqueFd(::open(usb.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opener.held);
  platform::BlockDeviceDescription stick, disk;
  stick.path = usb;
  stick.busType = platform::kBusUsb;
  disk.path = sata;
  disk.busType = platform::kBusAta;
  auto& table = platform::DriveTable::Instance();
  table.SetBlockDevices(std::vector<platform::BlockDeviceDescription>{stick, disk});
  const testing::DeniedFile deniedStick(usb), deniedDisk(sata);
  ASSERT_EQ(deniedStick.OpenError(), EACCES) << "the test cannot take the file's permission away";
  ASSERT_EQ(deniedDisk.OpenError(), EACCES);

  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostFileRecovery);
  EXPECT_EQ(flow.Targets().size(), 2u) << "without an opener only the images";
  EXPECT_EQ(flow.DeniedDrives(), 1) << "the hard disk is not one this mode lists";
  EXPECT_EQ(flow.DeniedAccess(), DriveAccess::kNotAsked);

  flow.SetDriveOpener(&opener);
  flow.ChooseMode(kLostFileRecovery);
  EXPECT_EQ(opener.asked, std::vector<std::string>{usb}) << "the lost-file mode lists removable drives only";
  ASSERT_EQ(flow.Targets().size(), 3u);
  EXPECT_EQ(flow.Targets()[0].kind, TargetItem::kVolume);
  EXPECT_EQ(flow.Targets()[0].name, "(FAT32)KORVEX CARD")
      << "the stick's volume, read through the descriptor";
  EXPECT_EQ(flow.DeniedDrives(), 0);
  EXPECT_EQ(flow.DeniedNotice(false), "");

  opener.asked.clear();
  opener.held.Reset();
  opener.reason = "Not authorized to perform operation";
  flow.ChooseMode(kLostPartitionRecovery);
  EXPECT_EQ(opener.asked, std::vector<std::string>{usb}) << "one refusal ends the asking";
  EXPECT_EQ(flow.DeniedDrives(), 2);
  EXPECT_EQ(flow.DeniedAccess(), DriveAccess::kRefused);
  EXPECT_EQ(flow.DeniedNotice(false),
            DeniedDrivesText(2, false, DriveAccess::kRefused, "Not authorized to perform operation"));

  opener.asked.clear();
  ASSERT_TRUE(flow.AddImage(plain, 512));
  EXPECT_TRUE(opener.asked.empty()) << "adding an image does not bring the password question back";
  EXPECT_EQ(flow.DeniedAccess(), DriveAccess::kRefused);
  EXPECT_EQ(flow.DeniedReason(), "Not authorized to perform operation");

  opener.refusal = DriveAccess::kUnavailable;
  opener.reason = "no system bus";
  flow.ChooseMode(kLostPartitionRecovery);
  EXPECT_EQ(opener.asked, std::vector<std::string>{usb}) << "a Refresh asks again";
  EXPECT_EQ(flow.DeniedAccess(), DriveAccess::kUnavailable);
  EXPECT_EQ(flow.DeniedReason(), "no system bus");
}

TEST_F(WizardFlow, AStoppedScanContinuesOnItsOwnTargetOnlyAndIsSavedUnderOneName) {
  // What whole scans find on each image.
  std::uint64_t wholeSpread = 0;
  std::uint64_t wholePlain = 0;
  {
    CWizardFlow flow(prompts, states);
    flow.ChooseMode(kLostFileRecovery);
    CSearchProgress sink;
    ASSERT_EQ(flow.Next(ItemNamed(flow, 0), sink), kPageFiles);
    wholeSpread = FilesIn(flow.FoundTree());
    ASSERT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);
    wholePlain = FilesIn(flow.FoundTree());
    EXPECT_EQ(flow.WaitForSave(), 0u);
  }
  ASSERT_GT(wholeSpread, wholePlain);
  for (const auto& entry : fs::directory_iterator(states))
    fs::remove(entry.path());

  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostFileRecovery);
  StoppingSink stop(20);
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), stop), kPageFiles);
  ASSERT_TRUE(flow.ScanStopped());
  const std::uint64_t partial = FilesIn(flow.FoundTree());
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, wholeSpread);
  EXPECT_EQ(flow.WaitForSave(), 0u);
  const std::string firstName = flow.StateFile();
  EXPECT_EQ(firstName, StateFileName(states, 1));

  // Continue on the same target: the same objects go on, nothing found twice, the same state file.
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), sink), kPageFiles);
  EXPECT_FALSE(flow.ScanStopped());
  EXPECT_EQ(FilesIn(flow.FoundTree()), wholeSpread);
  EXPECT_EQ(flow.WaitForSave(), 0u);
  EXPECT_EQ(flow.StateFile(), firstName);

  // Stopped again, then another target: a fresh scan of that target with new objects and a new name.
  StoppingSink stopAgain(20);
  flow.ChooseMode(kLostFileRecovery);
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), stopAgain), kPageFiles);
  ASSERT_TRUE(flow.ScanStopped());
  flow.WaitForSave();
  ASSERT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);
  EXPECT_EQ(FilesIn(flow.FoundTree()), wholePlain);
  EXPECT_EQ(flow.WaitForSave(), 0u);
  EXPECT_NE(flow.StateFile(), firstName);
}

TEST_F(WizardFlow, ASavedScanLoadsBackAndAForeignOneDoesNot) {
  std::uint64_t files = 0;
  {
    CWizardFlow flow(prompts, states);
    flow.ChooseMode(kLostFileRecovery);
    CSearchProgress sink;
    ASSERT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);
    files = FilesIn(flow.FoundTree());
    ASSERT_EQ(flow.WaitForSave(), 0u);
    // Return to main: No keeps everything, Yes drops it.
    prompts.answers = {false, true};
    EXPECT_FALSE(flow.ReturnToMain());
    EXPECT_EQ(flow.Page(), kPageFiles);
    EXPECT_NE(flow.FoundTree(), nullptr);
    EXPECT_TRUE(flow.ReturnToMain());
    EXPECT_EQ(flow.Page(), kPageScanMode);
    EXPECT_EQ(flow.FoundTree(), nullptr);
  }
  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kRecoveryStateLoad);
  ASSERT_EQ(flow.Targets().size(), 1u);
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(0, sink), kPageFiles);
  EXPECT_EQ(FilesIn(flow.FoundTree()), files);
  EXPECT_TRUE(prompts.told.empty());

  // The image changed since: the state is refused with the system's message.
  {
    std::fstream f(plain, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('X');
  }
  flow.ChooseMode(kRecoveryStateLoad);
  EXPECT_EQ(flow.Next(0, sink), kPageDevices);
  ASSERT_EQ(prompts.told.size(), 1u);
  EXPECT_EQ(prompts.told[0],
            "The scan cannot be resumed: please check that the device to recover is connected.");
}

TEST_F(WizardFlow, ListingTheDrivesAgainEndsAStoppedScan) {
  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostFileRecovery);
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), sink), kPageFiles);
  const std::uint64_t whole = FilesIn(flow.FoundTree());
  flow.ChooseMode(kLostFileRecovery);
  StoppingSink stop(20);
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), stop), kPageFiles);
  ASSERT_TRUE(flow.ScanStopped());
  // The devices are listed anew: the stopped scan's objects are gone with them, and the next scan of
  // the same target starts from its first block.
  flow.ChooseMode(kLostFileRecovery);
  EXPECT_FALSE(flow.ScanStopped());
  EXPECT_EQ(flow.FoundTree(), nullptr);
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), sink), kPageFiles);
  EXPECT_EQ(FilesIn(flow.FoundTree()), whole);
}

TEST_F(WizardFlow, LeavingTheResultsCancelsTheSaveFirst) {
  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostFileRecovery);
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(ItemNamed(flow, 0), sink), kPageFiles);
  // The save runs in the background; abandoning the files cancels and joins it before they are freed.
  prompts.answers = {true};
  EXPECT_TRUE(flow.Abandon());
  EXPECT_EQ(flow.FoundTree(), nullptr);
  EXPECT_EQ(flow.Page(), kPageDevices);
  const std::uint32_t result = flow.WaitForSave();
  EXPECT_TRUE(result == 0 || result == kRSCancelled) << result;
  // No temporary file is left behind, whichever way it ended.
  for (const auto& entry : fs::directory_iterator(states))
    EXPECT_EQ(entry.path().extension(), ".rs") << entry.path();
}

TEST_F(WizardFlow, PartitionPageAsksForAChoice) {
  CWizardFlow flow(prompts, states);
  flow.ChooseMode(kLostPartitionRecovery);
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(1, sink), kPagePartitionList);
  ASSERT_FALSE(flow.Partitions().empty());
  EXPECT_EQ(flow.Partitions().back()->name, "Raw Partition");
  EXPECT_EQ(flow.ChoosePartitions({}, nullptr), kPagePartitionList);
  ASSERT_EQ(prompts.told.size(), 1u);
  EXPECT_EQ(prompts.told[0], wizard_text::kSelectPartition);
  // The carved files of the raw partition hold every file the card was made with.
  EXPECT_EQ(flow.ChoosePartitions({flow.Partitions().size() - 1}, nullptr), kPageFiles);
  const auto truth = std::distance(fs::directory_iterator(test::FixturePath("card/truth")), {});
  EXPECT_EQ(FilesIn(flow.FoundTree()), static_cast<std::uint64_t>(truth));
  EXPECT_EQ(flow.WaitForSave(), 0u);
}

// A pump that, while the flow waits for its worker, acts as a user clicking around the wizard.
class ClickingPump : public IMessagePump {
 public:
  explicit ClickingPump(std::function<void()> click) : click_(std::move(click)) {}
  void WaitUntilDone(const std::atomic<std::int32_t>& done) override {
    ++waits;
    click_();
    while (done.load() == 0)
      done.wait(0);
  }
  int waits = 0;

 private:
  std::function<void()> click_;
};

TEST_F(WizardFlow, ClicksDispatchedDuringAWaitStartNothing) {
  CWizardFlow flow(prompts, states);
  std::vector<int> nested;
  // A sink that counts the runs started on it.
  struct CountingSink : CSearchProgress {
    void SetRange(std::uint64_t low, std::uint64_t high) override {
      ++runs;
      CSearchProgress::SetRange(low, high);
    }
    int runs = 0;
  } other;
  ClickingPump pump([&] {
    // Next, return-to-main, another mode and the partition page's Next, all while a worker runs.
    nested.push_back(flow.Next(0, other));
    prompts.answers = {true};
    nested.push_back(flow.ReturnToMain() ? 1 : 0);
    flow.ChooseMode(kLostPartitionRecovery);
    nested.push_back(flow.Mode());
    nested.push_back(flow.ChoosePartitions({0}, nullptr));
  });
  flow.SetMessagePump(&pump);
  flow.ChooseMode(kLostFileRecovery);  // the listing waits through the pump
  EXPECT_EQ(flow.Mode(), kLostFileRecovery);
  ASSERT_EQ(flow.Targets().size(), 2u);
  CSearchProgress sink;
  EXPECT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);  // the scan and the builds wait too
  EXPECT_EQ(pump.waits, 3);
  EXPECT_FALSE(flow.Busy());
  // Every nested call found the flow busy: no second scan, no reset, no mode change, no question.
  EXPECT_EQ(other.runs, 0);
  ASSERT_EQ(nested.size(), 12u);
  for (std::size_t wait = 0; wait < 3; ++wait) {
    EXPECT_EQ(nested[wait * 4 + 1], 0) << wait;  // return-to-main did nothing
    EXPECT_EQ(nested[wait * 4 + 2], 0) << wait;  // the mode stayed
  }
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_TRUE(prompts.told.empty());
  EXPECT_NE(flow.FoundTree(), nullptr);
  flow.WaitForSave();
}

TEST_F(WizardFlow, TheFrontEndLetsGoOfTheTreeBeforeItIsFreed) {
  CWizardFlow flow(prompts, states);
  std::vector<CFileSystemNode*> seen;
  flow.SetReleaseListener([&] { seen.push_back(flow.FoundTree()); });
  flow.ChooseMode(kLostFileRecovery);
  CSearchProgress sink;
  ASSERT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);
  CFileSystemNode* first = flow.FoundTree();
  ASSERT_NE(first, nullptr);
  // A second scan replaces the tree: the listener runs while the old one still stands.
  ASSERT_EQ(flow.Next(ItemNamed(flow, 1), sink), kPageFiles);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], first);
  prompts.answers = {true};
  CFileSystemNode* second = flow.FoundTree();
  EXPECT_TRUE(flow.ReturnToMain());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], second);
}

}  // namespace
}  // namespace korvex
