// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate kinds, their saved forms and the factory by kind, the set keyed by identity, and the
// probe and qualification rules of the result building.
#include <gtest/gtest.h>

#include "model/byte_stream.h"
#include "scan/candidate_set.h"
#include "scan/partition_info.h"

namespace korvex {
namespace {

// Every kind saved with its kind word, made again by the factory and loaded, gives the same fields.
TEST(Candidates, SavedKindsRoundTripThroughTheFactory) {
  auto fat = std::make_unique<CFATSearchedPartitionInfo>();
  fat->type = 3;
  fat->sectorsPerCluster = 8;
  fat->clusterBase = 10'240;
  fat->partitionStart = 2048;
  fat->reservedSectors = 32;
  fat->fatSectors = 1009;
  fat->clusterCount = 129'000;
  fat->root = 2;
  // These flags read back as 0xCC. fromBootSector is never set here, yet the loaded copy reports
  // 1.
  fat->flags = 0x04 | 0x08 | 0x40 | 0x80;
  fat->bootScore = 95;
  auto ntfs = std::make_unique<CSearchedNTFSPartitionInfo>();
  // clusterBase and partitionStart are both 63.
  ntfs->clusterBase = ntfs->partitionStart = 63;
  ntfs->sectorsPerCluster = 8;
  ntfs->volumeSerial = 0x1122'3344'5566'7788;
  ntfs->evidenceFlags = 0x21;
  ntfs->mftKnown = 1;
  ntfs->logCount = 0;
  ntfs->mftPosition = 6'291'519;
  ntfs->bitmapSectors = 1'000'000;
  // A volume of 3 TiB: its total does not fit the saved 32 bits.
  ntfs->totalSectors = 6'442'450'943;
  // Integer division gives 805,306,367 clusters. The loaded total must still come back as the
  // exact odd sector count.
  ntfs->clusterCount = ntfs->totalSectors / 8;
  auto raw = std::make_unique<CSearchedPartitionInfo>();
  raw->type = 8;
  raw->totalSectors = 70'000;

  auto exfat = std::make_unique<CExFatSearchedPartitionInfo>();
  exfat->partitionStart = 32'768;
  // Unlike the base form, which keeps only the low 32 bits of the total, the exFAT form keeps the
  // whole value.
  exfat->totalSectors = 0x1'2345'6789;  // past 32 bits: kept whole
  exfat->clusterBase = 65'536;
  exfat->clusterSectors = 256;
  exfat->fatLba = 49'152;
  exfat->fatSectors = 4096;
  exfat->clusterCount = 19'000'000;
  exfat->rootCluster = 5;
  exfat->flags = 0x1F;

  CMemoryByteStream stream;
  CandidateList saved;
  saved.push_back(std::move(fat));
  saved.push_back(std::move(ntfs));
  saved.push_back(std::move(raw));
  saved.push_back(std::move(exfat));
  // A kind word is written before each candidate, so the reader can make the right class with
  // MakeCandidateOfKind before calling Load.
  for (const auto& c : saved) {
    WriteU32(stream, static_cast<std::uint32_t>(c->GetKind()));
    c->Save(stream);
  }
  CandidateList loaded;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    auto c = MakeCandidateOfKind(static_cast<std::int32_t>(ReadU32(stream)));
    ASSERT_TRUE(c);
    c->Load(stream);
    loaded.push_back(std::move(c));
  }
  // An empty stream shows that each Load read exactly what its Save wrote.
  EXPECT_EQ(stream.Remaining(), 0u);
  // Names are not saved. They come from the position, counted from 1, with "RAW" for the raw kind
  // and "Partition" for the rest.
  NameLoadedCandidates(loaded);

  const auto& f = dynamic_cast<const CFATSearchedPartitionInfo&>(*loaded[0]);
  EXPECT_EQ(f.name, "Partition1");
  EXPECT_EQ(f.clusterBase, 10'240u);
  EXPECT_EQ(f.reservedSectors, 32);
  EXPECT_EQ(f.fatSectors, 1009u);
  EXPECT_EQ(f.clusterCount, 129'000u);
  EXPECT_EQ(f.root, 2u);
  EXPECT_EQ(f.flags, 0xCCu);
  EXPECT_EQ(f.fromBootSector, 1u) << "restored from the boot-sector flags";
  // FirstFatLba is 2048 + 32 reserved sectors = 2080. SecondFatLba adds the 1009 FAT sectors:
  // 3089.
  EXPECT_EQ(f.FirstFatLba(), 2080u);
  EXPECT_EQ(f.SecondFatLba(), 3089u);
  const auto& n = dynamic_cast<const CSearchedNTFSPartitionInfo&>(*loaded[1]);
  EXPECT_EQ(n.name, "Partition2");
  EXPECT_EQ(n.volumeSerial, 0x1122'3344'5566'7788u);
  EXPECT_EQ(n.evidenceFlags, 0x21u);
  EXPECT_EQ(n.mftKnown, 1u);
  EXPECT_EQ(n.logCount, 0u);
  // attrDefCount was never assigned before saving, yet it loads as all ones.
  EXPECT_EQ(n.attrDefCount, ~std::uint64_t{0});
  EXPECT_EQ(n.mftPosition, 6'291'519u);
  EXPECT_EQ(n.bitmapSectors, 1'000'000u);
  EXPECT_EQ(n.totalSectors, 6'442'450'943u) << "restored from the cluster count";
  EXPECT_EQ(loaded[2]->GetKind(), 3);
  EXPECT_EQ(loaded[2]->name, "RAW3");
  EXPECT_EQ(loaded[2]->totalSectors, 70'000u);
  const auto& x = dynamic_cast<const CExFatSearchedPartitionInfo&>(*loaded[3]);
  // type was never set on the exFAT candidate; the loaded one still reports 9.
  EXPECT_EQ(x.type, 9u);
  EXPECT_EQ(x.name, "Partition4");
  EXPECT_EQ(x.totalSectors, 0x1'2345'6789u);
  EXPECT_EQ(x.clusterSectors, 256u);
  EXPECT_EQ(x.fatLba, 49'152u);
  EXPECT_EQ(x.fatSectors, 4096u);
  EXPECT_EQ(x.clusterCount, 19'000'000u);
  EXPECT_EQ(x.rootCluster, 5u);
  EXPECT_EQ(x.flags, 0x1Fu);

  EXPECT_FALSE(MakeCandidateOfKind(2)) << "the RAW controller's kind makes no candidate";
  EXPECT_FALSE(MakeCandidateOfKind(-1));
  // 60 zero bytes are too short for a FAT candidate's saved form, so Load throws instead of
  // returning partial fields.
  CMemoryByteStream shortStream(std::vector<std::uint8_t>(60, 0));
  EXPECT_THROW(CFATSearchedPartitionInfo().Load(shortStream), IRSException);
}

// Clone keeps the derived class: the copy reports kind 1, and both the FAT flags and the base
// matchCount survive.
TEST(Candidates, CloneKeepsKindAndFields) {
  CFATSearchedPartitionInfo fat;
  fat.flags = 0x10;
  fat.matchCount = 3;
  fat.name = "x";
  auto copy = fat.Clone();
  ASSERT_EQ(copy->GetKind(), 1);
  EXPECT_EQ(dynamic_cast<CFATSearchedPartitionInfo&>(*copy).flags, 0x10u);
  EXPECT_EQ(copy->matchCount, 3);
  CSearchedNTFSPartitionInfo ntfs;
  ntfs.upCaseCount = 5;
  EXPECT_EQ(dynamic_cast<CSearchedNTFSPartitionInfo&>(*ntfs.Clone()).upCaseCount, 5u);
}

// The set's key is the pair (clusterBase, sectorsPerCluster). The same base with another cluster
// size makes a new entry. A repeated key is not inserted: the held candidate is returned with its
// flags unchanged, and the new one's 0x08 is dropped, not merged.
TEST(CandidateSet, OneCandidatePerClusterBaseAndClusterSize) {
  CCandidateSet set;
  auto make = [](std::uint64_t base, std::uint8_t spc, std::uint32_t flags) {
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->clusterBase = base;
    c->sectorsPerCluster = spc;
    c->flags = flags;
    return c;
  };
  auto [a, newA] = set.Insert(make(9002, 1, 0x04));
  EXPECT_TRUE(newA);
  auto [b, newB] = set.Insert(make(9002, 2, 0x10));
  EXPECT_TRUE(newB);
  auto [again, newAgain] = set.Insert(make(9002, 1, 0x08));
  EXPECT_FALSE(newAgain);
  EXPECT_EQ(again, a) << "the existing candidate is handed back";
  EXPECT_EQ(dynamic_cast<CFATSearchedPartitionInfo*>(a)->flags, 0x04u);
  set.Insert(make(100, 8, 0));
  EXPECT_EQ(set.Size(), 3u);
  EXPECT_EQ(set.Find({9002, 2}), b);
  EXPECT_EQ(set.Find({9002, 4}), nullptr);

  CandidateList list;
  set.CopyTo(list);
  ASSERT_EQ(list.size(), 3u);
  // The key (100, 8) comes first in identity order because its cluster base is the lowest.
  EXPECT_EQ(list[0]->clusterBase, 100u) << "identity order";
  list[0]->matchCount = 7;
  EXPECT_EQ(set.Find({100, 8})->matchCount, 0) << "copies, not the set's own";

  // The predicate removes (9002, 1) and keeps (9002, 2), since only the cluster size differs.
  set.EraseIf([](const CSearchedPartitionInfo& c) { return c.sectorsPerCluster == 1; });
  EXPECT_EQ(set.Size(), 2u);
  EXPECT_EQ(set.Find({9002, 1}), nullptr);
}

// Each candidate gets a distinct clusterBase, so none counts as a repeat. Once kMaxCandidates are
// held, Insert returns a null pointer and the size stays put.
TEST(CandidateSet, IsBounded) {
  CCandidateSet set;
  for (std::size_t i = 0; i < CCandidateSet::kMaxCandidates; ++i) {
    auto c = std::make_unique<CSearchedPartitionInfo>();
    c->clusterBase = i;
    ASSERT_TRUE(set.Insert(std::move(c)).second);
  }
  auto extra = std::make_unique<CSearchedPartitionInfo>();
  extra->clusterBase = CCandidateSet::kMaxCandidates;
  EXPECT_EQ(set.Insert(std::move(extra)).first, nullptr);
  EXPECT_EQ(set.Size(), CCandidateSet::kMaxCandidates);
}

TEST(ProbeRule, WhichProbedCandidatesPass) {
  struct Case {
    std::uint32_t type;
    std::uint32_t fatFlags;
    ProbeOutcome outcome;
    bool passes;
    const char* why;
  };
  const Case cases[] = {
      {3, 0x10, {true, false, false, 0}, true, "a directory in the root"},
      {3, 0x10, {false, false, false, 9}, false, "derived, nothing confirmed"},
      {3, 0x10, {false, true, true, 1}, true, "derived, the content probe passed"},
      {3, 0x10, {false, true, false, 1}, false, "derived, the content probe failed"},
      {2, 0x02, {false, false, false, 0}, true, "a boot sector seen"},
      {1, 0x140, {false, false, false, 0}, true, "both FAT copies seen"},
      {4, 0, {false, true, true, 0}, true, "NTFS probe tried and passed"},
      {4, 0, {false, true, false, 5}, false, "NTFS probe tried and failed"},
      {4, 0, {false, false, false, 1}, true, "NTFS without a probe, a file counted"},
      {4, 0, {false, false, false, 0}, false, "NTFS without a probe, nothing counted"},
      {8, 0, {}, true, "other types"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CSearchedPartitionInfo> candidate;
    // Types up to 3 get a FAT candidate, so the rule can see their flags. Type 4 gets an NTFS
    // candidate, and other types get the base class.
    if (c.type == 4) {
      candidate = std::make_unique<CSearchedNTFSPartitionInfo>();
    } else if (c.type <= 3) {
      auto fat = std::make_unique<CFATSearchedPartitionInfo>();
      fat->flags = c.fatFlags;
      candidate = std::move(fat);
    } else {
      candidate = std::make_unique<CSearchedPartitionInfo>();
    }
    // The type is set after the candidate is made because PassesProbe chooses its rule by type,
    // not by class.
    candidate->type = c.type;
    EXPECT_EQ(PassesProbe(*candidate, c.outcome), c.passes) << c.why;
  }
}

// A score of 0.5 or more qualifies, so 0.49 fails and 0.5 passes. With the score at 0, a match
// count or a file count above zero still qualifies.
TEST(QualificationRule, ScoreOrEvidence) {
  CSearchedPartitionInfo c;
  c.score = 0.49;
  EXPECT_FALSE(QualifiesForLostFiles(c));
  c.score = 0.5;
  EXPECT_TRUE(QualifiesForLostFiles(c));
  c.score = 0;
  c.matchCount = 1;
  EXPECT_TRUE(QualifiesForLostFiles(c));
  c.matchCount = 0;
  c.fileCount = 2;
  EXPECT_TRUE(QualifiesForLostFiles(c));
}

}  // namespace
}  // namespace korvex
