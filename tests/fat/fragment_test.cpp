// SPDX-License-Identifier: GPL-3.0-or-later
// Deleted FAT files whose clusters interleave with other files, put together again from the free
// clusters: the layouts walked over a small volume, and the files of the volumes mtools made
// (tests/fixtures/make_fragment_images.sh) compared byte for byte with the originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "carving/content_checks.h"
#include "carving/partial_checks.h"
#include "fat/fat_search_controller.h"
#include "fat/fragment_layout.h"
#include "fixtures.h"
#include "model/data_run_reader.h"
#include "model/file_node.h"
#include "output/content_check.h"
#include "storage/memory_device.h"

namespace korvex {

void PrintTo(const ClusterSpan& s, std::ostream* os) {
  *os << s.first << "+" << s.count;
}

namespace {

// --- layouts over a made-up volume --------------------------------------------------------------------

TEST(FragmentLayouts, CandidatesSkipWhatOtherFilesHold) {
  // 40 clusters (2..41). Live files hold 10..11 and 20, a directory 23. Deleted C starts at 14 and ran
  // on contiguously to 17 (4 clusters), deleted E starts at 18; deleted D filled the hole 6..9 before
  // them, then went on after them.
  struct Case {
    const char* what;
    std::uint32_t first;
    std::uint64_t clusters;
    std::vector<ClusterLayout> expected;
  };
  const std::vector<Case> cases = {
      {"D: its hole, around the live files, then past C's and E's first runs",
       6,
       8,
       {{{6, 4}, {12, 2}, {21, 2}}, {{6, 4}, {12, 2}, {15, 2}}, {{6, 4}, {12, 4}}}},
      {"C: contiguous however it is walked", 14, 4, {{{14, 4}}}},
      {"E: across a live cluster and a directory", 18, 6, {{{18, 2}, {21, 2}, {24, 2}}, {{18, 2}, {21, 4}}}},
      {"first cluster in use", 10, 2, {}},
      {"not a cluster", 1, 2, {}},
      {"the volume ends before the file", 38, 10, {}},
  };
  std::set<std::uint32_t> live = {10, 11, 20};
  CFragmentLayouts layouts(40, [&](std::uint32_t c) { return live.contains(c); });
  layouts.AddDirectoryCluster(23);
  layouts.AddStart(6, 8);
  layouts.AddStart(14, 4);
  layouts.AddStart(18, 6);
  layouts.Seal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layouts.Candidates(c.first, c.clusters), c.expected);
  }
}

TEST(FragmentLayouts, WithoutATableNothingIsInUse) {
  CFragmentLayouts layouts(16, nullptr);
  layouts.AddStart(4, 3);
  layouts.AddStart(6, 2);
  layouts.Seal();
  // 4's first run ends at 6, where the other file starts.
  EXPECT_EQ(layouts.Candidates(4, 3),
            (std::vector<ClusterLayout>{{{4, 2}, {8, 1}}, {{4, 2}, {7, 1}}, {{4, 3}}}));
}

TEST(FragmentLayouts, PiecesEndWhereOtherFilesAndGapsBegin) {
  std::set<std::uint32_t> live = {12};
  CFragmentLayouts layouts(30, [&](std::uint32_t c) { return live.contains(c); });
  layouts.AddDirectoryCluster(18);
  layouts.AddStart(4, 3);   // own run 4..6
  layouts.AddStart(9, 2);   // first run 9..10
  layouts.AddStart(14, 9);  // first run 14..17, cut by the directory
  layouts.Seal();
  const std::optional<LayoutPieces> pieces = layouts.Pieces(4, 12);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->own, (ClusterSpan{4, 3}));
  ASSERT_GE(pieces->pieces.size(), 6u);
  EXPECT_EQ(std::vector<ClusterSpan>(pieces->pieces.begin(), pieces->pieces.begin() + 6),
            (std::vector<ClusterSpan>{{7, 2}, {9, 2}, {11, 1}, {13, 1}, {14, 4}, {19, 13}}));
  EXPECT_FALSE(layouts.Pieces(12, 2)) << "a cluster in use";
}

TEST(FragmentLayouts, SearchTakesThePiecesATestAccepts) {
  const LayoutPieces pieces = {{10, 2}, {{13, 2}, {16, 3}, {20, 1}, {22, 4}}};
  const ClusterLayout truth = {{10, 2}, {16, 3}, {22, 1}};
  const std::set<std::uint32_t> mine = {10, 11, 16, 17, 18, 22};
  auto clustersOf = [](const ClusterLayout& layout) {
    std::vector<std::uint32_t> all;
    for (const ClusterSpan& s : layout)
      for (std::uint32_t c = s.first; c < s.first + s.count; ++c)
        all.push_back(c);
    return all;
  };
  // A check that sees a foreign cluster at once; one that sees it only once another cluster follows
  // (the search must come back and leave it out); and one that sees nothing before the end.
  auto atOnce = [&](const ClusterLayout& layout, bool whole) {
    const auto all = clustersOf(layout);
    return whole ? layout == truth
                 : std::all_of(all.begin(), all.end(), [&](auto c) { return mine.contains(c); });
  };
  auto late = [&](const ClusterLayout& layout, bool whole) {
    auto all = clustersOf(layout);
    all.pop_back();
    return whole ? layout == truth
                 : std::all_of(all.begin(), all.end(), [&](auto c) { return mine.contains(c); });
  };
  auto blind = [&](const ClusterLayout& layout, bool whole) { return !whole || layout == truth; };
  struct Case {
    const char* what;
    std::function<bool(const ClusterLayout&, bool)> test;
    std::uint32_t budget;
    std::optional<ClusterLayout> expected;
  };
  const std::vector<Case> cases = {
      {"seen at once", atOnce, 96, truth},
      {"seen one piece late", late, 96, truth},
      {"seen only whole", blind, 96, truth},
      {"too few tests", blind, 3, std::nullopt},
      {"no layout passes", [](const ClusterLayout&, bool whole) { return !whole; }, 96, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SearchPieces(pieces, 6, c.test, c.budget), c.expected);
  }
}

// --- the volumes mtools made ----------------------------------------------------------------------------

struct FoundFile {
  std::string name;
  bool deleted = false;
  std::string bytes;
  ConditionReport condition;
};

struct Volume {
  explicit Volume(const std::string& image) : device(test::ReadFixture(image), 512), controller(Probe()) {
    controller.SetContentCheck({HasContentCheck, CheckFileContent, HasPartialCheck, PartialLooksRight});
    controller.Attach(&device);
    controller.Begin(false);
  }
  static ContentCheck Probe() {
    return [](IDevice& d, CFileNode* f, std::string_view extension, std::uint64_t base, std::uint32_t spc) {
      return VerifyFileContentAt(d, f, extension, base, spc) != 0;
    };
  }
  // The scan's pass, then the best candidate built: every file found.
  std::vector<FoundFile> Files() {
    for (std::uint64_t lba = 0; lba < device.GetSectorCount(); lba += 1000) {
      const std::uint64_t n = std::min<std::uint64_t>(1000, device.GetSectorCount() - lba);
      controller.ProcessBlock(device.Bytes().data() + lba * 512, lba, n, nullptr);
    }
    CandidateList candidates;
    controller.CollectCandidates(candidates, &device);
    RankCandidates(candidates);
    std::vector<FoundFile> files;
    if (candidates.empty())
      return files;
    const TreeBuild build =
        controller.BuildTree(candidates[0].get(), &device, nullptr, {AnalysisMode::kChosen});
    for (CFileSystemNode* root : {build.roots.first.get(), build.roots.second.get()}) {
      WalkTree(root, [&](CFileNode* n) {
        if (!n->IsFile())
          return;
        FoundFile f;
        f.name = n->properties->GetName();
        f.deleted = (n->properties->GetState() & file_state::kDeleted) != 0;
        f.condition = n->properties->GetCondition();
        std::uint64_t base = 0;
        std::uint32_t spc = 0;
        auto runs = n->properties->CreateDataRunList();
        if (runs && n->GetVolumeGeometry(base, spc))
          ReadThroughRuns(device, *runs, {base, spc}, n->properties->GetSize(), 512, [&](ByteSpan piece) {
            f.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
          });
        files.push_back(std::move(f));
      });
    }
    return files;
  }

  CMemoryDevice device;
  CFATSearchController controller;
};

// The original files of a folder of the fixture, by name.
std::map<std::string, std::string> Truth(const std::string& folder) {
  std::map<std::string, std::string> truth;
  for (const auto& e : std::filesystem::directory_iterator(test::FixturePath(folder))) {
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(e.path().string());
    truth[e.path().filename().string()] = std::string(bytes.begin(), bytes.end());
  }
  return truth;
}

// The original a found file is: same name (a deleted entry has lost its first letter) and same size.
const std::string* Original(const std::map<std::string, std::string>& truth, const FoundFile& f) {
  for (const auto& [name, bytes] : truth) {
    if (name.size() == f.name.size() && name.substr(1) == f.name.substr(1) &&
        bytes.size() == f.bytes.size() && (f.deleted || name == f.name))
      return &bytes;
  }
  return nullptr;
}

TEST(FragmentedFiles, DeletedInterleavedFilesComeBackByteExact) {
  // Deleted in each volume: A2 and A4 (contiguous, between the others), F1.JPG and F2.PNG (written into
  // the holes three deleted files left, around live files and A2/A4), F3.BIN (after the others).
  for (const char* image : {"fragments/fat16.img", "fragments/fat32.img"}) {
    SCOPED_TRACE(image);
    const auto truth = Truth("fragments/truth");
    const std::set<std::string> fragmented = {"_1.JPG", "_2.PNG"};
    Volume volume(image);
    std::set<std::string> deletedBack;
    for (const FoundFile& f : volume.Files()) {
      SCOPED_TRACE(f.name);
      const std::string* original = Original(truth, f);
      ASSERT_NE(original, nullptr) << "a file the volume never held";
      EXPECT_TRUE(f.bytes == *original);
      if (!f.deleted) {
        EXPECT_EQ(f.condition.condition, FileCondition::kIntact);
        continue;
      }
      deletedBack.insert(f.name);
      if (fragmented.contains(f.name)) {
        EXPECT_EQ(f.condition.condition, FileCondition::kIntact) << "the check passed over the rebuilt file";
      } else {
        // Contiguous from the first cluster: a guess, however well it fits.
        EXPECT_EQ(f.condition.condition, FileCondition::kUnchecked);
        EXPECT_EQ(f.condition.problems, std::vector<std::string>{"fragmented: contiguous guess"});
      }
    }
    EXPECT_EQ(deletedBack, (std::set<std::string>{"_1.JPG", "_2.JPG", "_2.PNG", "_3.BIN", "_4.JPG"}));
  }
}

TEST(FragmentedFiles, ALayoutNoCheckPassesIsNeverIntact) {
  // One byte of F2.PNG changed where the volume holds it: no layout passes the PNG check any more.
  const auto truth = Truth("fragments/truth");
  const std::string& png = truth.at("F2.PNG");
  for (const char* image : {"fragments/fat16.img", "fragments/fat32.img"}) {
    SCOPED_TRACE(image);
    Volume volume(image);
    std::vector<std::uint8_t>& bytes = volume.device.Bytes();
    const std::vector<std::uint8_t> piece(png.begin() + 40960, png.begin() + 41024);  // in one cluster
    const auto at = std::search(bytes.begin(), bytes.end(), piece.begin(), piece.end());
    ASSERT_NE(at, bytes.end());
    *(at + 10) ^= 0x55;
    bool seen = false;
    for (const FoundFile& f : volume.Files()) {
      if (f.name != "_2.PNG")
        continue;
      seen = true;
      EXPECT_EQ(f.condition.condition, FileCondition::kDamaged);
      EXPECT_TRUE(std::find(f.condition.problems.begin(), f.condition.problems.end(),
                            "fragmented: rebuilt from free clusters") != f.condition.problems.end());
    }
    EXPECT_TRUE(seen);
  }
}

TEST(FragmentedFiles, FormattedCardPhotosComeBackByteExact) {
  // 40 photos, the last ten written into holes (fragmented), two deleted, then the card quick-formatted:
  // the old folder's entries give each photo's first cluster and size, the whole volume is free.
  const auto truth = Truth("fragments/card_truth");
  Volume volume("fragments/card.img");
  std::set<std::string> exact;
  for (const FoundFile& f : volume.Files()) {
    if (!f.name.ends_with(".JPG"))
      continue;
    SCOPED_TRACE(f.name);
    const std::string* original = Original(truth, f);
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(f.bytes == *original);
    if (f.bytes == *original)
      exact.insert(f.name.substr(1));
    const int number = std::stoi(f.name.substr(4, 4));
    if (number > 30) {
      EXPECT_EQ(f.condition.condition, FileCondition::kIntact) << "rebuilt, and its check passed";
    } else {
      EXPECT_EQ(f.condition.problems, std::vector<std::string>{"fragmented: contiguous guess"});
    }
  }
  EXPECT_EQ(exact.size(), truth.size());
}

}  // namespace
}  // namespace korvex
