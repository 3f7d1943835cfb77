// SPDX-License-Identifier: GPL-3.0-or-later
// Result building after a scan: the roots of the lost-file mode and the probing and naming of the
// lost-partition mode, over a controller that builds small trees on request.
#include <gtest/gtest.h>

#include <map>

#include "app/result_building.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "scan/progress_sink.h"
#include "scan/search_machine.h"

namespace korvex {
namespace {

// Wraps a synthetic FAT folder attribute in a new node; release() hands the attribute's raw
// pointer to node->properties, so from then on the node, not a smart pointer, holds it.
CFileSystemNode* Folder(const char* name) {
  auto* node = new CFileSystemNode();
  node->properties = CFATFileAttribute::MakeSyntheticFolder(name, 9).release();
  return node;
}

// Adds one 100-byte file with the given name under folder; CountFiles in the tests counts these,
// so n calls give a count of n.
void AddFile(CFileNode* folder, const char* name) {
  auto* node = new CFileNode();
  auto p = std::make_unique<CFATFileAttribute>();
  p->SetName(name);
  p->SetSize(100);
  node->properties = p.release();
  AddChild(folder, node);
}

// Builds, for a candidate of cluster base b, `files[b]` files under "Normal Files" (none: no tree);
// in probe mode it records the probe values `probes[b]` instead.
class TreeController : public IFileSystemSearchController {
 public:
  // The scanning hooks do nothing or return fixed values; the tests drive only BuildTree and
  // Accepts through the result builders.
  void Attach(IDevice*) override {}
  void SetBlockSectors(std::uint32_t) override {}
  void Begin(bool) override {}
  void Finish(iSearch*) override {}
  int ProcessBlock(const std::uint8_t*, std::uint64_t, std::uint64_t, FoundCounters*) override { return 0; }
  std::int32_t GetKind() override { return kControllerFat; }
  void CollectCandidates(CandidateList&, IDevice*) override {}
  void SetRawFileList(RawFileList*) override {}
  void Save(IByteStream&) override {}
  void Load(IByteStream&) override {}
  // Every call first records its mode, progress share, progress base and sink, one entry per call
  // in call order, so the tests can check which candidates were built and how the bar was split
  // among them.
  TreeBuild BuildTree(CSearchedPartitionInfo* info, IDevice*, iSearch* sink,
                      const TreeBuildRequest& request) override {
    modes.push_back(request.mode);
    shares.push_back(request.progressShare);
    bases.push_back(request.progressBase);
    sinks.push_back(sink);
    TreeBuild build;
    // A probe never builds a tree: a base missing from probes leaves build.probe as TreeBuild
    // makes it, a zero value marks it tried but not passed, and any other value marks it passed
    // with directories in its root.
    if (request.mode == AnalysisMode::kProbe) {
      if (probes.count(info->clusterBase)) {
        build.probe.rootHasDirectories = probes[info->clusterBase] != 0;
        build.probe.passed = probes[info->clusterBase] != 0;
        build.probe.tried = true;
      }
      return build;
    }
    // A base missing from files counts as zero, and zero returns no roots at all, which the
    // lost-file builder takes as a candidate without a tree.
    const int n = files.count(info->clusterBase) ? files[info->clusterBase] : 0;
    if (n == 0)
      return build;
    TreePtr normal(Folder("Normal Files"));
    for (int i = 0; i < n; ++i)
      AddFile(normal.get(), "A.JPG");
    // The files go under the first root; the second root stays empty.
    build.roots = {std::move(normal), TreePtr(Folder("Unnormal Files"))};
    return build;
  }
  // The fixture's candidates all have type 3, inside the accepted range of 1 to 3.
  int Accepts(std::int32_t type) override { return type >= 1 && type <= 3; }

  // Keyed by cluster base: how many files a full build puts under "Normal Files".
  std::map<std::uint64_t, int> files;
  // Keyed by cluster base: zero for a failed probe, nonzero for a passing one.
  std::map<std::uint64_t, int> probes;
  std::vector<AnalysisMode> modes;
  std::vector<iSearch*> sinks;
  std::vector<std::uint64_t> shares;
  std::vector<std::uint64_t> bases;
};

class ResultBuilding : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.RestorePosition(0, 100, false);  // a finished run of 100 blocks, 120 on the bar
    machine.AddController(&controller);
  }
  // Candidates in ranking order, FAT32 with the given cluster base and score.
  void AddCandidate(std::uint64_t base, double score, std::uint32_t flags = 0x10) {
    // Type 3 matches what Accepts takes; the candidate's ownership moves into the machine's list.
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->type = 3;
    c->clusterBase = base;
    c->score = score;
    c->flags = flags;
    machine.Candidates().push_back(std::move(c));
  }

  TreeController controller;
  CSearchMachine machine;
  std::vector<ResultRoot> roots;
};

TEST_F(ResultBuilding, LostFileModeBuildsEveryQualifyingCandidatePastOneWithoutATree) {
  AddCandidate(1, 1.0);  // spurious: builds nothing
  AddCandidate(2, 0.9);  // the real volume
  AddCandidate(3, 0.2);  // does not qualify
  AddCandidate(4, 0.6);
  // Candidate 1 ranks first yet builds no tree and gets no name, so candidate 2 becomes "Found
  // Files(1)" and candidate 4 "Found Files(2)"; candidate 3's five files are never built.
  controller.files = {{1, 0}, {2, 3}, {3, 5}, {4, 1}};
  roots = BuildLostFileResults(machine, nullptr);
  ASSERT_EQ(roots.size(), 2u) << "no carved files: no Found Files for them";
  EXPECT_EQ(roots[0].name, "Found Files(1)");
  // The root node's own attribute carries the same name as the ResultRoot entry.
  EXPECT_EQ(std::string(roots[0].root->properties->GetName()), "Found Files(1)");
  EXPECT_EQ(CountFiles(roots[0].root.get()), 3u);
  EXPECT_EQ(roots[1].name, "Found Files(2)");
  EXPECT_EQ(CountFiles(roots[1].root.get()), 1u);
  EXPECT_EQ(roots[1].fileSystemType, 3u);
  EXPECT_EQ(controller.modes, std::vector<AnalysisMode>(3, AnalysisMode::kAfterScan))
      << "full analysis, candidate 3 skipped";
  EXPECT_EQ(controller.shares, (std::vector<std::uint64_t>{5, 5, 5})) << "the fifth of 100 blocks over 4";
  EXPECT_EQ(controller.bases, (std::vector<std::uint64_t>{100, 100, 100})) << "after the scan's blocks";
}

TEST_F(ResultBuilding, LostFileModeLooksAtTheFirstTenOnly) {
  // Twelve equal candidates, each with a file; only ten are built, numbered 1 to 10.
  for (std::uint64_t b = 1; b <= 12; ++b)
    AddCandidate(b, 1.0);
  for (std::uint64_t b = 1; b <= 12; ++b)
    controller.files[b] = 1;
  roots = BuildLostFileResults(machine, nullptr);
  EXPECT_EQ(roots.size(), 10u);
  EXPECT_EQ(roots.back().name, "Found Files(10)");
}

TEST_F(ResultBuilding, AfterAStoppedRunTheBuildsShareTheRestOfTheBarWithoutASink) {
  // Stopped at block 40 of 100; candidate 2's score of 0.1 keeps it out, leaving one build.
  machine.RestorePosition(40, 100, true);
  AddCandidate(1, 1.0);
  AddCandidate(2, 0.1);
  controller.files = {{1, 1}};
  CSearchProgress sink;
  roots = BuildLostFileResults(machine, &sink);
  ASSERT_EQ(controller.shares.size(), 1u);
  EXPECT_EQ(controller.shares[0], 80u) << "(120 - 40) over one qualifying candidate";
  // The sink given to BuildLostFileResults is not passed on to the build.
  EXPECT_EQ(controller.sinks[0], nullptr);
}

TEST_F(ResultBuilding, LostPartitionModeProbesTwentyAndNamesAtMostTen) {
  for (std::uint64_t b = 1; b <= 25; ++b)
    AddCandidate(b, 1.0);
  // Passing: every odd base up to 25 (13 of them, 10 within the first 20).
  for (std::uint64_t b = 1; b <= 25; b += 2)
    controller.probes[b] = 1;
  // 70'000 comes back as the Raw Partition's sector count; the returned list is separate from the
  // machine's candidates.
  CandidateList listed = ProbeLostPartitions(machine, 70'000, nullptr);
  ASSERT_EQ(listed.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(listed[i]->name, "Partition" + std::to_string(i + 1));
    // The i-th passing base is the i-th odd number: 1, 3, ..., 19.
    EXPECT_EQ(listed[i]->clusterBase, 2 * i + 1);
  }
  EXPECT_EQ(listed[10]->name, "Raw Partition");
  EXPECT_EQ(listed[10]->type, 8u);
  EXPECT_EQ(listed[10]->totalSectors, 70'000u);
  EXPECT_EQ(controller.modes.size(), 19u) << "stops once ten passed (the 19th probe is the tenth)";
  for (AnalysisMode m : controller.modes)
    EXPECT_EQ(m, AnalysisMode::kProbe);
  EXPECT_EQ(machine.Candidates().size(), 25u) << "the machine keeps its own list";
}

TEST_F(ResultBuilding, AFailedProbeAfterAPassingOneDoesNotPass) {
  // Candidate 2 has no probes entry, so its probe is left untried and it is not listed; only
  // candidate 1 and the Raw Partition remain.
  AddCandidate(1, 1.0);
  AddCandidate(2, 0.9);
  controller.probes[1] = 1;
  CandidateList listed = ProbeLostPartitions(machine, 10, nullptr);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->clusterBase, 1u);
  EXPECT_EQ(listed[1]->name, "Raw Partition");
}

TEST_F(ResultBuilding, AChosenPartitionIsBuiltInFullWithItsName) {
  AddCandidate(7, 1.0);
  controller.files = {{7, 2}};
  CSearchedPartitionInfo& chosen = *machine.Candidates()[0];
  chosen.name = "Partition1";
  // In the chosen mode the root is named after chosen.name and holds the candidate's two files.
  const TreePtr tree = BuildPartitionTree(machine, chosen, nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(std::string(tree->properties->GetName()), "Partition1");
  EXPECT_EQ(CountFiles(tree.get()), 2u);
  EXPECT_EQ(controller.modes, std::vector<AnalysisMode>{AnalysisMode::kChosen});
}

}  // namespace
}  // namespace korvex
