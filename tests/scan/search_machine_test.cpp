// SPDX-License-Identifier: GPL-3.0-or-later
// The reading loop of CSearchMachine: blocks, ranges, stop and resume, failing controllers,
// unreadable sectors, and the candidates handed to the sink.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "carving/raw_file_info.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "scan/progress_sink.h"
#include "scan/search_machine.h"

namespace korvex {
namespace {

// The mark is never 0, so an unread sector filled with zeros cannot pass for any real sector. It
// repeats only every 251 sectors.
std::uint8_t Mark(std::uint64_t sector) {
  return static_cast<std::uint8_t>(sector % 251 + 1);
}

// Sector k holds Mark(k) in every byte; reads touching a sector of `bad` fail, as a dying disk's do.
class PatternDevice : public IDevice {
 public:
  explicit PatternDevice(std::uint64_t sectors, std::set<std::uint64_t> bad = {})
      : sectors_(sectors), bad_(std::move(bad)) {}
  // A read that starts past the end fails. Otherwise the count is clipped to the device, so the
  // short last block can still be read. lower_bound finds the first bad sector at or after
  // `first`; if it falls inside the clipped range, the whole read fails with nothing written.
  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t b) override {
    if (first >= sectors_)
      return 0;
    count = std::min(count, sectors_ - first);
    auto it = bad_.lower_bound(first);
    if (it != bad_.end() && *it < first + count)
      return 0;
    for (std::uint64_t k = 0; k < count; ++k)
      std::memset(static_cast<std::uint8_t*>(buffer) + k * b, Mark(first + k), b);
    return 1;
  }
  std::uint64_t GetSectorCount() override { return sectors_; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  std::uint32_t GetBytesPerSector() override { return 512; }

 private:
  std::uint64_t sectors_;
  std::set<std::uint64_t> bad_;
};

struct SeenBlock {
  std::uint64_t first, count;
  bool intact;  // every sector held its own mark, or zeros where `zeros` says
};

// The controller records what the machine hands it: device, block size, Begin and Finish counts,
// and each block seen. The remaining interface methods do nothing or return empty.
class RecordingController : public IFileSystemSearchController {
 public:
  void Attach(IDevice* device) override { attached = device; }
  void SetBlockSectors(std::uint32_t n) override { blockSectors = n; }
  void Begin(bool resumed) override {
    ++begins;
    resumedBegins += resumed ? 1 : 0;
  }
  void Finish(iSearch*) override { ++finishes; }
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override {
    bool intact = true;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint8_t expected = zeros.count(first + k) ? 0 : Mark(first + k);
      // Every 97th byte of each sector is checked (0, 97, … 485). The device fills a whole sector
      // with one value, so this sample is enough. It assumes the 512-byte sectors the device
      // reports.
      for (std::uint32_t i = 0; i < 512; i += 97)
        intact = intact && block[k * 512 + i] == expected;
    }
    seen.push_back({first, count, intact});
    // found may be null. Each block adds one picture, so the sink's total is controllers × blocks.
    if (found)
      found->Count(FoundCounter::kPictures);
    // The block index assumes the 1000-sector blocks the machine sets, which the first test
    // checks.
    if (onBlock)
      onBlock(first / 1000);
    return 1;
  }
  std::int32_t GetKind() override { return kControllerRaw; }
  // One candidate is made per configured boot score; the sink receives them only after the machine
  // ranks them.
  void CollectCandidates(CandidateList& list, IDevice*) override {
    for (std::int64_t boot : candidateBootScores) {
      list.push_back(std::make_unique<CSearchedPartitionInfo>());
      list.back()->bootScore = boot;
    }
  }
  void SetRawFileList(RawFileList*) override {}
  void Save(IByteStream&) override {}
  void Load(IByteStream&) override {}
  TreeBuild BuildTree(CSearchedPartitionInfo*, IDevice*, iSearch*, const TreeBuildRequest&) override {
    return {};
  }
  int Accepts(std::int32_t) override { return 0; }

  IDevice* attached = nullptr;
  std::uint32_t blockSectors = 0;
  int begins = 0, resumedBegins = 0, finishes = 0;
  std::vector<SeenBlock> seen;
  std::set<std::uint64_t> zeros;
  std::vector<std::int64_t> candidateBootScores;
  std::function<void(std::uint64_t block)> onBlock;

  std::vector<std::uint64_t> FirstSectors() const {
    std::vector<std::uint64_t> out;
    for (const auto& s : seen)
      out.push_back(s.first);
    return out;
  }
};

// The sink records positions, ranges and scores, while Progress and SetRange still go to the base,
// so its counters and stop flag keep working. Each SetCandidates call replaces the scores.
class RecordingSink : public CSearchProgress {
 public:
  void Progress(std::uint64_t position, std::int32_t force) override {
    positions.push_back(position);
    CSearchProgress::Progress(position, force);
  }
  void SetRange(std::uint64_t low, std::uint64_t high) override {
    ranges.emplace_back(low, high);
    CSearchProgress::SetRange(low, high);
  }
  void SetCandidates(const CandidateList& list) override {
    ++candidateCalls;
    scores.clear();
    for (const auto& c : list)
      scores.push_back(c->score);
  }
  std::vector<std::uint64_t> positions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::vector<double> scores;
  int candidateCalls = 0;
};

class SearchMachine : public ::testing::Test {
 protected:
  // The values run from `from` up to, but not including, `to`.
  std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to, std::uint64_t step = 1) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t x = from; x < to; x += step)
      v.push_back(x);
    return v;
  }
};

// 2500 sectors in 1000-sector blocks give 3 blocks, the last of 500 sectors. Each block goes to a
// and then to b before the next block is read. Progress reports block indices, and the pictures
// total 2 controllers × 3 blocks = 6.
TEST_F(SearchMachine, ShowsEveryBlockToEveryControllerInOrder) {
  PatternDevice device(2500);
  RecordingController a, b;
  RecordingSink sink;
  CSearchMachine machine;
  machine.AddController(&a);
  machine.AddController(&b);
  machine.SetDevice(&device);
  std::vector<char> order;
  a.onBlock = [&](std::uint64_t) { order.push_back('a'); };
  b.onBlock = [&](std::uint64_t) { order.push_back('b'); };

  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  for (const auto* c : {&a, &b}) {
    ASSERT_EQ(c->seen.size(), 3u);
    EXPECT_EQ(c->seen[2].count, 500u) << "the short last block";
    EXPECT_EQ(c->FirstSectors(), (std::vector<std::uint64_t>{0, 1000, 2000}));
    for (const auto& s : c->seen)
      EXPECT_TRUE(s.intact) << s.first;
    EXPECT_EQ(c->begins, 1);
    EXPECT_EQ(c->finishes, 1);
    EXPECT_EQ(c->blockSectors, 1000u);
    EXPECT_NE(c->attached, nullptr);
    EXPECT_EQ(c->attached->GetSectorCount(), 2500u) << "controllers read through the cached device";
  }
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'a', 'b', 'a', 'b'}));
  EXPECT_EQ(sink.positions, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(sink.ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}}));
  EXPECT_EQ(sink.GetFoundCounters()->pictures, 6u) << "every controller counts in the sink's counters";
  EXPECT_EQ(machine.TotalBlocks(), 3u);
  EXPECT_FALSE(machine.Interrupted());
}

// 10,000 sectors make 10 blocks. Outside partition mode the total adds a fifth, 2, for tree
// building, giving 12. The same machine is reused for both runs.
TEST_F(SearchMachine, ProgressRangeLeavesAFifthForTreesOutsidePartitionMode) {
  PatternDevice device(10'000);
  RecordingController c;
  CSearchMachine machine;
  machine.AddController(&c);
  machine.SetDevice(&device);
  for (auto [partitions, total] : {std::pair{false, 12u}, std::pair{true, 10u}}) {
    machine.SetPartitionSearch(partitions);
    RecordingSink sink;
    ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
    EXPECT_EQ(machine.ProgressTotal(), total) << partitions;
    EXPECT_EQ(sink.ranges.back().second, total) << partitions;
  }
}

// a asks to stop while block 7 is being handled, yet b still gets block 7. ResumeBlock then points
// at 8, and both controllers are finished even though the scan was cut short.
TEST_F(SearchMachine, StopDuringBlockSevenResumesAtEight) {
  PatternDevice device(10'000);
  RecordingController a, b;
  RecordingSink sink;
  a.onBlock = [&](std::uint64_t block) {
    if (block == 7)
      sink.SetStopRequested(1);
  };
  CSearchMachine machine;
  machine.AddController(&a);
  machine.AddController(&b);
  machine.SetDevice(&device);

  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  EXPECT_EQ(b.FirstSectors(), Range(0, 8000, 1000)) << "block 7 is shown to every controller";
  EXPECT_EQ(machine.ResumeBlock(), 8u);
  EXPECT_TRUE(machine.Interrupted());
  EXPECT_EQ(a.finishes, 1);
  EXPECT_EQ(b.finishes, 1);

  // The hook is cleared so the second run does not stop again, and seen is emptied so only the
  // second run's blocks are listed.
  a.onBlock = nullptr;
  a.seen.clear();
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  // The resumed run reads blocks 8 and 9 only. It then clears ResumeBlock, and Begin is told the
  // run is a resumption.
  EXPECT_EQ(a.FirstSectors(), (std::vector<std::uint64_t>{8000, 9000}));
  EXPECT_EQ(machine.ResumeBlock(), 0u);
  EXPECT_FALSE(machine.Interrupted());
  EXPECT_EQ(a.begins, 2);
  EXPECT_EQ(a.resumedBegins, 1) << "the second run goes on with what the first gathered";
  EXPECT_EQ(b.finishes, 2);
}

TEST_F(SearchMachine, RangeScans) {
  PatternDevice device(40'000);
  RecordingController c;
  CSearchMachine machine;
  machine.AddController(&c);
  machine.SetDevice(&device);

  // A range from sector 1 starts with block 0; progress counts blocks of the range.
  RecordingSink sink;
  sink.SetTotalSectors(25'000);
  // The last argument of 25,000 makes 25 blocks. Positions run from 0 within the range, not by
  // absolute block.
  ASSERT_EQ(machine.Start(&sink, 1, 1, 25'000), 1);
  EXPECT_EQ(c.FirstSectors(), Range(0, 25'000, 1000));
  EXPECT_EQ(sink.positions, Range(0, 25));

  // A gap starting at 5999 begins with block 6; stopped at progress 1, it resumes with block 7.
  c.seen.clear();
  RecordingSink gapSink;
  c.onBlock = [&](std::uint64_t block) {
    if (block == 6)
      gapSink.SetStopRequested(1);
  };
  ASSERT_EQ(machine.Start(&gapSink, 1, 5999, 3000), 1);
  EXPECT_EQ(c.FirstSectors(), (std::vector<std::uint64_t>{6000}));
  // The resume point of 1 is relative to the range's first block, 6, so it means block 7.
  EXPECT_EQ(machine.ResumeBlock(), 1u);
  c.onBlock = nullptr;
  // seen is kept from the first run, so 6000 comes from there and 7000 and 8000 from the resumed
  // run.
  ASSERT_EQ(machine.Start(&gapSink, 1, 5999, 3000), 1);
  EXPECT_EQ(c.FirstSectors(), (std::vector<std::uint64_t>{6000, 7000, 8000}));
}

// The thrower records each block before its hook throws, so it lists all 5. The throw also keeps
// `after` from seeing block 2, while `before` and the rest of the scan go on.
TEST_F(SearchMachine, AControllerThatThrowsCostsOnlyThatBlock) {
  PatternDevice device(5000);
  RecordingController before, thrower, after;
  thrower.onBlock = [](std::uint64_t block) {
    if (block == 2)
      throw std::runtime_error("malformed structure");
  };
  CSearchMachine machine;
  for (auto* c : {&before, &thrower, &after})
    machine.AddController(c);
  machine.SetDevice(&device);
  RecordingSink sink;
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  EXPECT_EQ(before.seen.size(), 5u);
  EXPECT_EQ(thrower.seen.size(), 5u);
  EXPECT_EQ(after.FirstSectors(), (std::vector<std::uint64_t>{0, 1000, 3000, 4000}));
  EXPECT_EQ(after.finishes, 1);
}

// The device fails any read that touches a bad sector. Yet each block's other sectors arrive with
// their own marks, and only the four bad ones are zeros, so the machine rereads around them. The
// check also catches stale bytes left over from a previous block. Sectors 1500 and 1501 lie in
// block 1, sector 2999 in block 2 and sector 3000 in block 3.
TEST_F(SearchMachine, UnreadableSectorsReachControllersAsZerosAndAreCounted) {
  const std::set<std::uint64_t> bad = {1500, 1501, 2999, 3000};
  PatternDevice device(4200, bad);
  RecordingController c;
  c.zeros = bad;
  CSearchMachine machine;
  machine.AddController(&c);
  machine.SetDevice(&device);
  RecordingSink sink;
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  ASSERT_EQ(c.seen.size(), 5u);
  for (const auto& s : c.seen)
    EXPECT_TRUE(s.intact) << "block at " << s.first << " holds stale or wrong bytes";
  EXPECT_EQ(machine.UnreadableSectors(), 4u);
  EXPECT_EQ(sink.UnreadableSectors(), 4u) << "the sink is told as the scan goes";
}

// Only boot scores are set, so ranking 1000, 100 and 0 gives 1.0, 0.667 and 0.0. The machine keeps
// the ranked order. A scan with no candidates still calls SetCandidates once, with an empty list.
TEST_F(SearchMachine, CandidatesAreRankedAndHandedToTheSink) {
  PatternDevice device(1000);
  RecordingController fat, ntfs;
  fat.candidateBootScores = {100};
  ntfs.candidateBootScores = {1000, 0};
  CSearchMachine machine;
  machine.AddController(&fat);
  machine.AddController(&ntfs);
  machine.SetDevice(&device);
  RecordingSink sink;
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  ASSERT_EQ(sink.scores.size(), 3u);
  EXPECT_DOUBLE_EQ(sink.scores[0], 1.0);
  EXPECT_NEAR(sink.scores[1], 0.667, 0.001);
  EXPECT_DOUBLE_EQ(sink.scores[2], 0.0);
  EXPECT_EQ(machine.Candidates().front()->bootScore, 1000);

  RecordingController quiet;
  CSearchMachine empty;
  empty.AddController(&quiet);
  empty.SetDevice(&device);
  RecordingSink emptySink;
  ASSERT_EQ(empty.Start(&emptySink, 0, 0, 0), 1);
  EXPECT_EQ(emptySink.candidateCalls, 1);
  EXPECT_TRUE(emptySink.scores.empty());
}

// The pump spins until the done flag turns nonzero. Start calls it once per scan, and the scan
// still reads all 3 blocks.
TEST_F(SearchMachine, WaitsThroughTheGivenPump) {
  struct CountingPump : IMessagePump {
    int waits = 0;
    void WaitUntilDone(const std::atomic<std::int32_t>& done) override {
      ++waits;
      while (done.load() == 0)
        std::this_thread::yield();
    }
  } pump;
  PatternDevice device(3000);
  RecordingController c;
  CSearchMachine machine;
  machine.AddController(&c);
  machine.SetDevice(&device);
  machine.SetMessagePump(&pump);
  RecordingSink sink;
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  EXPECT_EQ(pump.waits, 1);
  EXPECT_EQ(c.seen.size(), 3u);
  EXPECT_EQ(CSearchMachine().Start(&sink, 0, 0, 0), 0) << "no device";
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A controller that accepts FAT32 and builds two folders, each with `files` children.
class TreeController : public RecordingController {
 public:
  int files = 1;
  int builds = 0;
  std::uint64_t share = 0;
  int Accepts(std::int32_t type) override { return type == 3; }
  // The share and mode are stored so the test can check what the machine passed. The two folders
  // are returned in this order.
  TreeBuild BuildTree(CSearchedPartitionInfo*, IDevice*, iSearch*, const TreeBuildRequest& request) override {
    ++builds;
    share = request.progressShare;
    mode = request.mode;
    TreeBuild build;
    build.roots = {TreePtr(Folder("Normal Files")), TreePtr(Folder("Unnormal Files"))};
    return build;
  }
  AnalysisMode mode = AnalysisMode::kProbe;
  // The nodes come from raw new; ownership passes through AddChild and the TreePtr that wraps each
  // folder.
  CFileSystemNode* Folder(const char* name) {
    auto* folder = new CFileSystemNode;
    folder->properties = CFATFileAttribute::MakeSyntheticFolder(name, file_state::kFatSynthetic).release();
    for (int i = 0; i < files; ++i) {
      auto* file = new CFileNode;
      file->properties = CFATFileAttribute::MakeSyntheticFolder("f", 0).release();
      AddChild(folder, file);
    }
    return folder;
  }
};

// Children are read through the firstChild / nextSibling chain, in list order.
std::vector<std::string> Names(const CFileNode* node) {
  std::vector<std::string> out;
  for (CFileNode* c = node->firstChild; c; c = c->nextSibling)
    out.emplace_back(c->properties->GetName());
  return out;
}

// raw accepts no type, so only fat builds. The root lists the folders in the reverse of their
// build order. It is a synthetic directory whose parent cluster is 1.
TEST(BuildResultTree, FileSystemTreesUnderASyntheticRoot) {
  RecordingController raw;
  TreeController fat;
  CSearchMachine machine;
  machine.AddController(&raw);
  machine.AddController(&fat);
  CSearchedPartitionInfo info;
  info.type = 3;

  const TreePtr root = machine.BuildResultTree(&info, nullptr, AnalysisMode::kAfterScan, 77).root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(fat.share, 77u);
  EXPECT_EQ(fat.mode, AnalysisMode::kAfterScan);
  EXPECT_EQ(Names(root.get()), (std::vector<std::string>{"Unnormal Files", "Normal Files"}));
  EXPECT_EQ(root->properties->GetState(), file_state::kFatSynthetic);
  EXPECT_TRUE(root->properties->GetAttributes() & file_attr::kDirectory);
  EXPECT_EQ(static_cast<CFATFileAttribute*>(root->properties)->GetParentCluster(), 1u);

  // With no files, both folders are empty, and the machine returns no root at all.
  fat.files = 0;
  EXPECT_EQ(machine.BuildResultTree(&info, nullptr, AnalysisMode::kChosen, 0).root, nullptr)
      << "nothing found";
  info.type = 4;
  EXPECT_EQ(machine.BuildResultTree(&info, nullptr, AnalysisMode::kChosen, 0).root, nullptr)
      << "no controller accepts NTFS";
  // Two builds, one from each of the first two calls, show that the NTFS request reached no
  // controller.
  EXPECT_EQ(fat.builds, 2) << "the NTFS target asked no controller to build";
}

TEST(BuildResultTree, CarvedFilesForRawTargets) {
  CSearchMachine machine;
  RawFileList list;
  machine.SetRawFileList(&list);
  int built = 0;
  // For a raw type the machine calls this builder instead of asking any controller. It calls the
  // builder even when the carved-file list is empty.
  machine.SetRawTreeBuilder([&](const RawFileList& finds, iSearch*, SectorRange) {
    ++built;
    TreePtr rawRoot(new CFileSystemNode);
    rawRoot->properties = CFATFileAttribute::MakeSyntheticFolder("All RAW Files", 16).release();
    for (std::size_t i = 0; i < finds.Size(); ++i) {
      auto* file = new CFileNode;
      file->properties = CFATFileAttribute::MakeSyntheticFolder("x", 0).release();
      AddChild(rawRoot.get(), file);
    }
    return rawRoot;
  });
  CSearchedPartitionInfo info;
  info.type = 8;

  const TreePtr empty = machine.BuildResultTree(&info, nullptr, AnalysisMode::kChosen, 0).root;
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->firstChild, nullptr) << "an empty carved-file list gives a root without children";

  list.Add(CRawFileInfo{});
  const TreePtr root = machine.BuildResultTree(&info, nullptr, AnalysisMode::kChosen, 0).root;
  // The builder's "All RAW Files" node becomes the single child of the root that is returned.
  EXPECT_EQ(Names(root.get()), std::vector<std::string>{"All RAW Files"});
  EXPECT_EQ(built, 2);
}

}  // namespace
}  // namespace korvex
