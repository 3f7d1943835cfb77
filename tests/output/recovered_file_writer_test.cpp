// SPDX-License-Identifier: GPL-3.0-or-later
// The recovered-file writer on found trees over in-memory devices: what lands where, with which bytes,
// names, times and modes, and how bad runs, hostile names and cancellation are handled.
#include "output/recovered_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "environment.h"
#include "model/data_run_list.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/root_node_info.h"
#include "model/stored_run_list.h"
#include "output/file_extract_job.h"
#include "output/recover_job.h"
#include "storage/memory_device.h"
#include "tmpfs.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kVolumeBase = 64;
constexpr std::uint32_t kSectorsPerCluster = 8;

// A device whose every byte tells its position, with sectors that can be made unreadable.
class PatternDevice : public IDevice {
 public:
  // Byte i of the image is (i / 512) * 7 + i % 251 + 1, kept to its low eight bits, so every
  // sector differs from its neighbours: byte 0 of sector 0 is 1, byte 0 of sector 1 is 7 + 10 + 1
  // = 18, and a misplaced or shifted read shows up as a mismatch.
  explicit PatternDevice(std::uint64_t sectors) : memory_(Pattern(sectors), 512) {}
  // A read fails as a whole, returning 0, if any sector it asks for is in `bad`. It does not hand
  // back the readable part, so only a writer that narrows a failing read gets the good sectors
  // around a bad one.
  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bps) override {
    for (std::uint64_t s = first; s < first + count; ++s) {
      if (bad.count(s))
        return 0;
    }
    return memory_.Read(buffer, first, count, bps);
  }
  std::uint64_t GetSectorCount() override { return memory_.GetSectorCount(); }
  int Open() override { return 1; }
  int Close() override { return 1; }
  std::uint32_t GetBytesPerSector() override { return 512; }
  // The bytes of sectors [first, first + count) straight from the image, ignoring `bad`, for
  // building expected contents.
  Bytes Sectors(std::uint64_t first, std::uint64_t count) {
    return Bytes(memory_.Bytes().begin() + static_cast<std::ptrdiff_t>(first * 512),
                 memory_.Bytes().begin() + static_cast<std::ptrdiff_t>((first + count) * 512));
  }
  // Sector numbers, in device sectors, whose reads fail.
  std::set<std::uint64_t> bad;

 private:
  static Bytes Pattern(std::uint64_t sectors) {
    Bytes bytes(sectors * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>((i / 512) * 7 + i % 251 + 1);
    return bytes;
  }
  CMemoryDevice memory_;
};

// Counts what the writer reports and cancels once `cancelAfter` files are done.
struct CountingCallback : IFileRecoverCallback {
  int Begin(std::uint32_t, std::uint64_t) override { return 0; }
  // With `cancelAfter` left at 0 this never cancels. Otherwise it returns -1 from the call that
  // brings `files` up to the limit, so that file still counts as done.
  int FileDone(std::uint32_t n) override {
    files += n;
    return cancelAfter && files >= cancelAfter ? -1 : 0;
  }
  int BytesWritten(std::uint64_t n) override {
    bytes += n;
    return 0;
  }
  int BytesWithdrawn(std::uint32_t n) override {
    withdrawn += n;
    return 0;
  }
  int FileStarted(const char* name) override {
    started.push_back(name);
    return 0;
  }
  int Poll() override { return 0; }
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t withdrawn = 0;
  std::uint32_t cancelAfter = 0;
  std::vector<std::string> started;
};

// A found tree: a root and a FAT volume with data area at kVolumeBase, clusters of 8 sectors.
class Tree {
 public:
  // The volume gets data area start kVolumeBase and kSectorsPerCluster sectors per cluster, so a
  // cluster is 4,096 bytes and cluster c begins at sector 64 + 8c. Nodes start unchecked, which is
  // why tests call CheckAll.
  Tree() {
    root = new CFileSystemNode;
    root->properties = new root_node_info("Test device");
    volume = new CFileSystemNode;
    volume->properties = CFATFileAttribute::MakeSyntheticFolder("FAT32", 0).release();
    volume->SetVolumeGeometry(static_cast<std::uint32_t>(kVolumeBase), 0, kSectorsPerCluster);
    AddChild(root, volume);
  }
  // Releasing the root frees every node added below it, so tests create nodes with plain new and
  // never delete them.
  ~Tree() { ReleaseTree(root); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  CFileNode* Folder(CFileNode* parent, const std::string& name) {
    auto* node = new CFileNode;
    auto properties = CFATFileAttribute::MakeSyntheticFolder("x", 0);
    properties->SetName(name.c_str());
    node->properties = properties.release();
    AddChild(parent, node);
    return node;
  }
  // A file with runs {cluster, clusters}; no runs when `runs` is empty.
  CFATFileAttribute* File(CFileNode* parent, const std::string& name, std::uint64_t size,
                          std::vector<DataRun> runs, std::uint16_t attributes = file_attr::kArchive) {
    auto properties = std::make_unique<CFATFileAttribute>();
    properties->SetName(name.c_str());
    properties->SetSize(size);
    properties->SetAttributes(attributes);
    if (!runs.empty()) {
      CFATDataRunList list;
      for (const DataRun& r : runs)
        list.Push(r);
      properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(list)));
    }
    auto* node = new CFileNode;
    CFATFileAttribute* raw = properties.get();
    node->properties = properties.release();
    AddChild(parent, node);
    return raw;
  }
  // Marks every node with properties checked, the root and volume included, so the whole tree is
  // selected for recovery.
  void CheckAll() {
    WalkTree(root, [](CFileNode* n) {
      if (n->properties)
        n->properties->SetCheckState(kChecked);
    });
  }

  CFileSystemNode* root;
  CFileSystemNode* volume;
};

// Returns an empty vector when the file cannot be opened, so a missing file compares unequal to
// any non-empty expectation.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `dir`, relative to it.
std::set<std::string> FilesBelow(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files.insert(fs::relative(entry.path(), dir).string());
  }
  return files;
}

class RecoverJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, giving each test its own fresh folder.
    char pattern[] = "/tmp/korvex-recover-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // Errors are taken into the error_code so cleanup never throws from teardown.
    fs::remove_all(dir_, error);
  }
  // Each call replaces job_, so earlier jobs are destroyed. Start returns 1 when a job ran and 0
  // when nothing was selected, as the unchecked-tree test shows.
  std::uint32_t Recover(Tree& tree, IFileRecoverCallback* callback = nullptr) {
    job_ = std::make_unique<RecoverJob>(callback, &device_, tree.root, dir_.string());
    return job_->Start();
  }
  // Worked numbers: cluster 1 is sector 72, cluster 3 is sector 88.
  std::uint64_t Lba(std::uint64_t cluster) const { return kVolumeBase + cluster * kSectorsPerCluster; }

  fs::path dir_;
  // 1,024 sectors: clusters up to 119 fit, so cluster 1000000 lies far past the end.
  PatternDevice device_{1024};
  std::unique_ptr<RecoverJob> job_;
};

TEST_F(RecoverJobTest, WritesFoldersAndFilesWithTheirBytes) {
  Tree tree;
  CFileNode* photos = tree.Folder(tree.volume, "DCIM");
  tree.File(photos, "A.JPG", 5000, {{1, 1}});  // two clusters' worth, one run of one
  tree.File(photos, "B.JPG", 1000, {{3, 1}});  // 1,000 bytes of a 4 KB cluster
  tree.File(tree.volume, "SPLIT.BIN", 8192, {{5, 1}, {9, 1}});
  tree.File(tree.volume, "EMPTY.TXT", 0, {});
  tree.CheckAll();
  CountingCallback callback;
  // The writer puts everything under "Recovered Files", then one folder per volume named by its
  // properties, here FAT32.
  ASSERT_EQ(Recover(tree, &callback), 1u);
  const fs::path out = dir_ / "Recovered Files";
  EXPECT_EQ(job_->OutputFolder(), out.string());
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"FAT32/DCIM/A.JPG", "FAT32/DCIM/B.JPG", "FAT32/SPLIT.BIN",
                                                    "FAT32/EMPTY.TXT"}));
  // A runs out after one cluster: the file stays short, as the runs allow.
  EXPECT_EQ(ReadFile(out / "FAT32/DCIM/A.JPG"), device_.Sectors(Lba(1), 8));
  // B.JPG's 1,000 bytes span two 512-byte sectors. Its expected contents are those two sectors cut
  // to 1,000.
  Bytes b = device_.Sectors(Lba(3), 2);
  b.resize(1000);
  EXPECT_EQ(ReadFile(out / "FAT32/DCIM/B.JPG"), b);
  Bytes split = device_.Sectors(Lba(5), 8);
  const Bytes second = device_.Sectors(Lba(9), 8);
  split.insert(split.end(), second.begin(), second.end());
  EXPECT_EQ(ReadFile(out / "FAT32/SPLIT.BIN"), split);
  EXPECT_EQ(fs::file_size(out / "FAT32/EMPTY.TXT"), 0u);
  // A's bytes count as 4,096 rather than its 5,000-byte size, because only what the runs held was
  // written. EMPTY.TXT adds nothing to the byte total.
  EXPECT_EQ(callback.files, 4u);
  EXPECT_EQ(callback.bytes, 4096u + 1000u + 8192u);
}

TEST_F(RecoverJobTest, NamesCollideIntoNumberedNamesAndFoldersIntoNumberedFolders) {
  Tree tree;
  // The extension is upper-cased on output, so "a.txt" becomes "a.TXT". The second copy takes the
  // first free numbered name, with "_000" put before the extension; "name" has no extension and
  // gets the suffix at its end.
  tree.File(tree.volume, "a.txt", 10, {{1, 1}});
  tree.File(tree.volume, "a.txt", 10, {{2, 1}});
  tree.File(tree.volume, "name", 10, {{3, 1}});
  tree.File(tree.volume, "name", 10, {{4, 1}});
  tree.Folder(tree.volume, "D");
  // Children are visited in reverse insertion order, so this D, the one holding x, is made first
  // as "D", and the empty D added before it becomes "D_000".
  tree.File(tree.Folder(tree.volume, "D"), "x", 10, {{5, 1}});
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  EXPECT_EQ(
      FilesBelow(dir_ / "Recovered Files"),
      (std::set<std::string>{"FAT32/a.TXT", "FAT32/a_000.TXT", "FAT32/name", "FAT32/name_000", "FAT32/D/x"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "Recovered Files/FAT32/D_000"));
  // Second and third runs into the same folder.
  ASSERT_EQ(Recover(tree), 1u);
  EXPECT_EQ(job_->OutputFolder(), (dir_ / "Recovered Files_000").string());
  ASSERT_EQ(Recover(tree), 1u);
  EXPECT_EQ(job_->OutputFolder(), (dir_ / "Recovered Files_001").string());
}

TEST_F(RecoverJobTest, HostileNamesStayInsideTheOutputFolder) {
  Tree tree;
  // As the expected names show, the text after the last dot is upper-cased first and then each '/'
  // becomes '_'. "../../escape" has "/escape" as its extension and ends as ".._.._ESCAPE", and
  // "/etc/cron.d/x" ends as "_etc_cron.D_X".
  tree.File(tree.volume, "../../escape", 10, {{1, 1}});
  tree.File(tree.volume, "/etc/cron.d/x", 10, {{1, 1}});
  tree.File(tree.volume, "..", 10, {{1, 1}});
  CFileNode* up = tree.Folder(tree.volume, "..");
  tree.File(up, "inside", 10, {{1, 1}});
  // 400 characters plus ".JPG" are cut to 251 + 4 = 255 bytes, keeping the extension.
  tree.File(tree.volume, std::string(400, 'n') + ".JPG", 10, {{1, 1}});
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  // Nothing but the output folder appeared in the chosen folder, nothing above it.
  EXPECT_EQ(FilesBelow(dir_).size(), 5u);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_))
    top.push_back(entry.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"Recovered Files"});
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape"));
  const std::set<std::string> files = FilesBelow(dir_ / "Recovered Files");
  // (FAT names have their extension upper-cased; the folder "_" was made first, so the file ".."
  // takes the next name.)
  EXPECT_EQ(files, (std::set<std::string>{"FAT32/.._.._ESCAPE", "FAT32/_etc_cron.D_X", "FAT32/__000",
                                          "FAT32/_/inside", "FAT32/" + std::string(251, 'n') + ".JPG"}));
  // Every hostile name still ends up written under its renamed form, rather than failing.
  for (const RecoveredFileRecord& r : job_->Records())
    EXPECT_EQ(r.result, kWritten) << r.path;
}

TEST_F(RecoverJobTest, BadFilesFailAloneAndTheJobGoesOn) {
  Tree tree;
  // A size of 10 with no runs has nothing to copy from, so the file fails.
  tree.File(tree.volume, "NORUNS.BIN", 10, {});  // data promised, no runs
  // The second run points past the device: the first cluster is written, the file fails.
  tree.File(tree.volume, "PAST.BIN", 8192, {{1, 1}, {1000000, 1}});
  // A run whose cluster number overflows any sector address.
  tree.File(tree.volume, "HUGE.BIN", 4096, {{INT64_MAX / 2, 1}});
  tree.File(tree.volume, "GOOD.BIN", 512, {{2, 1}});
  tree.CheckAll();
  CountingCallback callback;
  ASSERT_EQ(Recover(tree, &callback), 1u);
  // Every failed file records an empty path, so the three failures collapse into one "" key here.
  // The record count is checked separately to prove all four were tried.
  std::map<std::string, std::uint32_t> results;
  for (const RecoveredFileRecord& r : job_->Records())
    results[r.path] = r.result;
  // Failed files leave nothing behind (what PAST.BIN had written before its bad run goes too).
  EXPECT_EQ(results, (std::map<std::string, std::uint32_t>{{"", kFailed}, {"FAT32/GOOD.BIN", kWritten}}));
  EXPECT_EQ(job_->Records().size(), 4u);
  EXPECT_EQ(FilesBelow(dir_ / "Recovered Files"), std::set<std::string>{"FAT32/GOOD.BIN"});
  EXPECT_EQ(ReadFile(dir_ / "Recovered Files/FAT32/GOOD.BIN"), device_.Sectors(Lba(2), 1));
  // FileDone is reported only for the one file that was written.
  EXPECT_EQ(callback.files, 1u);
}

TEST_F(RecoverJobTest, SparseRunsAndUnreadableSectorsComeOutAsZeros) {
  Tree tree;
  // The middle run is sparse: cluster 1's data, 4,096 zero bytes, then cluster 2's data.
  tree.File(tree.volume, "HOLE.BIN", 3 * 4096, {{1, 1}, {DataRun::kSparseStart, 1}, {2, 1}});
  // A sparse last run still pads the file to its full 8,192 bytes with zeros.
  tree.File(tree.volume, "TAIL.BIN", 2 * 4096, {{3, 1}, {DataRun::kSparseStart, 1}});
  tree.File(tree.volume, "BAD.BIN", 4096, {{4, 1}});
  tree.CheckAll();
  // Sector 64 + 32 + 2 = 98, the third sector of cluster 4. Only its 512 bytes at offset 1,024
  // should turn to zeros, and the file is still written.
  device_.bad = {Lba(4) + 2};
  ASSERT_EQ(Recover(tree), 1u);
  const fs::path out = dir_ / "Recovered Files/FAT32";
  Bytes hole = device_.Sectors(Lba(1), 8);
  hole.resize(2 * 4096, 0);
  const Bytes last = device_.Sectors(Lba(2), 8);
  hole.insert(hole.end(), last.begin(), last.end());
  EXPECT_EQ(ReadFile(out / "HOLE.BIN"), hole);
  Bytes tail = device_.Sectors(Lba(3), 8);
  tail.resize(2 * 4096, 0);
  EXPECT_EQ(ReadFile(out / "TAIL.BIN"), tail);
  Bytes bad = device_.Sectors(Lba(4), 8);
  std::fill(bad.begin() + 2 * 512, bad.begin() + 3 * 512, std::uint8_t{0});
  EXPECT_EQ(ReadFile(out / "BAD.BIN"), bad);
  EXPECT_EQ(job_->UnreadableSectors(), 1u);
}

TEST_F(RecoverJobTest, EachSavedFileIsJudgedFromWhatItsRecordAndItsBytesShow) {
  // Pass marks the report intact, and Doubt adds the given problem. The cases show the saved
  // condition keeps the found problems and adds one of its own for unreadable sectors.
  ConditionReport intact;
  intact.Pass();
  ConditionReport guessed;
  guessed.Doubt("fragmented: contiguous guess");
  struct Case {
    const char* name;
    ConditionReport found;
    bool unreadable;
    FileCondition saved;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"LIVE.BIN", intact, false, FileCondition::kIntact, {}},
      {"HOLED.BIN", intact, true, FileCondition::kDamaged, {"unreadable sectors: 1"}},
      {"GUESS.BIN", guessed, false, FileCondition::kUnchecked, {"fragmented: contiguous guess"}},
      {"GUESS2.BIN",
       guessed,
       true,
       FileCondition::kDamaged,
       {"fragmented: contiguous guess", "unreadable sectors: 1"}},
      // A picture's bytes are decoded as they were saved: these are no JPEG.
      {"NOISE.JPG", {}, false, FileCondition::kDamaged, {}},
  };
  Tree tree;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own cluster, i + 1, so files never share data, and an unreadable case has
    // the fourth sector of that cluster marked bad.
    const std::int64_t cluster = static_cast<std::int64_t>(i) + 1;
    tree.File(tree.volume, cases[i].name, 4096, {{cluster, 1}})->SetCondition(cases[i].found);
    if (cases[i].unreadable)
      device_.bad.insert(Lba(static_cast<std::uint64_t>(cluster)) + 3);
  }
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  std::map<std::string, ConditionReport> judged;
  for (const RecoveredFileRecord& r : job_->Records())
    judged[r.path] = r.condition;
  for (const Case& c : cases) {
    const ConditionReport& report = judged["FAT32/" + std::string(c.name)];
    EXPECT_EQ(report.condition, c.saved) << c.name;
    // The JPEG case has no fixed problem text, because the pattern bytes fail decoding in a way
    // the test does not pin down. It only requires the first problem to start with "JPEG".
    if (c.saved == FileCondition::kDamaged && c.problems.empty()) {
      EXPECT_TRUE(!report.problems.empty() && report.problems[0].starts_with("JPEG")) << c.name;
    } else {
      EXPECT_EQ(report.problems, c.problems) << c.name;
    }
  }
}

TEST_F(RecoverJobTest, TimesAreRestoredAndReadOnlyKeptWithoutHidden) {
  Tree tree;
  // 2021-06-01 12:00:00 and 2021-06-02 12:00:00 UTC.
  const FileTime modified = (1622548800ULL + 11644473600ULL) * 10000000ULL;
  const FileTime accessed = (1622635200ULL + 11644473600ULL) * 10000000ULL;
  // Hidden is given too, and the expected names stay as they are, so hidden does not change the
  // output name. Only read-only is meant to reach the mode.
  tree.File(tree.volume, "RO.TXT", 100, {{1, 1}}, file_attr::kReadOnly | file_attr::kHidden)
      ->SetTimes(0, modified, accessed);
  tree.File(tree.volume, "RW.TXT", 100, {{1, 1}})->SetTimes(0, modified, accessed);
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  for (const char* name : {"RO.TXT", "RW.TXT"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "Recovered Files/FAT32" / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1622548800) << name;
    EXPECT_EQ(st.st_atim.tv_sec, 1622635200) << name;
    // No write bit may be set for RO.TXT, while RW.TXT must keep at least one.
    EXPECT_EQ((st.st_mode & 0222) == 0, std::string(name) == "RO.TXT") << name;
  }
}

TEST_F(RecoverJobTest, CancellingKeepsTheFilesWrittenSoFar) {
  Tree tree;
  // Children come out in the reverse order of insertion.
  tree.File(tree.volume, "THIRD", 10, {{3, 1}});
  tree.File(tree.volume, "SECOND", 10, {{2, 1}});
  tree.File(tree.volume, "FIRST", 10, {{1, 1}});
  tree.CheckAll();
  CountingCallback callback;
  // FileDone returns -1 when SECOND completes. Both written files stay, and THIRD is never
  // started. The job itself still reports that it ran.
  callback.cancelAfter = 2;
  ASSERT_EQ(Recover(tree, &callback), 1u);
  EXPECT_TRUE(job_->Cancelled());
  EXPECT_EQ(FilesBelow(dir_ / "Recovered Files"), (std::set<std::string>{"FAT32/FIRST", "FAT32/SECOND"}));
  EXPECT_EQ(callback.started, (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST_F(RecoverJobTest, UncheckedTreesAndSkippedNodes) {
  Tree tree;
  tree.File(tree.volume, "SKIPPED", 10, {{1, 1}});
  // Nothing is checked, so Start returns 0 and creates no output folder at all.
  EXPECT_EQ(Recover(tree), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "Recovered Files"));
  // Partly checked ancestors are walked into, but only nodes checked themselves are written, so
  // SKIPPED is left out even though it shares cluster 1 with TAKEN.
  tree.root->properties->SetCheckState(kPartlyChecked);
  tree.volume->properties->SetCheckState(kPartlyChecked);
  tree.File(tree.volume, "TAKEN", 10, {{1, 1}})->SetCheckState(kChecked);
  ASSERT_EQ(Recover(tree), 1u);
  EXPECT_EQ(FilesBelow(dir_ / "Recovered Files"), (std::set<std::string>{"FAT32/TAKEN"}));
}

TEST_F(RecoverJobTest, AllThousandAlternativesTakenFailsTheFile) {
  Tree tree;
  tree.File(tree.volume, "F.TXT", 10, {{1, 1}});
  tree.CheckAll();
  const fs::path folder = dir_ / "taken";
  fs::create_directory(folder);
  // The job is built only to reach CreateTargetFile directly, on a folder filled by hand.
  job_ = std::make_unique<RecoverJob>(nullptr, &device_, tree.root, dir_.string());
  std::ofstream(folder / "F.TXT");
  char name[32];
  // F.TXT and F_000.TXT through F_999.TXT are all taken, so every name the writer may try exists.
  // The numbered names run exactly from 000 to 999.
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "F_%03d.TXT", i);
    std::ofstream(folder / name);
  }
  std::string made;
  // With every candidate taken the call fails rather than overwriting. Freeing only the last name
  // shows it is still tried.
  EXPECT_FALSE(job_->CreateTargetFile(folder.string(), "F.TXT", made));
  fs::remove(folder / "F_999.TXT");
  ASSERT_TRUE(job_->CreateTargetFile(folder.string(), "F.TXT", made));
  EXPECT_EQ(made, (folder / "F_999.TXT").string());
}

TEST_F(RecoverJobTest, OtherSectorSizesFailFilesWithRuns) {
  Tree tree;
  CFileNode* file = nullptr;
  tree.File(tree.volume, "F", 10, {{1, 1}});
  // The only child of the volume is the file just added.
  file = tree.volume->firstChild;
  RecoveredFileWriter writer(nullptr, &device_);
  // A sector size other than the device's 512 fails any file with runs. Back at 512 the same node
  // writes, cut to its 10-byte size.
  writer.SetBytesPerSector(2048);
  EXPECT_EQ(writer.WriteFileData(file, (dir_ / "F").string()), kFailed);
  writer.SetBytesPerSector(512);
  EXPECT_EQ(writer.WriteFileData(file, (dir_ / "F").string()), kWritten);
  EXPECT_EQ(fs::file_size(dir_ / "F"), 10u);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Calls `hook` with the name of each file the writer starts.
struct HookCallback : CountingCallback {
  // Each hook defaults to returning 0, meaning "go on". A -1 from `written` or `poll` asks the
  // writer to stop.
  std::function<int(const std::string&)> hook;
  std::function<int()> poll = [] { return 0; };
  std::function<int()> written = [] { return 0; };
  // The base class still records the name in `started` before the hook may act, for example to
  // tamper with the output folder mid-job.
  int FileStarted(const char* name) override {
    CountingCallback::FileStarted(name);
    return hook ? hook(name) : 0;
  }
  int BytesWritten(std::uint64_t n) override {
    CountingCallback::BytesWritten(n);
    return written();
  }
  int Poll() override { return poll(); }
};

// Every name in `dir`, hidden ones too.
std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// A name the user sees always holds a whole file: while a file is written it has a hidden partial
// name only, and a write that fails or is cancelled leaves nothing at all.
TEST_F(RecoverJobTest, AFileHasItsNameOnlyOnceItIsWhole) {
  // 100 clusters: seven chunks of writing.
  constexpr std::uint64_t kBig = 100 * kSectorsPerCluster * 512;
  // 100 clusters of 4,096 bytes give 409,600 bytes, spread over several BytesWritten calls.
  const fs::path out = dir_ / "Recovered Files/FAT32";
  const struct {
    const char* what;
    std::uint64_t size;
    std::vector<DataRun> runs;
    int cancelAtChunk;  // 0: never
    std::uint32_t result;
  } cases[] = {
      {"whole", kBig, {{1, 100}}, 0, kWritten},
      {"runs past the source", kBig, {{1, 10}, {1000000, 90}}, 0, kFailed},
      {"cancelled part-way", kBig, {{1, 100}}, 3, kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.File(tree.volume, "BIG.BIN", c.size, c.runs);
    tree.CheckAll();
    HookCallback callback;
    std::vector<std::set<std::string>> seen;  // the folder's names at each chunk
    // At every chunk the folder must hold only the hidden ".BIG.BIN.part". The third case returns
    // -1 at its third chunk to cancel.
    callback.written = [&] {
      seen.push_back(NamesIn(out));
      return static_cast<int>(seen.size()) == c.cancelAtChunk ? -1 : 0;
    };
    ASSERT_EQ(Recover(tree, &callback), 1u);
    // At least one chunk must be seen. Otherwise the loop below would check nothing.
    ASSERT_FALSE(seen.empty());
    for (const auto& names : seen)
      EXPECT_EQ(names, std::set<std::string>{".BIG.BIN.part"});
    ASSERT_EQ(job_->Records().size(), 1u);
    const RecoveredFileRecord& record = job_->Records()[0];
    EXPECT_EQ(record.result, c.result);
    if (c.result == kWritten) {
      EXPECT_EQ(record.path, "FAT32/BIG.BIN");
      EXPECT_EQ(NamesIn(out), std::set<std::string>{"BIG.BIN"});
      EXPECT_EQ(ReadFile(out / "BIG.BIN"), device_.Sectors(Lba(1), 800));
    } else {
      EXPECT_EQ(record.path, "");
      EXPECT_TRUE(NamesIn(out).empty());
    }
    // The output is removed after each case so the next case writes into "Recovered Files" again,
    // not a numbered "_000" folder.
    fs::remove_all(dir_ / "Recovered Files");
  }
}

TEST_F(RecoverJobTest, FilesAreTheOwnersAloneAndReadOnlyStaysReadOnly) {
  Tree tree;
  tree.File(tree.Folder(tree.volume, "DCIM"), "A.JPG", 100, {{1, 1}});
  tree.File(tree.volume, "RO.TXT", 100, {{1, 1}}, file_attr::kReadOnly);
  tree.CheckAll();
  // With umask 0 nothing is masked off, so the modes checked below are exactly the ones the writer
  // asks for. The old umask is put back right after, so later tests are unaffected.
  const mode_t previous = umask(0);  // the widest umask: the modes are the writer's own
  ASSERT_EQ(Recover(tree), 1u);
  umask(previous);
  const fs::path out = dir_ / "Recovered Files";
  const struct {
    fs::path path;
    mode_t mode;
  } cases[] = {{out, 0700},
               {out / "FAT32", 0700},
               {out / "FAT32/DCIM", 0700},
               {out / "FAT32/DCIM/A.JPG", 0600},
               {out / "FAT32/RO.TXT", 0400}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
  }
}

TEST_F(RecoverJobTest, UnderSudoEverythingMadeBelongsToTheInvokingUser) {
  // Giving files to another user needs root, so without it the test is skipped.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  korvex::testing::ScopedEnvironment environment;
  // The writer takes the invoking user from SUDO_UID and SUDO_GID, and every folder and file it
  // makes must end up with those ids.
  environment.Set("SUDO_UID", "65534");
  environment.Set("SUDO_GID", "65533");
  Tree tree;
  tree.File(tree.Folder(tree.volume, "DCIM"), "A.JPG", 100, {{1, 1}});
  tree.File(tree.volume, "RO.TXT", 100, {{1, 1}}, file_attr::kReadOnly);
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  const fs::path out = dir_ / "Recovered Files";
  const struct {
    fs::path path;
    mode_t mode;
  } cases[] = {{out, 0700},
               {out / "FAT32", 0700},
               {out / "FAT32/DCIM", 0700},
               {out / "FAT32/DCIM/A.JPG", 0600},
               {out / "FAT32/RO.TXT", 0400}};
  for (const auto& c : cases) {
    struct stat st {};
    // lstat reads the entry itself, so a link in place of a made path would show its own owner
    // rather than its target's.
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_uid, 65534u) << c.path;
    EXPECT_EQ(st.st_gid, 65533u) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;  // still private
  }
  // A preview copy, written to a path, is the user's too.
  const fs::path copy = dir_ / "preview.bin";
  RecoveredFileWriter writer(nullptr, &device_);
  // The first child that is not a folder. Children come out in reverse insertion order, so RO.TXT
  // comes before DCIM.
  CFileNode* node = tree.volume->firstChild;
  while (node && node->IsFolder())
    node = node->nextSibling;
  ASSERT_EQ(writer.WriteFileData(node, copy.string()), kWritten);
  struct stat st {};
  ASSERT_EQ(lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // The folder chosen by the user existed and stays as it was.
  ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
  // Only what the writer made changes hands. dir_, made by the test as root, keeps uid 0.
  EXPECT_EQ(st.st_uid, 0u);
}

// On a full output disk the job stops at the file that did not fit and removes it: every file left is
// whole, and the failure says why.
TEST_F(RecoverJobTest, AFullDiskStopsTheJobAndLeavesOnlyWholeFiles) {
  // A 3 MiB tmpfs mounted on dir_ makes the output disk fill quickly. Without the rights to mount,
  // the test is skipped.
  const testing::ScopedTmpfs small(dir_.string(), "size=3m");
  if (!small.Mounted())
    GTEST_SKIP() << "cannot mount a tmpfs: " << small.Error();
  Tree tree;
  // 20 files of 200 KiB (the same 50 clusters each) do not fit in 3 MiB.
  constexpr std::uint64_t kSize = 50 * kSectorsPerCluster * 512;
  for (int i = 0; i < 20; ++i)
    tree.File(tree.volume, "F" + std::to_string(i) + ".BIN", kSize, {{1, 50}});
  tree.CheckAll();
  ASSERT_EQ(Recover(tree), 1u);
  EXPECT_TRUE(job_->DiskFull());
  const auto& records = job_->Records();
  ASSERT_FALSE(records.empty());
  ASSERT_LT(records.size(), 20u);  // nothing was tried after the full disk
  // Every record before the last must be a whole, written file. Only the last, the one that hit
  // the full disk, failed with ENOSPC and left no path.
  for (std::size_t i = 0; i + 1 < records.size(); ++i)
    EXPECT_EQ(records[i].result, kWritten) << i;
  EXPECT_EQ(records.back().result, kFailed);
  EXPECT_EQ(records.back().error, ENOSPC);
  EXPECT_EQ(records.back().path, "");
  const Bytes whole = device_.Sectors(Lba(1), 50 * kSectorsPerCluster);
  const std::set<std::string> files = FilesBelow(dir_ / "Recovered Files");
  // Exactly one file on disk per written record: the failed file was removed, and each remaining
  // file matches the full 50 clusters.
  EXPECT_EQ(files.size(), records.size() - 1);
  for (const std::string& file : files)
    EXPECT_EQ(ReadFile(dir_ / "Recovered Files" / file), whole) << file;
}

TEST_F(RecoverJobTest, ALinkPlantedForAMadeFolderIsNotFollowed) {
  Tree tree;
  CFileNode* dcim = tree.Folder(tree.volume, "DCIM");
  tree.File(tree.Folder(dcim, "SUB"), "SECOND", 10, {{2, 1}});
  // FIRST was added after SUB, so it is visited before SUB and SECOND. The swap made while FIRST
  // starts is in place before SUB is made.
  tree.File(dcim, "FIRST", 10, {{1, 1}});  // children come out in reverse order: FIRST first
  tree.CheckAll();
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  const fs::path folder = dir_ / "Recovered Files/FAT32/DCIM";
  HookCallback callback;
  // While FIRST is written, its folder is moved away and a link to `outside` takes its place.
  callback.hook = [&](const std::string& name) {
    if (name == "FIRST") {
      fs::rename(folder, dir_ / "moved");
      fs::create_directory_symlink(outside, folder);
    }
    return 0;
  };
  ASSERT_EQ(Recover(tree, &callback), 1u);
  EXPECT_TRUE(fs::is_empty(outside));
  // Both files land in the moved folder, and nothing passes through the link into `outside`.
  EXPECT_EQ(FilesBelow(dir_ / "moved"), (std::set<std::string>{"FIRST", "SUB/SECOND"}));
  Bytes second = device_.Sectors(Lba(2), 1);
  second.resize(10);
  EXPECT_EQ(ReadFile(dir_ / "moved/SUB/SECOND"), second);
}

TEST_F(RecoverJobTest, RunsEndingInAHoleKeepWhatWasWrittenBeforeThem) {
  // An encrypted file's header and stream come before its runs; a sparse tail must not cut them off.
  CFATDataRunList runs;
  // Here the runs go straight to CopyRuns with no volume geometry, and the expected bytes show
  // each unit is one device sector. The list is sector 1 followed by one sparse sector.
  runs.Push({1, 1});
  runs.Push({DataRun::kSparseStart, 1});
  const fs::path path = dir_ / "F";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const Bytes header(100, 0xEE);
  ASSERT_EQ(write(fd, header.data(), header.size()), 100);
  RecoveredFileWriter writer(nullptr, &device_);
  // Writing starts at the descriptor's offset, 100. The sparse tail extends the file to 100 +
  // 1,024 = 1,124 bytes rather than cutting it to 1,024 or overwriting the header.
  EXPECT_EQ(writer.CopyRuns(fd, runs, 1024), kWritten);
  close(fd);
  Bytes expected = header;
  const Bytes data = device_.Sectors(1, 1);
  expected.insert(expected.end(), data.begin(), data.end());
  expected.resize(100 + 1024, 0);
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(RecoverJobTest, CancellingDuringACompressedFileEndsTheJob) {
  Tree tree;
  tree.File(tree.volume, "AFTER.BIN", 10, {{3, 1}});
  // Compressed, with 2 data clusters and 14 sparse ones: 16 × 4,096 = 65,536 bytes. Added after
  // AFTER.BIN, so it is visited first.
  tree.File(tree.volume, "PACKED.BIN", 65536, {{1, 2}, {DataRun::kSparseStart, 14}}, file_attr::kCompressed);
  tree.CheckAll();
  HookCallback callback;
  // Poll always asks to stop. The job ends during PACKED.BIN, so AFTER.BIN is never started and
  // only one record exists.
  callback.poll = [] { return -1; };
  ASSERT_EQ(Recover(tree, &callback), 1u);
  EXPECT_TRUE(job_->Cancelled());
  ASSERT_EQ(job_->Records().size(), 1u);
  EXPECT_EQ(job_->Records()[0].result, kCancelled);
  EXPECT_EQ(callback.started, std::vector<std::string>{"PACKED.BIN"});
}

// Properties whose runs cannot be made the first time they are asked for.
class ThrowingOnce : public CFATFileAttribute {
 public:
  // exchange returns the old flag and clears it, so only the first call throws and every later
  // call builds the runs normally.
  std::unique_ptr<IDataRunList> CreateDataRunList() const override {
    if (throwNext.exchange(false))
      throw std::bad_alloc();
    return CFATFileAttribute::CreateDataRunList();
  }
  // Mutable because CreateDataRunList is const. Atomic because the second extraction reads it from
  // another thread.
  mutable std::atomic<bool> throwNext{true};
};

TEST_F(RecoverJobTest, AnExtractionThatThrowsFailsAndLeavesItsNodeUnlocked) {
  Tree tree;
  auto properties = std::make_unique<ThrowingOnce>();
  properties->SetName("F");
  properties->SetSize(10);
  CFATDataRunList list;
  list.Push({1, 1});
  properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(list)));
  auto* node = new CFileNode;
  node->properties = properties.release();
  AddChild(tree.volume, node);
  const std::string path = (dir_ / "F").string();
  FileExtractJob first(&device_, node, path);
  // CreateDataRunList throws bad_alloc inside Start, which must turn the throw into a failed
  // result rather than let it escape.
  EXPECT_FALSE(first.Start(false));
  EXPECT_EQ(first.Result(), kFailed);
  // A second extraction of the node must get its lock; a wait of seconds means it never will.
  auto finished = std::make_shared<std::promise<bool>>();
  std::future<bool> result = finished->get_future();
  std::thread([finished, node, path, this] {
    FileExtractJob second(&device_, node, path);
    finished->set_value(second.Start(false));
  }).detach();
  // Ten seconds is far longer than a 10-byte extraction needs. Hitting the timeout means the first
  // job kept the node locked.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace korvex
