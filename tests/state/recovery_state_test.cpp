// SPDX-License-Identifier: GPL-3.0-or-later
// Save and load of whole recovery states over a real scan of the sample card: what comes back, what
// the medium is read for afterwards, and the faults a state file or the drives present may have.
#include "state/recovery_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/lost_file_scan.h"
#include "app/volume_probe.h"
#include "fixtures.h"
#include "model/data_run_list.h"
#include "model/file_node.h"
#include "model/raw_file_properties.h"
#include "output/recover_job.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "state/rs_data.h"
#include "state/state_sections.h"
#include "state_test_support.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

using test::ErrorOf;
using test::FileBytes;
using test::ScratchFolder;

namespace fs = std::filesystem;

// The images named are the drives present, listed with their volumes.
struct PresentDrives {
  // Empties the process-wide DriveTable and adds each image as a drive with the given sector size.
  // It then re-lists drives, and only after that their volumes, so ListedDrives shows exactly
  // these images. Since the table is a singleton, only one PresentDrives should be alive at a
  // time.
  explicit PresentDrives(const std::vector<std::string>& images, std::uint32_t sectorSize = 512) {
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    for (const auto& image : images)
      table.AddImage(image, sectorSize);
    ListDrives();
    ListAllVolumes(VolumeAnalysers());
  }
  // Clears the table and re-lists drives, so a later test finds none of these images.
  ~PresentDrives() {
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }
  // at() throws std::out_of_range when fewer than i + 1 drives are listed. The pointer is owned by
  // the drive list and is only valid until the next re-listing.
  CDevice* Drive(std::size_t i) const { return ListedDrives::Instance().driveList.at(i).get(); }
};

// A scan of a whole drive, and the state a save writes of it.
struct ScannedCard {
  CLostFileScan scan;
  TreePtr tree;
  CDevice* drive;

  // Scans the whole drive and builds the raw tree from the scan. EXPECT is used instead of ASSERT
  // because gtest's fatal assertions cannot be used inside a constructor.
  explicit ScannedCard(CDevice* d) : drive(d) {
    ScanTarget target;
    target.description = "the whole drive";
    target.device = drive;
    CSearchProgress sink;
    EXPECT_TRUE(scan.Run(target, sink));
    tree = scan.BuildRawTree(nullptr);
  }

  // The candidates, carved and tree fields point into this ScannedCard, so the returned save must
  // not outlive it.
  RecoveryStateSave Save() {
    RecoveryStateSave save;
    save.description = "Recovery:Lost Partition RecoveryDate:2026-12-11:9:5Info:the whole drive";
    save.pages = {kPageDeviceList, kPagePartitions, kPageFoundFiles};
    save.drive = drive;
    save.geometry.bytesPerSector = drive->GetBytesPerSector();
    save.geometry.driveSectors = drive->GetSectorCount();
    save.geometry.totalBlocks = scan.Machine().TotalBlocks();
    save.controllers = scan.Machine().Controllers();
    save.candidates = &scan.Machine().Candidates();
    save.carved = &scan.Finds();
    save.tree = tree.get();
    save.deviceText = "sample card";
    return save;
  }
};

std::string CardImage() {
  return test::FixturePath("card/sample_card.img");
}

// One line per node: its path, size, attributes, geometry and runs; sorted, since a load reverses the
// order of every folder's children.
std::vector<std::string> Describe(CFileNode* root) {
  // Builds each node's path by climbing parent links and prepending each name, so every path ends
  // in '/'. A node without properties is named '?'. For example, file a.jpg under a bare root
  // yields "?/a.jpg/".
  std::vector<std::string> lines;
  WalkTree(root, [&](CFileNode* node) {
    std::string path;
    for (CFileNode* n = node; n; n = n->parent)
      path = std::string(n->properties ? n->properties->GetName() : "?") + "/" + path;
    std::uint64_t base = 0;
    std::uint32_t spc = 0;
    // GetVolumeGeometry fills the node's base sector and sectors per cluster. The line records
    // them as base:spc.
    node->GetVolumeGeometry(base, spc);
    std::string line = path + " " + std::to_string(base) + ":" + std::to_string(spc);
    if (node->properties) {
      line += " size " + std::to_string(node->properties->GetSize()) + " attr " +
              std::to_string(node->properties->GetAttributes());
      // CreateDataRunList may return nothing, in which case the line ends after the attributes.
      if (auto runs = node->properties->CreateDataRunList())
        for (const DataRun& r : runs->Runs())
          line += " " + std::to_string(r.start) + "+" + std::to_string(r.length);
    }
    lines.push_back(line);
  });
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Reads through to a device and records which sectors were asked for.
class CountingDevice : public IDevice {
 public:
  // Does not own `inner`. Open and Close return 1 without touching it, so the inner device must
  // already be open.
  explicit CountingDevice(IDevice* inner) : inner_(inner) {}
  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) override {
    // Read and Sectors share the mutex, so reads arriving on several threads are all recorded.
    std::lock_guard lock(mutex_);
    // Every sector in [first, first + count) is recorded before the read is passed on, so sectors
    // are recorded even when the inner read fails.
    for (std::uint64_t s = first; s < first + count; ++s)
      read_.insert(s);
    return inner_->Read(buffer, first, count, bytesPerSector);
  }
  std::uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  int Open() override { return 1; }
  int Close() override { return 1; }
  std::uint32_t GetBytesPerSector() override { return inner_->GetBytesPerSector(); }
  // Returns a copy taken under the lock, so the caller can inspect it while reads continue.
  std::set<std::uint64_t> Sectors() {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  IDevice* inner_;
  std::mutex mutex_;
  std::set<std::uint64_t> read_;
};

// Checks every file; returns the sectors their runs cover.
std::set<std::uint64_t> CheckAllFiles(CFileSystemNode* root) {
  // Runs count in clusters, so sector = base + start * spc + s for each s below length * spc. For
  // example, base 2048, spc 4 and run 10+2 give sectors 2088 through 2095.
  std::set<std::uint64_t> sectors;
  WalkTree(root, [&](CFileNode* node) {
    if (!node->IsFile())
      return;
    node->properties->SetCheckState(kChecked);
    std::uint64_t base = 0;
    std::uint32_t spc = 0;
    node->GetVolumeGeometry(base, spc);
    if (auto runs = node->properties->CreateDataRunList())
      for (const DataRun& r : runs->Runs())
        for (std::uint64_t s = 0; s < r.length * spc; ++s)
          sectors.insert(base + static_cast<std::uint64_t>(r.start) * spc + s);
  });
  // Folder check states are refreshed after all files are checked, so each folder reflects its
  // children.
  root->RefreshFolderStates(root);
  return sectors;
}

// Keys are paths relative to `folder`. The map's key order makes two folders compare equal
// whatever order the directory iterator returns.
std::map<std::string, std::vector<std::uint8_t>> FilesBelow(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = FileBytes(entry.path().string());
  return files;
}

TEST(RecoveryState, LoadGivesBackTheScanAndRecoversFromTheFilesSectorsOnly) {
  ScratchFolder folder;
  PresentDrives drives({CardImage()});
  ScannedCard card(drives.Drive(0));
  ASSERT_NE(card.tree, nullptr);
  ASSERT_GT(card.scan.Finds().Size(), 5u);
  const std::string path = folder / "ts1.rs";
  // A result of 0 means the save succeeded.
  ASSERT_EQ(SaveRecoveryState(path, card.Save(), nullptr), 0u);

  // The fresh scan supplies only controller objects for the load to fill. Candidates and carved
  // files go into the lists handed in.
  CLostFileScan fresh;
  RecoveryStateLoad load;
  load.controllers = fresh.Machine().Controllers();
  CandidateList candidates;
  RawFileList carved;
  load.candidates = &candidates;
  load.carved = &carved;
  ASSERT_EQ(LoadRecoveryState(path, load, nullptr), 0u);
  // The drive is still listed, so the load resolves the target to the very same CDevice. The save
  // named no volume.
  EXPECT_EQ(load.target.drive, card.drive);
  EXPECT_EQ(load.target.volume, nullptr);
  EXPECT_EQ(load.geometry.driveSectors, card.drive->GetSectorCount());
  ASSERT_EQ(carved.Size(), card.scan.Finds().Size());
  for (std::size_t i = 0; i < carved.Size(); ++i) {
    // Finds must come back in the same order, not just as the same set.
    EXPECT_EQ(carved.InOrder()[i].startSector, card.scan.Finds().InOrder()[i].startSector);
    EXPECT_EQ(carved.InOrder()[i].size, card.scan.Finds().InOrder()[i].size);
    EXPECT_EQ(carved.InOrder()[i].type, card.scan.Finds().InOrder()[i].type);
    // What the scan judged comes back with each find, so a resumed scan keeps it.
    EXPECT_EQ(carved.InOrder()[i].condition, card.scan.Finds().InOrder()[i].condition);
  }
  EXPECT_TRUE(std::any_of(carved.InOrder().begin(), carved.InOrder().end(), [](const CRawFileInfo& f) {
    return f.condition.condition == FileCondition::kIntact;
  }));
  ASSERT_NE(load.tree, nullptr);
  EXPECT_EQ(Describe(load.tree.get()), Describe(card.tree.get()));
  EXPECT_EQ(load.tree->deviceText, "sample card");
  // Totals are counted again; nothing comes back checked.
  EXPECT_EQ(load.tree->statistics.totalFiles, carved.Size());
  EXPECT_EQ(load.tree->statistics.checkedFiles, 0u);

  // The files recovered from the loaded tree equal those of the scan's own tree, and the medium is
  // read for the files' sectors alone.
  CheckAllFiles(card.tree.get());
  // Recovers from the scan's own tree into "direct". Run is expected to return 1.
  RecoverJob direct(nullptr, card.drive, card.tree.get(), folder / "direct");
  fs::create_directories(folder / "direct");
  ASSERT_EQ(direct.Run(), 1u);
  // Checks every file of the loaded tree, and keeps the sectors its runs cover as the only sectors
  // the recovery may read.
  const std::set<std::uint64_t> fileSectors = CheckAllFiles(load.tree.get());
  // The loaded tree is recovered through a counter wrapped around the drive the load resolved.
  CountingDevice counting(load.target.drive);
  fs::create_directories(folder / "loaded");
  RecoverJob fromState(nullptr, &counting, load.tree.get(), folder / "loaded");
  ASSERT_EQ(fromState.Run(), 1u);
  const auto directFiles = FilesBelow(folder / "direct");
  EXPECT_EQ(directFiles.size(), carved.Size());
  EXPECT_EQ(FilesBelow(folder / "loaded"), directFiles);
  const std::set<std::uint64_t> read = counting.Sectors();
  EXPECT_FALSE(read.empty());
  // std::includes needs both ranges sorted, which std::set guarantees. Every sector read must lie
  // within some checked file's runs.
  EXPECT_TRUE(std::includes(fileSectors.begin(), fileSectors.end(), read.begin(), read.end()));
}

// A load succeeds only when exactly one present drive matches the saved one, and the sector size
// counts toward the match. Every other case yields kRSWrongDrive.
TEST(RecoveryState, TheDrivePresentMustMatchExactlyOnce) {
  ScratchFolder folder;
  const std::string path = folder / "ts1.rs";
  {
    PresentDrives drives({CardImage()});
    ScannedCard card(drives.Drive(0));
    // The drives are cleared when this scope ends, so each case below starts with only its own
    // images present.
    ASSERT_EQ(SaveRecoveryState(path, card.Save(), nullptr), 0u);
  }
  // Two copies of the image with the same name in two folders: the identities are equal.
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  fs::copy_file(CardImage(), folder / "a/sample_card.img");
  fs::copy_file(CardImage(), folder / "b/sample_card.img");
  // The same name over other contents: a foreign drive.
  fs::create_directories(folder / "c");
  {
    auto bytes = FileBytes(CardImage());
    // Flipping byte 3 changes the contents but keeps the name and the size.
    bytes[3] ^= 0xFF;
    test::WriteFileBytes(folder / "c/sample_card.img", bytes);
  }
  struct Case {
    const char* name;
    std::vector<std::string> images;
    std::uint32_t sectorSize;
    std::uint32_t error;
  };
  const std::vector<Case> cases = {
      {"the drive", {folder / "a/sample_card.img"}, 512, 0},
      {"two matching drives",
       {folder / "a/sample_card.img", folder / "b/sample_card.img"},
       512,
       kRSWrongDrive},
      {"a foreign drive", {folder / "c/sample_card.img"}, 512, kRSWrongDrive},
      {"no drive", {}, 512, kRSWrongDrive},
      {"the drive with the other sector size", {folder / "a/sample_card.img"}, 4096, kRSWrongDrive},
  };
  for (const Case& c : cases) {
    // The drives are built inside the loop body, so each case's images are cleared before the next
    // case lists its own.
    PresentDrives drives(c.images, c.sectorSize);
    CLostFileScan fresh;
    RecoveryStateLoad load;
    load.controllers = fresh.Machine().Controllers();
    EXPECT_EQ(LoadRecoveryState(path, load, nullptr), c.error) << c.name;
    // A tree is handed back only when the load succeeds.
    EXPECT_EQ(load.tree != nullptr, c.error == 0) << c.name;
  }
}

// The start of a tree section: its marker and a root without properties.
void TreeRoot(IByteStream& s) {
  WriteU32(s, 1);
  CFileSystemNode root;
  root.Save(s);
  WriteU32(s, kRootProperties);
}

// Builds a state file section by section, to hand the reader contents a save never writes.
class StateBuilder {
 public:
  // Sets the format and a description so that the loader's header checks pass and only the
  // hand-made sections are under test. The file is complete only after Commit.
  explicit StateBuilder(const std::string& path) {
    writer_.OpenReplacement(path);
    writer_.SetFormat(kStateFormat);
    writer_.SetDescription("Recovery:Lost Partition RecoveryDate:1-1-1:1:1Info:x");
  }
  CRSDataEx& operator*() { return writer_; }
  void Commit() { writer_.CommitFile(); }

 private:
  CRSDataEx writer_{CRSData::kWrite};
};

// Each case writes contents that are possible to encode but impossible as a state. The load must
// refuse them with the given error, and huge counts must be refused before room for that many
// entries is allocated.
TEST(RecoveryState, ImpossibleContentsFailWithoutLargeAllocations) {
  ScratchFolder folder;
  PresentDrives drives({CardImage()});
  CDevice* drive = drives.Drive(0);
  ScanGeometry geometry;
  geometry.bytesPerSector = 512;
  geometry.driveSectors = drive->GetSectorCount();
  // Wraps `body` between BeginSection and EndSection for the given section id.
  auto section = [](CRSDataEx& w, StateGuid guid, auto&& body) {
    w.BeginSection(guid);
    body(w);
    w.EndSection();
  };
  struct Case {
    const char* name;
    std::function<void(CRSDataEx&)> contents;
    std::uint32_t error;
  };
  // Writes the page list, the target and the geometry, so that cases about later sections get past
  // these.
  auto target = [&](CRSDataEx& w, std::vector<std::uint32_t> pages) {
    WritePageList(w, pages);
    WriteTargetSection(w, *drive, nullptr);
    WriteScanGeometry(w, geometry);
  };
  // Sections with a count of zero let the reader move on to the section under test.
  auto noControllers = [&](CRSDataEx& w) {
    section(w, state_section::Controllers(), [](auto& s) { WriteU64(s, 0); });
  };
  auto noCandidates = [&](CRSDataEx& w) {
    section(w, state_section::Candidates(), [](auto& s) { WriteU64(s, 0); });
  };
  const std::vector<Case> cases = {
      {"page list 3,2,1",
       [&](auto& w) {
         // A count of 3 followed by the pages 3, 2 and 1.
         section(w, state_section::PageList(), [](auto& s) {
           for (std::uint32_t v : {3u, 3u, 2u, 1u})
             WriteU32(s, v);
         });
       },
       kRSBadRecord},
      {"page list of a huge count",
       [&](auto& w) { section(w, state_section::PageList(), [](auto& s) { WriteU32(s, 0xFFFFFFFF); }); },
       kRSBadRecord},
      {"controllers of a huge count",
       [&](auto& w) {
         target(w, {1, 2});
         section(w, state_section::Controllers(), [](auto& s) { WriteU64(s, ~0ull); });
       },
       kRSBadRecord},
      {"a repeated controller",
       [&](auto& w) {
         target(w, {1, 2});
         section(w, state_section::Controllers(), [](auto& s) {
           // Two records of the same controller kind.
           WriteU64(s, 2);
           WriteU32(s, kControllerRaw);
           WriteU32(s, kControllerRaw);
         });
       },
       kRSBadRecord},
      {"an unknown controller",
       [&](auto& w) {
         target(w, {1, 2});
         section(w, state_section::Controllers(), [](auto& s) {
           WriteU64(s, 1);
           WriteU32(s, 7);
         });
       },
       kRSBadRecord},
      {"candidates of a huge count",
       [&](auto& w) {
         target(w, {1, 2});
         noControllers(w);
         section(w, state_section::Candidates(), [](auto& s) { WriteU64(s, ~0ull); });
       },
       kRSBadRecord},
      {"a candidate outside the device",
       [&](auto& w) {
         target(w, {1, 2});
         noControllers(w);
         section(w, state_section::Candidates(), [&](auto& s) {
           WriteU64(s, 1);
           WriteU32(s, CSearchedPartitionInfo::kKindBase);
           CSearchedPartitionInfo c;
           // Sectors run from 0 to driveSectors - 1, so this candidate starts one sector past the
           // end.
           c.partitionStart = geometry.driveSectors;
           c.Save(s);
         });
       },
       kRSBadRecord},
      {"carved files of a huge count",
       [&](auto& w) {
         target(w, {1, 2});
         noControllers(w);
         noCandidates(w);
         section(w, state_section::CarvedFiles(), [](auto& s) { WriteU64(s, 1ull << 60); });
       },
       kRSBadRecord},
      {"a carved file outside the device",
       [&](auto& w) {
         target(w, {1, 2});
         noControllers(w);
         noCandidates(w);
         section(w, state_section::CarvedFiles(), [&](auto& s) {
           WriteU64(s, 1);
           // A carved file whose start sector is one past the device's last sector, with size 512
           // and type 1.
           WriteU64(s, geometry.driveSectors);
           WriteU64(s, 512);
           WriteU32(s, 1);
           WriteU16(s, 0);
         });
       },
       kRSBadRecord},
      {"carved conditions fewer than the carved files",
       [&](auto& w) {
         target(w, {1, 2});
         noControllers(w);
         noCandidates(w);
         section(w, state_section::CarvedFiles(), [&](auto& s) {
           WriteU64(s, 1);
           // The same record as in the previous case, but starting at sector 0, inside the device.
           // Only the missing condition can make this load fail.
           WriteU64(s, 0);
           WriteU64(s, 512);
           WriteU32(s, 1);
           WriteU16(s, 0);
         });
         section(w, state_section::CarvedConditions(), [](auto& s) { WriteU64(s, 0); });
       },
       kRSBadRecord},
      {"a tree that runs out",
       [&](auto& w) {
         target(w, {1, 3});
         section(w, state_section::Tree(), [](auto& s) {
           TreeRoot(s);
           // Children without properties, then the data ends before the folder does.
           for (int i = 0; i < 1000; ++i) {
             // 1000 children are written with no end marker for the folder, so the reader runs out
             // of data: kRSShortRead.
             WriteU32(s, 0);
             WriteU32(s, kRootProperties);
           }
         });
       },
       kRSShortRead},
      {"a tree of zeros expanding far beyond its file",
       [&](auto& w) {
         target(w, {1, 3});
         section(w, state_section::Tree(), [](auto& s) {
           TreeRoot(s);
           // Children without properties, each 8 zero-like bytes: compress to almost nothing.
           std::vector<std::uint8_t> nodes(1 << 20);
           for (std::size_t i = 0; i < nodes.size(); i += 8)
             nodes[i + 4] = kRootProperties;
           for (int k = 0; k < 20; ++k)
             s.WriteBytes(nodes.data(), nodes.size());
         });
       },
       kRSBadRecord},
      {"no page names the target", [&](auto& w) { WritePageList(w, std::vector<std::uint32_t>{3}); },
       kRSBadRecord},
  };
  for (const Case& c : cases) {
    const std::string path = folder / "bad.rs";
    {
      StateBuilder builder(path);
      c.contents(*builder);
      builder.Commit();
    }
    CLostFileScan fresh;
    RecoveryStateLoad load;
    load.controllers = fresh.Machine().Controllers();
    CandidateList candidates;
    RawFileList carved;
    load.candidates = &candidates;
    load.carved = &carved;
    EXPECT_EQ(LoadRecoveryState(path, load, nullptr), c.error) << c.name;
    // The tree stays null on every failure.
    EXPECT_EQ(load.tree, nullptr);
  }
}

TEST(RecoveryState, TreeNodesWithoutPropertiesKeepTheStreamInStep) {
  ScratchFolder folder;
  const std::string path = folder / "tree.rs";
  auto* root = new CFileSystemNode;
  auto* bare = new CFileNode;  // no properties
  AddChild(root, bare);
  auto* carved = new CFileSystemNode;
  carved->properties = new CRAWFileProperties();
  // The third argument comes back as the sectors per cluster that GetVolumeGeometry reports, as
  // checked at the end of this test.
  carved->SetVolumeGeometry(0, 0, 1);
  AddChild(root, carved);
  {
    CRSDataEx writer(CRSData::kWrite);
    ASSERT_TRUE(writer.OpenReplacement(path));
    writer.SetFormat(kStateFormat);
    // A PageList section follows the tree. A tree read that stopped in the wrong place would run
    // into these bytes or stop short of the section's end.
    SaveTree(writer, root, "dev", nullptr);
    writer.BeginSection(state_section::PageList());
    WriteU32(writer, 0);
    writer.CommitFile();
  }
  // The original is freed before the load, so the loaded tree cannot share any node with it.
  ReleaseTree(root);
  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(path, false));
  const TreePtr loaded = LoadTree(reader, nullptr);
  ASSERT_NE(loaded, nullptr);
  // The bare node is dropped, the carved folder comes back and the section ended where it should.
  ASSERT_NE(loaded->firstChild, nullptr);
  EXPECT_EQ(loaded->firstChild->nextSibling, nullptr);
  // Both outputs start at 9, so a call that left them untouched would show.
  std::uint64_t base = 9;
  std::uint32_t spc = 9;
  loaded->firstChild->GetVolumeGeometry(base, spc);
  EXPECT_EQ(spc, 1u);  // kept, not overwritten by the properties' zero geometry
}

// Saves `root` as a state's tree section and loads it back.
TreePtr SaveAndLoadTree(const std::string& path, CFileSystemNode* root) {
  {
    CRSDataEx writer(CRSData::kWrite);
    EXPECT_TRUE(writer.OpenReplacement(path));
    writer.SetFormat(kStateFormat);
    SaveTree(writer, root, "dev", nullptr);
    writer.CommitFile();
  }
  CRSDataEx reader(CRSData::kRead);
  EXPECT_TRUE(reader.OpenFile(path, false));
  return LoadTree(reader, nullptr);
}

TEST(RecoveryState, FileConditionsComeBackWithTheTree) {
  ScratchFolder folder;
  ConditionReport damaged;
  damaged.Damage("unreadable sectors: 3");
  damaged.Damage("JPEG data ends early at byte 412,160");
  ConditionReport doubtful;
  doubtful.Doubt("fragmented: contiguous guess");
  ConditionReport intact;
  intact.Pass();
  // The fourth report is default-built, so the empty condition must round-trip as well.
  const std::vector<ConditionReport> reports = {damaged, doubtful, intact, {}};
  auto* root = new CFileSystemNode;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    auto* file = new CFileSystemNode;
    auto properties = std::make_unique<CRAWFileProperties>();
    properties->SetSize(i + 1);  // tells the files apart after the load
    properties->SetCondition(reports[i]);
    // The node takes over the properties; the unique_ptr only guards them until this point.
    file->properties = properties.release();
    file->SetVolumeGeometry(0, 0, 1);
    AddChild(root, file);
  }
  const TreePtr loaded = SaveAndLoadTree(folder / "conditions.rs", root);
  ReleaseTree(root);
  ASSERT_NE(loaded, nullptr);
  std::size_t seen = 0;
  // Files are matched by size instead of position, because a load may reorder a folder's children.
  for (CFileNode* c = loaded->firstChild; c; c = c->nextSibling, ++seen) {
    const std::uint64_t i = c->properties->GetSize() - 1;
    ASSERT_LT(i, reports.size());
    EXPECT_EQ(c->properties->GetCondition(), reports[i]) << i;
  }
  EXPECT_EQ(seen, reports.size());
}

TEST(RecoveryState, TreesSavedWithoutConditionsLoadUnchecked) {
  ScratchFolder folder;
  const std::string path = folder / "old.rs";
  {
    // The layout states had before conditions were kept: version 1, records without a condition.
    StateBuilder builder(path);
    (*builder).BeginSection(state_section::Tree());
    TreeRoot(*builder);
    // A child marker, the node, and a properties record with no condition after it.
    WriteU32(*builder, 1);
    CFileSystemNode node;
    node.Save(*builder);
    CRAWFileProperties properties;
    properties.SetSize(7);
    SavePropertiesRecord(*builder, properties);
    WriteU32(*builder, 0xFFFFFFFF);  // end of the root folder
    (*builder).EndSection();
    builder.Commit();
  }
  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(path, false));
  const TreePtr loaded = LoadTree(reader, nullptr);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->firstChild, nullptr);
  EXPECT_EQ(loaded->firstChild->properties->GetSize(), 7u);
  // A record without a condition loads with the default report.
  EXPECT_EQ(loaded->firstChild->properties->GetCondition(), ConditionReport{});
}

TEST(RecoveryState, AFailedSaveKeepsTheEarlierFile) {
  ScratchFolder folder;
  PresentDrives drives({CardImage()});
  ScannedCard card(drives.Drive(0));
  const std::string path = folder / "ts1.rs";
  ASSERT_EQ(SaveRecoveryState(path, card.Save(), nullptr), 0u);
  const auto before = FileBytes(path);

  // A file system that fills up: writes past 300 bytes fail.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
  // test process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so setting it back afterwards needs no privilege.
  small.rlim_cur = 300;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and the handler are restored right after the save, before any check could stop the
  // test.
  const std::uint32_t error = SaveRecoveryState(path, card.Save(), nullptr);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(error, kRSWriteFailed);
  EXPECT_EQ(FileBytes(path), before);
  // The folder must hold only the earlier file, with no partial or temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), {}), 1);
}

TEST(RecoveryState, ControllerRecordsOfStatesMadeBeforeTheExtControllerStillLoad) {
  // A state saved before ext volumes were searched holds records of the FAT, NTFS, exFAT and RAW
  // controllers only; today's scan has the ext controller besides, which then starts with nothing.
  ScratchFolder folder;
  RawFileList finds;
  // MakeFileSystemControllers is expected to yield the FAT, NTFS, exFAT and ext controllers. With
  // RAW added, that makes the 4 and 5 asserted below.
  auto fileSystems = MakeFileSystemControllers(512, finds);
  CRAWSearchController raw;
  std::vector<IFileSystemSearchController*> before, now;
  for (auto& c : fileSystems) {
    if (c->GetKind() != kControllerExt)
      before.push_back(c.get());
    now.push_back(c.get());
  }
  before.push_back(&raw);
  now.push_back(&raw);
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(now.size(), 5u);

  struct Case {
    const char* what;
    std::vector<IFileSystemSearchController*>* written;
  };
  // Both layouts are read into today's five controllers.
  const Case cases[] = {{"the four records of an older state", &before},
                        {"the five records of today's", &now}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "controllers.rs";
    {
      CRSDataEx writer(CRSData::kWrite);
      ASSERT_TRUE(writer.OpenReplacement(path));
      writer.SetFormat(kStateFormat);
      WriteControllers(writer, *c.written);
      WriteControllerTraces(writer, *c.written);
      writer.CommitFile();
    }
    CRSDataEx reader(CRSData::kRead);
    ASSERT_TRUE(reader.OpenFile(path, false));
    // ErrorOf is expected to report 0 here, meaning neither read raised an error.
    EXPECT_EQ(ErrorOf([&] {
                ReadControllers(reader, now);
                EXPECT_TRUE(ReadControllerTraces(reader, now));
              }),
              0u);
  }

  // A kind beyond the ext controller's is no record of ours.
  const std::string path = folder / "unknown.rs";
  {
    CRSDataEx writer(CRSData::kWrite);
    ASSERT_TRUE(writer.OpenReplacement(path));
    writer.SetFormat(kStateFormat);
    writer.BeginSection(state_section::Controllers());
    WriteU64(writer, 1);
    // A single record whose kind lies beyond the ext controller's kind must be refused as a bad
    // record.
    WriteU32(writer, kControllerExt + 1);
    writer.CommitFile();
  }
  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(path, false));
  EXPECT_EQ(ErrorOf([&] { ReadControllers(reader, now); }), kRSBadRecord);
}

}  // namespace
}  // namespace korvex
