// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT controller end to end on the images mkfs.fat and mtools made: traces, candidates, and the
// trees the analysis builds (names, folders, sizes and the bytes the runs deliver).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fat/fat_search_controller.h"
#include "fat/fat_volume.h"
#include "fixtures.h"
#include "model/byte_stream.h"
#include "model/data_run_reader.h"
#include "model/file_node.h"
#include "output/content_check.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

struct FoundFile {
  std::uint64_t size = 0;
  bool deleted = false;
  std::string bytes;  // what the runs deliver
  ConditionReport condition;
};
using Found = std::map<std::string, FoundFile>;

// Every file below `top` by its folder path (the top folder's name first).
Found Files(IDevice& device, CFileNode* top) {
  Found found;
  std::map<CFileNode*, std::string> paths;
  WalkTree(top, [&](CFileNode* n) {
    const std::string path =
        (n->parent && paths.count(n->parent) ? paths[n->parent] + "/" : "") + n->properties->GetName();
    paths[n] = path;
    if (!n->IsFile())
      return;
    FoundFile f;
    f.size = n->properties->GetSize();
    f.deleted = (n->properties->GetState() & file_state::kDeleted) != 0;
    f.condition = n->properties->GetCondition();
    std::uint64_t base = 0;
    std::uint32_t spc = 0;
    auto runs = n->properties->CreateDataRunList();
    EXPECT_TRUE(n->GetVolumeGeometry(base, spc)) << path;
    EXPECT_TRUE(runs || f.size == 0) << path << ": only an empty file has no runs";
    if (runs)
      ReadThroughRuns(device, *runs, {base, spc}, f.size, 512, [&](ByteSpan piece) {
        f.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
    found[path] = std::move(f);
  });
  return found;
}

struct Scan {
  explicit Scan(std::vector<std::uint8_t> bytes) : device(std::move(bytes), 512), controller(Check()) {
    controller.Attach(&device);
    controller.Begin(false);
  }
  static ContentCheck Check() {
    return [](IDevice& d, CFileNode* f, std::string_view extension, std::uint64_t base, std::uint32_t spc) {
      return VerifyFileContentAt(d, f, extension, base, spc) != 0;
    };
  }
  // Shows the device's sectors [from, to) to the controller in blocks of 1000.
  void Pass(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t lba = from; lba < to; lba += 1000) {
      const std::uint64_t n = std::min<std::uint64_t>(1000, to - lba);
      controller.ProcessBlock(device.Bytes().data() + lba * 512, lba, n, nullptr);
    }
  }
  void PassAll() { Pass(0, device.GetSectorCount()); }
  CandidateList Collect() {
    CandidateList list;
    controller.CollectCandidates(list, &device);
    RankCandidates(list);
    return list;
  }
  // Builds `c` in `mode`; the two folders' files by path, the folders released.
  Found Build(CSearchedPartitionInfo& c, AnalysisMode mode = AnalysisMode::kChosen) {
    const TreeBuild build = controller.BuildTree(&c, &device, nullptr, {mode});
    Found all;
    for (CFileSystemNode* r : {build.roots.first.get(), build.roots.second.get()}) {
      if (r)
        all.merge(Files(device, r));
    }
    return all;
  }

  CMemoryDevice device;
  CFATSearchController controller;
};

CFATSearchedPartitionInfo& Fat(const std::unique_ptr<CSearchedPartitionInfo>& c) {
  return static_cast<CFATSearchedPartitionInfo&>(*c);
}

TEST(FatAnalysis, FilledImagesComeBackWithNamesFoldersAndBytes) {
  // mtools fills a freed hole first on FAT12/16 (the large file takes IMG_0002's clusters), while on
  // FAT32 it allocates after its free-cluster hint and leaves the deleted picture whole.
  struct Image {
    const char* file;
    bool deletedPictureWhole;
  };
  for (const auto& [file, deletedPictureWhole] :
       {Image{"fat/fat12.img", false}, Image{"fat/fat12_2k.img", false}, Image{"fat/fat16.img", false},
        Image{"fat/fat32.img", true}, Image{"fat/fat32_1k.img", true}}) {
    SCOPED_TRACE(file);
    Scan scan(test::ReadFixture(file));
    scan.PassAll();
    CandidateList candidates = scan.Collect();
    ASSERT_FALSE(candidates.empty());
    CFATSearchedPartitionInfo& best = Fat(candidates[0]);
    EXPECT_EQ(best.partitionStart, 0u);
    EXPECT_EQ(best.totalSectors, scan.device.GetSectorCount());
    EXPECT_EQ(best.flags & fat_evidence::kBothFatsSeen, fat_evidence::kBothFatsSeen);
    EXPECT_EQ(best.bootScore, 100) << "boot sector (and FAT32 backup) and both FAT copies seen";
    EXPECT_DOUBLE_EQ(best.score, 1.0);

    const Found found = scan.Build(best);
    const std::map<std::string, std::string> live = {
        {"Normal Files/README.TXT", test::FixturePayload(300, 'a')},
        {"Normal Files/DCIM/100CANON/IMG_0001.JPG", test::FixturePayload(70000, 'b')},
        {"Normal Files/DCIM/100CANON/IMG_0003.JPG", test::FixturePayload(70000, 'b')},
        {"Normal Files/Documents/Deep/A long file name.bin", test::FixturePayload(900000, 'c')},
    };
    for (const auto& [path, bytes] : live) {
      ASSERT_TRUE(found.count(path)) << path;
      EXPECT_FALSE(found.at(path).deleted) << path;
      EXPECT_EQ(found.at(path).size, bytes.size()) << path;
      EXPECT_TRUE(found.at(path).bytes == bytes) << path;
      // A live chain, fragmented or not, is the file's complete record.
      EXPECT_EQ(found.at(path).condition.condition, FileCondition::kIntact) << path;
    }
    // The deleted note's one cluster was not reused: it comes back whole. mtools kept "notes.txt" as
    // an 8.3 name with lower-case marks, so only its first letter is lost.
    const std::string note = "Normal Files/Documents/_otes.txt";
    ASSERT_TRUE(found.count(note));
    EXPECT_TRUE(found.at(note).deleted);
    EXPECT_TRUE(found.at(note).bytes == test::FixturePayload(300, 'a'));
    // Its one cluster is named by its entry: nothing is guessed, nothing proved.
    EXPECT_EQ(found.at(note).condition, ConditionReport{});
    // A deleted file whose clusters went to another file is not offered with that file's bytes.
    const std::string picture = "Normal Files/DCIM/100CANON/_MG_0002.JPG";
    EXPECT_EQ(found.count(picture), deletedPictureWhole ? 1u : 0u);
    if (deletedPictureWhole && found.count(picture)) {
      EXPECT_TRUE(found.at(picture).bytes == test::FixturePayload(40000, 'd'));
      // Whole here, but read from its first cluster on without a chain: never more than unchecked.
      EXPECT_EQ(found.at(picture).condition.condition, FileCondition::kUnchecked);
      EXPECT_EQ(found.at(picture).condition.problems,
                std::vector<std::string>{"fragmented: contiguous guess"});
    }
    EXPECT_EQ(found.size(), live.size() + 1 + (deletedPictureWhole ? 1 : 0));
  }
}

TEST(FatAnalysis, EmptyFilesAreListedAsTheFileSystemListsThem) {
  for (const char* file : {"fatempty/empty12.img", "fatempty/empty32.img"}) {
    SCOPED_TRACE(file);
    Scan scan(test::ReadFixture(file));
    scan.PassAll();
    CandidateList candidates = scan.Collect();
    ASSERT_FALSE(candidates.empty());
    const Found found = scan.Build(Fat(candidates[0]));
    const struct {
      const char* path;
      std::uint64_t size;
      bool deleted;
    } expected[] = {
        {"Normal Files/EMPTY.TXT", 0, false},
        {"Normal Files/An empty file with a long name.log", 0, false},
        {"Normal Files/DIR/INNER.DAT", 0, false},
        {"Normal Files/DIR/FULL.TXT", 10, false},
        {"Normal Files/_ONE.TXT", 0, true},
    };
    for (const auto& e : expected) {
      ASSERT_TRUE(found.count(e.path)) << e.path;
      EXPECT_EQ(found.at(e.path).size, e.size) << e.path;
      EXPECT_EQ(found.at(e.path).deleted, e.deleted) << e.path;
    }
    EXPECT_EQ(found.at("Normal Files/DIR/FULL.TXT").bytes, "not empty\n");
    EXPECT_EQ(found.size(), std::size(expected));
  }
}

TEST(FatAnalysis, QuickFormattedCardGivesItsFilesBackInTheirFolder) {
  Scan scan(test::ReadFixture("card/sample_card.img"));
  scan.PassAll();
  CandidateList candidates = scan.Collect();
  ASSERT_FALSE(candidates.empty());
  const Found found = scan.Build(*candidates[0], AnalysisMode::kAfterScan);
  std::map<std::string, const FoundFile*> byName;
  for (const auto& [path, f] : found) {
    EXPECT_TRUE(path.starts_with("Unnormal Files/Folder")) << path;
    // The table was cleared by the format: every file beyond one cluster is a guess.
    EXPECT_NE(f.condition.condition, FileCondition::kIntact) << path;
    EXPECT_NE(path.find("/100KORVX/"), std::string::npos) << path;
    byName[path.substr(path.rfind('/') + 1)] = &f;
  }
  const char* truth[] = {"IMG_0001.JPG", "IMG_0003.JPG", "IMG_0004.JPG", "IMG_0006.JPG",
                         "IMG_0007.JPG", "IMG_0008.JPG", "SCREEN01.PNG", "ANIM0001.GIF"};
  for (const char* name : truth) {
    ASSERT_TRUE(byName.count(name)) << name;
    const std::vector<std::uint8_t> want = test::ReadFixture(std::string("card/truth/") + name);
    EXPECT_EQ(byName[name]->size, want.size()) << name;
    EXPECT_TRUE(byName[name]->bytes == std::string(want.begin(), want.end())) << name;
  }
  // The two deleted pictures: their first letter is lost with the entry's first byte.
  for (const char* name : {"_MG_0002.JPG", "_MG_0005.JPG"}) {
    ASSERT_TRUE(byName.count(name)) << name;
    EXPECT_TRUE(byName[name]->deleted);
    const std::vector<std::uint8_t> want = test::ReadFixture(std::string("card/truth/I") + (name + 1));
    EXPECT_TRUE(byName[name]->bytes == std::string(want.begin(), want.end())) << name;
  }
  EXPECT_EQ(found.size(), 11u);
}

// The 32-byte entry named `name11` in the `sectors` sectors at `lba`, or null.
std::uint8_t* FindEntry(std::vector<std::uint8_t>& disk, std::uint64_t lba, std::uint32_t sectors,
                        const char* name11) {
  for (std::size_t at = lba * 512; at < (lba + sectors) * 512; at += 32) {
    if (std::memcmp(disk.data() + at, name11, 11) == 0)
      return disk.data() + at;
  }
  return nullptr;
}

TEST(FatAnalysis, EntriesThatWouldHangAFolderUnderItselfOrReadTheTablesAreRefused) {
  std::vector<std::uint8_t> disk = test::ReadFixture("fat/fat16.img");
  const FatGeometry g = FatGeometry::FromBootSector(SectorView(disk.data(), 512), 0, kFsFat16);
  auto clusterLba = [&](std::uint32_t c) { return g.DataLba() + std::uint64_t{c - 2} * g.sectorsPerCluster; };
  std::uint8_t* dcim =
      FindEntry(disk, g.RootDirLba(), static_cast<std::uint32_t>(g.RootDirSectors()), "DCIM       ");
  ASSERT_TRUE(dcim);
  const std::uint16_t dcimCluster = static_cast<std::uint16_t>(dcim[26] | dcim[27] << 8);
  std::uint8_t* canon = FindEntry(disk, clusterLba(dcimCluster), g.sectorsPerCluster, "100CANON   ");
  ASSERT_TRUE(canon);
  const std::uint16_t canonCluster = static_cast<std::uint16_t>(canon[26] | canon[27] << 8);
  // DCIM's own entry deleted, and below it a live entry naming DCIM again: the live one would win
  // and take DCIM's contents, 100CANON among them, below 100CANON.
  dcim[0] = 0xE5;
  std::uint8_t* free =
      FindEntry(disk, clusterLba(canonCluster), g.sectorsPerCluster, std::string(11, '\0').c_str());
  ASSERT_TRUE(free);
  std::memcpy(free, "BACK       ", 11);
  free[11] = 0x10;
  free[26] = static_cast<std::uint8_t>(dcimCluster);
  free[27] = static_cast<std::uint8_t>(dcimCluster >> 8);
  // Files naming clusters 0 and 1 would be read from the boot sector and the tables.
  std::memcpy(free + 32, "ZERO    BIN", 11);
  free[32 + 11] = 0x20;
  free[32 + 28] = 100;
  std::memcpy(free + 64, "ONE     BIN", 11);
  free[64 + 11] = 0x20;
  free[64 + 26] = 1;
  free[64 + 28] = 100;

  Scan scan(std::move(disk));
  scan.PassAll();
  CandidateList candidates = scan.Collect();
  ASSERT_FALSE(candidates.empty());
  const Found found = scan.Build(*candidates[0]);
  // The deleted DCIM keeps its place (its first letter lost with the entry's first byte).
  ASSERT_TRUE(found.count("Normal Files/_CIM/100CANON/IMG_0001.JPG"));
  EXPECT_TRUE(found.at("Normal Files/_CIM/100CANON/IMG_0001.JPG").deleted) << "in a deleted folder";
  for (const auto& [path, f] : found) {
    EXPECT_EQ(path.find("BACK"), std::string::npos) << path;
    EXPECT_EQ(path.find(".BIN"), std::string::npos) << path;
  }
}

TEST(FatAnalysis, ALostFolderClaimedByOneCandidateStaysItsOwn) {
  Scan scan(test::ReadFixture("card/sample_card.img"));
  scan.PassAll();
  CandidateList candidates = scan.Collect();
  ASSERT_FALSE(candidates.empty());
  CFATSearchedPartitionInfo& card = Fat(candidates[0]);
  ASSERT_EQ(card.sectorsPerCluster, 1);
  const Found first = scan.Build(card);
  ASSERT_EQ(first.size(), 11u);

  // Another geometry under which DCIM's head (cluster 3, one sector after cluster 2) also sits where
  // its "." says: 2 sectors per cluster from one sector earlier. It must leave the card's folders alone.
  CFATSearchedPartitionInfo other = card;
  other.clusterBase = card.clusterBase - 1;
  other.sectorsPerCluster = 2;
  other.flags = fat_evidence::kFromDirectory;
  for (const auto& [path, f] : scan.Build(other))
    EXPECT_EQ(path.find("100KORVX"), std::string::npos) << path;

  // The candidate that claimed them takes them again when it is built again.
  const Found again = scan.Build(card);
  EXPECT_EQ(again.size(), first.size());
  for (const auto& [path, f] : first)
    EXPECT_TRUE(again.count(path)) << path;
}

TEST(FatAnalysis, SaveAndLoadRoundTripTheDirectoryRecords) {
  Scan scan(test::ReadFixture("card/sample_card.img"));
  scan.PassAll();
  ASSERT_FALSE(scan.controller.Records().empty());
  CMemoryByteStream stream;
  scan.controller.Save(stream);
  EXPECT_EQ(stream.Bytes().size(), 4 + 16 * scan.controller.Records().size());

  CFATSearchController loaded(Scan::Check());
  loaded.Attach(&scan.device);
  CMemoryByteStream in(stream.Bytes());
  loaded.Load(in);
  ASSERT_EQ(loaded.Records().size(), scan.controller.Records().size());
  for (std::size_t i = 0; i < loaded.Records().size(); ++i) {
    EXPECT_EQ(loaded.Records()[i].lba, scan.controller.Records()[i].lba);
    EXPECT_EQ(loaded.Records()[i].dot, scan.controller.Records()[i].dot);
    EXPECT_EQ(loaded.Records()[i].dotdot, scan.controller.Records()[i].dotdot);
  }
  // A loaded state builds the same tree as the scan that saved it.
  CandidateList candidates = scan.Collect();
  ASSERT_FALSE(candidates.empty());
  const Found direct = scan.Build(*candidates[0]);
  auto [normal, unnormal] = loaded.BuildTree(candidates[0].get(), &scan.device, nullptr, {}).roots;
  Found again;
  for (CFileSystemNode* r : {normal.get(), unnormal.get()}) {
    if (r)
      again.merge(Files(scan.device, r));
  }
  EXPECT_EQ(again.size(), direct.size());
  for (const auto& [path, f] : direct) {
    ASSERT_TRUE(again.count(path)) << path;
    EXPECT_TRUE(again.at(path).bytes == f.bytes) << path;
  }

  // A count larger than the stream holds ends in the stream's error, not in an allocation.
  CMemoryByteStream huge;
  WriteU32(huge, 0xFFFFFFFF);
  WriteU64(huge, 5);
  EXPECT_THROW(loaded.Load(huge), IRSException);
}

TEST(FatAnalysis, StoppedAndResumedScanGivesTheSameCandidatesAndTrees) {
  const std::vector<std::uint8_t> image = test::ReadFixture("fat/fat16.img");
  Scan whole(image);
  whole.PassAll();
  CandidateList expected = whole.Collect();

  Scan parts(image);
  const std::uint64_t sectors = parts.device.GetSectorCount();
  parts.Pass(0, 7000);
  CandidateList early = parts.Collect();  // collected after the stop, as the machine does
  parts.controller.Begin(true);           // the resumed run keeps what was found
  parts.Pass(7000, sectors);
  CandidateList resumed = parts.Collect();

  ASSERT_EQ(resumed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    CMemoryByteStream a, b;
    expected[i]->Save(a);
    resumed[i]->Save(b);
    EXPECT_EQ(a.Bytes(), b.Bytes()) << "candidate " << i;
  }
  const Found t1 = whole.Build(*expected[0]);
  const Found t2 = parts.Build(*resumed[0]);
  ASSERT_EQ(t1.size(), t2.size());
  for (const auto& [path, f] : t1) {
    ASSERT_TRUE(t2.count(path)) << path;
    EXPECT_TRUE(t2.at(path).bytes == f.bytes) << path;
  }
}

}  // namespace
}  // namespace korvex
