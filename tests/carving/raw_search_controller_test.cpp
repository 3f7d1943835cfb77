// SPDX-License-Identifier: GPL-3.0-or-later
// The RAW controller's walk over a block and the registry's order of trial.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include "carving/analyser_registry.h"
#include "carving/raw_search_controller.h"
#include "fixtures.h"
#include "model/file_type_catalogue.h"
#include "model/found_counters.h"
#include "scan/scan_options.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

// An analyser that accepts sectors starting with its four-byte tag and sizes them as told.
class TagAnalyser : public IRawFileAnalyser {
 public:
  // Takes the id for the base class and a name that it keeps by pointer without copying, so
  // callers pass string literals.
  TagAnalyser(const char* name, std::int32_t id) : IRawFileAnalyser(id), name_(name) {}
  // Counts every call first, so a check that then throws or fails to match is still counted. It
  // compares only the first four bytes of the sector with `tag`. On a match it stamps `info.type`
  // from `TypeId()`, which the walk test reads back as the constructor's id (65 for the PNG tag).
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override {
    ++checks;
    if (throwInCheck)
      throw std::runtime_error("bad header");
    if (std::memcmp(sector, tag, 4) != 0)
      return 0;
    info.type = static_cast<std::uint32_t>(TypeId());
    return 1;
  }
  // Ignores the device and always sizes a find at 1234 bytes. Clearing `sizeWorks` makes the size
  // step report failure instead.
  int DetermineSize(CRawFileInfo& info, IDevice&) override {
    ++sizes;
    if (!sizeWorks)
      return 0;
    info.size = 1234;
    return 1;
  }
  const char* GetTypeName() const override { return name_; }

  // Five chars hold four letters and the NUL, so a test can `strcpy` another four-letter tag over
  // it. Only the first four bytes take part in matching.
  char tag[5] = "TAG!";
  bool sizeWorks = true;
  bool throwInCheck = false;
  // The tests read these to see which analysers the walk asked and how often.
  int checks = 0, sizes = 0;

 private:
  const char* name_;
};

// The registry's class names with the analysers they stand for, in the order of the first fill.
const char* const kClassNames[] = {
    "FileDATAnalyser",    "File3GPAnalyser", "FileASFAnalyser",        "FileAUAnalyser",  "FileBMPAnalyser",
    "FileCABAnalyser",    "FileCHMAnalyser", "FileCPTAnalyser",        "FileCRWAnalyser", "FileDBXAnalyser",
    "FileDWGAnalyser",    "FileDXFAnalyser", "FileEMFAnalyser",        "FileEPSAnalyser", "FileFLVAnalyser",
    "FileGIFAnalyser",    "FileGZAnalyser",  "FileHTMAnalyser",        "FileICOAnalyser", "FileJPGAnalyser",
    "FileLowDocAnalyser", "FileLZHAnalyser", "FileMDBAnalyser",        "FileMIDAnalyser", "FileMNYAnalyser",
    "FileMOVAnalyser",    "FileMP3Analyser", "FileMP4Analyser",        "FileOLEAnalyser", "FileONEAnalyser",
    "FileOGGAnalyser",    "FilePDFAnalyser", "FilePNGAnalyser",        "FilePSDAnalyser", "FilePSPAnalyser",
    "FilePSTAnalyser",    "FileRARAnalyser", "FileRIFFAnalyser",       "FileRTFAnalyser", "FileSWFAnalyser",
    "FileTARAnalyser",    "FileTIFAnalyser", "FileUnicodeHTMAnalyser", "FileWMFAnalyser", "FileWPDAnalyser",
    "FileZIPAnalyser",    "FileWMVAnalyser", "CustomFileAnalyser",
};

// Every class of the registry, each making an analyser that never matches.
std::vector<AnalyserClass> EveryClassAsTags() {
  // Each class gets the same maker, which builds a tag analyser with id 0. The test that uses them
  // compares class names and counts only.
  std::vector<AnalyserClass> classes;
  for (const char* name : kClassNames) {
    classes.push_back({name, [] { return std::unique_ptr<IRawFileAnalyser>(new TagAnalyser("x", 0)); }});
  }
  return classes;
}

// Before `Rebuild`, the registry holds one analyser per class: 48 in all.
TEST(AnalyserRegistry, EffectiveOrderOfTrialFromTheCatalogue) {
  AnalyserRegistry registry(EveryClassAsTags());
  EXPECT_EQ(registry.Analysers().size(), 48u) << "one of each class at first";
  // Every id from 1 to 84 is enabled.
  std::vector<std::int32_t> ids(84);
  for (int i = 0; i < 84; ++i)
    ids[static_cast<std::size_t>(i)] = i + 1;
  // `Rebuild` turns the ids into analysers in their order of trial. An id can bring more than one
  // analyser and one class can serve many ids, so the count moves from 48 to 89.
  registry.Rebuild(ids);
  const std::vector<std::string> expected = {
      "File3GPAnalyser", "FileONEAnalyser",    "FileRIFFAnalyser",   "FilePDFAnalyser",
      "FileASFAnalyser", "FileAUAnalyser",     "FileBMPAnalyser",    "FileCABAnalyser",
      "FileCHMAnalyser", "FileCPTAnalyser",    "FileCRWAnalyser",    "FileICOAnalyser",
      "FileDBXAnalyser", "FileOLEAnalyser",    "FileLowDocAnalyser", "FileDWGAnalyser",
      "FileDXFAnalyser", "FileEMFAnalyser",    "FileEPSAnalyser",    "FileFLVAnalyser",
      "FileGIFAnalyser", "FileGZAnalyser",     "FileHTMAnalyser",    "FileUnicodeHTMAnalyser",
      "FileJPGAnalyser", "CustomFileAnalyser", "FileLZHAnalyser",    "FileMIDAnalyser",
      "FileMDBAnalyser", "FileMNYAnalyser",    "FileMOVAnalyser",    "FileMP3Analyser",
      "FileMP4Analyser", "FileOGGAnalyser",    "FilePNGAnalyser",    "FilePSDAnalyser",
      "FilePSPAnalyser", "FilePSTAnalyser",    "FileRARAnalyser",    "FileRTFAnalyser",
      "FileWPDAnalyser", "FileSWFAnalyser",    "FileTARAnalyser",    "FileTIFAnalyser",
      "FileWMFAnalyser", "FileZIPAnalyser",    "FileWMVAnalyser",    "FileDATAnalyser",
  };
  // `EffectiveOrder` names each class once even though there are 89 analysers. The first class
  // given to the constructor, FileDATAnalyser, ends up last.
  EXPECT_EQ(registry.EffectiveOrder(), expected);
  // OLE serves twelve ids, RIFF eight and the script analyser eighteen.
  EXPECT_EQ(registry.Analysers().size(), 84u + 5) << "ids 19, 27, 55, 61 and 62 have two analysers";

  // The real registry makes every class of that order: each one is built in.
  AnalyserRegistry& real = AnalyserRegistry::Instance();
  // This rebuilds the process-wide registry that `FirstBytePrefilter` later rebuilds again from
  // the scan options.
  real.Rebuild(ids);
  EXPECT_EQ(real.EffectiveOrder(), expected);
}

// Every class the catalogue names for ids 1..84 and the added ones is built in and makes an analyser, so
// that no type is skipped silently.
TEST(AnalyserRegistry, EveryClassTheCatalogueNamesIsBuiltIn) {
  // Gathers every class name the catalogue gives for ids 1 to `kLastAddedId`. Null slots in an
  // id's class list are skipped.
  std::set<std::string> named;
  for (std::int32_t id = 1; id <= static_cast<std::int32_t>(FileTypeCatalogue::kLastAddedId); ++id) {
    for (const char* c : CatalogueAnalysersOf(id).classes) {
      if (c)
        named.insert(c);
    }
  }
  // The 48 registry classes plus the twelve classes added with the later ids.
  std::set<std::string> expected(std::begin(kClassNames), std::end(kClassNames));
  expected.insert({"FileHEIFAnalyser", "FileCR3Analyser", "FileFLACAnalyser", "FileMPGAnalyser",
                   "FileTSAnalyser", "FileMTSAnalyser", "FileAACAnalyser"});
  expected.insert(
      {"File7ZAnalyser", "FileXZAnalyser", "FileBZ2Analyser", "FileSQLiteAnalyser", "FileTXTAnalyser"});
  EXPECT_EQ(named, expected) << "the catalogue names exactly the registry's classes and the added ones";
  // Each named class must be found in the built-in classes by name, and its maker must return an
  // analyser.
  for (const std::string& name : named) {
    SCOPED_TRACE(name);
    const auto& classes = BuiltInAnalyserClasses();
    const auto it = std::find_if(classes.begin(), classes.end(),
                                 [&](const AnalyserClass& c) { return name == c.className; });
    ASSERT_NE(it, classes.end()) << "named by the catalogue but not built in";
    EXPECT_NE(it->make(), nullptr);
  }
}

// A registry with two tag analysers: "JPG" before "PNG" in the order of trial.
class RawWalk : public ::testing::Test {
 protected:
  // The raw pointers are taken before ownership moves into the registry. They stay valid while the
  // fixture's registry lives. The vector's order is the order of trial, JPG then PNG.
  void SetUp() override {
    auto first = std::make_unique<TagAnalyser>("JPG", 29);
    auto second = std::make_unique<TagAnalyser>("PNG", 65);  // counts as an archive, to tell counters apart
    std::strcpy(second->tag, "PNG!");
    jpg = first.get();
    png = second.get();
    std::vector<std::unique_ptr<IRawFileAnalyser>> analysers;
    analysers.push_back(std::move(first));
    analysers.push_back(std::move(second));
    registry = std::make_unique<AnalyserRegistry>(std::move(analysers));
    // The controller keeps a pointer to the registry. `registry` is declared before `controller`,
    // so it is destroyed after it.
    controller = std::make_unique<CRAWSearchController>(registry.get());
    controller->Attach(&device);
    controller->SetRawFileList(&list);
  }
  // The sectors are all zero, so only sectors that `Put` writes to carry a tag.
  std::vector<std::uint8_t> Block(std::uint64_t sectors, std::uint32_t sectorSize) {
    return std::vector<std::uint8_t>(sectors * sectorSize, 0);
  }
  // Copies exactly four bytes and no NUL, so the bytes after the tag stay zero.
  void Put(std::vector<std::uint8_t>& block, std::size_t offset, const char* tag) {
    std::memcpy(block.data() + offset, tag, 4);
  }

  // 100 sectors of 512 zero bytes. The size step gets this device, but the block bytes reach
  // `ProcessBlock` directly.
  CMemoryDevice device{std::vector<std::uint8_t>(512 * 100, 0), 512};
  TagAnalyser* jpg = nullptr;
  TagAnalyser* png = nullptr;
  std::unique_ptr<AnalyserRegistry> registry;
  std::unique_ptr<CRAWSearchController> controller;
  RawFileList list;
  FoundCounters found;
};

// A count of zero sectors ends the walk before any analyser is asked.
TEST_F(RawWalk, ZeroSectorsAskNoAnalyser) {
  auto block = Block(1000, 512);
  controller->ProcessBlock(block.data(), 0, 1000, nullptr);
  EXPECT_EQ(jpg->checks + png->checks, 0);
  EXPECT_TRUE(list.Empty());
}

// The block's first sector is 5000, so the tags at sectors 0, 3 and 7 are listed at 5000, 5003 and
// 5007. The tag 100 bytes into sector 9 is never offered.
TEST_F(RawWalk, FindsEverySectorStartIncludingEmbeddedFiles) {
  auto block = Block(1000, 512);
  Put(block, 0, "TAG!");
  Put(block, 512 * 3, "TAG!");  // inside the first find: reported on its own
  Put(block, 512 * 7, "PNG!");
  Put(block, 512 * 9 + 100, "TAG!");  // not at a sector start
  controller->ProcessBlock(block.data(), 5000, 1000, &found);
  ASSERT_EQ(list.Size(), 3u);
  EXPECT_EQ(list.InOrder()[0].startSector, 5000u);
  EXPECT_EQ(list.InOrder()[1].startSector, 5003u);
  EXPECT_EQ(list.InOrder()[2].startSector, 5007u);
  EXPECT_EQ(list.InOrder()[2].type, 65u);
  EXPECT_EQ(list.InOrder()[0].size, 1234u);
  EXPECT_EQ(list.InOrder()[0].analyserType, 29u);
  EXPECT_EQ(list.InOrder()[0].analyser, jpg);
  EXPECT_EQ(list.FindByStart(5003)->startSector, 5003u);
  // The counters follow the type: two JPG finds count as pictures, and the id-65 find counts as an
  // archive.
  EXPECT_EQ(found.total, 3u);
  EXPECT_EQ(found.pictures, 2u);
  EXPECT_EQ(found.archives, 1u);
}

// Both analysers accept the sector, and JPG is tried first. Its size step fails, so the sector is
// dropped with no find and nothing counted, instead of falling through to PNG.
TEST_F(RawWalk, FirstAcceptingAnalyserWinsEvenWhenItsSizeStepFails) {
  std::strcpy(png->tag, "TAG!");  // both accept the same sector
  jpg->sizeWorks = false;
  auto block = Block(10, 512);
  Put(block, 0, "TAG!");
  controller->ProcessBlock(block.data(), 0, 10, &found);
  EXPECT_EQ(jpg->sizes, 1);
  EXPECT_EQ(png->checks, 0) << "no later analyser is asked about a claimed sector";
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(found.total, 0u);
}

// The exception from JPG's check is treated as no match, so the walk goes on to PNG, which claims
// the sector.
TEST_F(RawWalk, ACheckThatThrowsCountsAsNo) {
  jpg->throwInCheck = true;
  std::strcpy(png->tag, "TAG!");
  auto block = Block(10, 512);
  Put(block, 0, "TAG!");
  controller->ProcessBlock(block.data(), 0, 10, nullptr);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.InOrder()[0].analyser, png);
}

// Attaching a device of 4096-byte sectors makes the walk step 4096 bytes at a time. The tag 512
// bytes into sector 5 is not at a sector start and is never looked at.
TEST_F(RawWalk, FourKilobyteSectorsOfferOnlyTheirStarts) {
  CMemoryDevice fourK(std::vector<std::uint8_t>(4096 * 200, 0), 4096);
  controller->Attach(&fourK);
  auto block = Block(10, 4096);
  Put(block, 4096 * 2, "TAG!");
  Put(block, 4096 * 5 + 512, "TAG!");
  controller->ProcessBlock(block.data(), 100, 10, nullptr);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.InOrder()[0].startSector, 102u);
  EXPECT_EQ(jpg->checks, 1) << "a sector whose first bytes are zero is never offered";
}

// With no list attached, the find still goes into the counters.
TEST_F(RawWalk, FindsAreCountedWithoutAList) {
  controller->SetRawFileList(nullptr);
  auto block = Block(10, 512);
  Put(block, 0, "TAG!");
  controller->ProcessBlock(block.data(), 0, 10, &found);
  EXPECT_EQ(found.total, 1u);
}

// Start sectors 30, 10, 30 and 20 get sizes 1 to 4, from the count before each `Add`.
TEST(RawFileList, KeepsDiscoveryOrderAndOneFindPerStart) {
  RawFileList list;
  for (std::uint64_t start : {30u, 10u, 30u, 20u}) {
    CRawFileInfo info;
    info.startSector = start;
    info.size = list.Size() + 1;
    list.Add(info);
  }
  // The discovery list keeps the duplicate start, so there are four entries. The by-start map has
  // three starts in ascending order, and for start 30 it keeps the first find.
  ASSERT_EQ(list.Size(), 4u);
  EXPECT_EQ(list.InOrder()[1].startSector, 10u);
  std::vector<std::uint64_t> starts;
  for (const auto& [start, info] : list.ByStart())
    starts.push_back(start);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(list.FindByStart(30)->size, 1u) << "the first find of a start sector is kept";
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Every sector start of every picture, media and document sample and of random data, plus each sample's first
// sector with its first byte replaced by every value.
std::vector<std::vector<std::uint8_t>> SectorCorpus() {
  // Only samples whose parent folder has one of these five names are used.
  std::vector<std::vector<std::uint8_t>> sectors;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::FixturePath(""))) {
    const std::string folder = entry.path().parent_path().filename().string();
    if (folder != "pictures" && folder != "media" && folder != "more" && folder != "docs" &&
        folder != "formats")
      continue;
    std::vector<std::uint8_t> bytes = test::ReadFixture(folder + "/" + entry.path().filename().string());
    // Pads with zeros to whole sectors, so 1000 bytes become 1024 and the loop below never reads
    // past the end.
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    for (std::size_t off = 0; off < bytes.size(); off += 512)
      sectors.emplace_back(bytes.begin() + off, bytes.begin() + off + 512);
    // Varies the first byte of the sample's first sector through all 256 values. This tests the
    // prefilter on bytes that are close to real headers.
    for (int b = 0; b < 256; ++b) {
      std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 512);
      head[0] = static_cast<std::uint8_t>(b);
      sectors.push_back(std::move(head));
    }
  }
  // No tool here writes Fuji RAF files: their first sector starts with this magic.
  std::vector<std::uint8_t> raf(512, 0);
  std::memcpy(raf.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  sectors.push_back(raf);
  // A fixed seed keeps the 20000 random sectors the same on every run.
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> sector(512);
    for (auto& v : sector)
      v = static_cast<std::uint8_t>(random());
    sectors.push_back(std::move(sector));
  }
  return sectors;
}

// For each sector, the first analyser that claims it must be the same whether every analyser is
// tried in order or only the candidates for the sector's first byte. The prefilter must neither
// drop a claimant nor let a later one go first.
TEST(FirstBytePrefilter, ClaimsWhatThePlainWalkClaims) {
  AnalyserRegistry& registry = AnalyserRegistry::Instance();
  // Rebuilds the process-wide registry with the enabled types, replacing any order an earlier test
  // set.
  registry.Rebuild(ScanOptions::Instance().enabledTypes);
  ASSERT_FALSE(registry.Empty());
  const auto corpus = SectorCorpus();
  int claimed = 0;
  for (const auto& sector : corpus) {
    IRawFileAnalyser* plain = nullptr;
    for (const auto& a : registry.Analysers()) {
      CRawFileInfo info;
      if (a->CheckSignature(sector.data(), info)) {
        plain = a.get();
        break;
      }
    }
    IRawFileAnalyser* filtered = nullptr;
    for (IRawFileAnalyser* a : registry.CandidatesFor(sector[0])) {
      CRawFileInfo info;
      if (a->CheckSignature(sector.data(), info)) {
        filtered = a;
        break;
      }
    }
    ASSERT_EQ(filtered, plain) << "first byte " << int{sector[0]} << ": "
                               << (plain ? plain->GetTypeName() : "none") << " is claimed by "
                               << (filtered ? filtered->GetTypeName() : "none");
    claimed += plain != nullptr;
  }
  // More than 30 claims shows the samples' headers are in the corpus, so the agreement is not just
  // about unclaimed sectors.
  EXPECT_GT(claimed, 30) << "the corpus holds the samples' headers";
}

}  // namespace
}  // namespace korvex
