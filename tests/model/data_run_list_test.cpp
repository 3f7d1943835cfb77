// SPDX-License-Identifier: GPL-3.0-or-later
// Run lists, mapping pairs and the stored run list: merging, walking, encoding widths, sign extension,
// round trips through the stored and persisted forms, and decoding of bytes that end too early.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "model/data_run_list.h"
#include "model/mapping_pairs.h"
#include "model/stored_run_list.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Runs with this start are sparse: they hold no clusters, Append never merges them, and the
// mapping pairs write them with a delta width of 0.
constexpr std::int64_t kSparse = DataRun::kSparseStart;

// Copies the runs the list exposes into a vector, so whole lists compare with one EXPECT_EQ and a
// failure prints every run.
std::vector<DataRun> RunsOf(const IDataRunList& list) {
  return {list.Runs().begin(), list.Runs().end()};
}

// Keeps only the run of each decoded pair and drops its starting virtual cluster, which
// RoundTripOfRunListTables checks on its own.
std::vector<DataRun> Decode(const Bytes& bytes) {
  std::vector<DataRun> runs;
  for (const MappingPairsRun& r : DecodeMappingPairs(bytes))
    runs.push_back(r.run);
  return runs;
}

// Append merges a run into the last one only when it starts where that one ends and neither is
// sparse. Here 10 + 5 = 15, so {15, 3} joins {10, 5} into {10, 8}, while {20, 1} starts after a
// gap. After the sparse runs, {21, 2} and {23, 1} join into {21, 3}, but not onto {20, 1}, which
// is no longer the last run.
TEST(DataRunList, AppendMergesOnlyContiguousNonSparseRuns) {
  CFATDataRunList list;
  list.Append({10, 5});
  list.Append({15, 3});  // continues 10..14
  list.Append({20, 1});  // gap
  list.Append({kSparse, 4});
  list.Append({kSparse, 4});  // a sparse run is never merged
  list.Append({21, 2});       // nothing is merged onto a sparse run
  list.Append({23, 1});
  EXPECT_EQ(RunsOf(list), (std::vector<DataRun>{{10, 8}, {20, 1}, {kSparse, 4}, {kSparse, 4}, {21, 3}}));

  // Push appends each run as given, so it keeps apart runs that Append would have joined.
  CRAWDataRunList pushed;
  pushed.Push({10, 5});
  pushed.Push({15, 3});
  EXPECT_EQ(pushed.Count(), 2u) << "Push never merges";
}

TEST(DataRunList, CursorWalksEveryRunOnce) {
  CNoneResidentNTFSDataRunList empty;
  EXPECT_EQ(empty.First(), nullptr);
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Next(), nullptr);

  CNoneResidentNTFSDataRunList list;
  for (std::int64_t s : {1, 5, 9})
    list.Push({s, 1});
  std::vector<std::int64_t> seen;
  // The loop tests AtEnd after First and after each Next, so AtEnd must turn true only once the
  // cursor has stepped past the last run, not while it stands on it.
  for (const DataRun* r = list.First(); !list.AtEnd(); r = list.Next())
    seen.push_back(r->start);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 5, 9}));
  EXPECT_EQ(list.Next(), nullptr) << "stays past the end";
  EXPECT_TRUE(list.AtEnd());
  EXPECT_EQ(list.First()->start, 1) << "First starts over";
}

// The kind numbers follow the array's order: 0 FAT, 1 resident NTFS, 2 non-resident NTFS, 3 raw.
// Only the resident list reports residence and keeps the offset set on it.
TEST(DataRunList, KindsAndResidence) {
  CFATDataRunList fat;
  CResidentNTFSDataRunList resident;
  CNoneResidentNTFSDataRunList nonResident;
  CRAWDataRunList raw;
  resident.SetResidentOffset(0x118);
  const IDataRunList* lists[] = {&fat, &resident, &nonResident, &raw};
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    EXPECT_EQ(lists[kind]->GetKind(), kind);
    EXPECT_EQ(lists[kind]->IsResident(), kind == 1 ? 1u : 0u);
    EXPECT_EQ(lists[kind]->GetResidentOffset(), kind == 1 ? 0x118u : 0u);
  }
}

TEST(DataRunList, SaveWritesCountRunsAndResidentOffset) {
  CResidentNTFSDataRunList list;
  list.Push({0x1234, 1});
  list.SetResidentOffset(0x98);
  CMemoryByteStream out;
  list.Save(out);
  // The layout is little-endian: a 4-byte run count, then each run as an 8-byte start and an
  // 8-byte length, then the 4-byte resident offset.
  const Bytes expected = {1, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x98, 0, 0, 0};
  EXPECT_EQ(out.Bytes(), expected);

  CMemoryByteStream in(out.Bytes());
  CResidentNTFSDataRunList back;
  back.Load(in);
  EXPECT_EQ(RunsOf(back), RunsOf(list));
  EXPECT_EQ(back.GetResidentOffset(), 0x98u);
  // With nothing left over, Load has consumed the trailing offset as well.
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST(DataRunList, SaveLoadKeepsEveryRunOfEveryKind) {
  // Contiguous runs stay apart and sparse and extreme values survive.
  const std::vector<DataRun> runs = {{0, 1}, {1, 1}, {kSparse, 7}, {INT64_MAX, UINT64_MAX}, {-5, 2}};
  CFATDataRunList fat;
  CNoneResidentNTFSDataRunList ntfs;
  CRAWDataRunList raw;
  // All three kinds write the same layout, and a raw list reads it back. At 4 + 16 bytes per run,
  // none of these kinds writes a resident offset. Push keeps {0, 1} and {1, 1} apart where Append
  // would merge them.
  for (IDataRunList* list : std::initializer_list<IDataRunList*>{&fat, &ntfs, &raw}) {
    for (const DataRun& r : runs)
      list->Push(r);
    CMemoryByteStream stream;
    list->Save(stream);
    EXPECT_EQ(stream.Bytes().size(), 4 + 16 * runs.size());
    CRAWDataRunList back;
    back.Load(stream);
    EXPECT_EQ(RunsOf(back), runs);
  }
}

// Load reads runs one at a time against the count, so the single run present is already in the
// list when the stream throws on the second.
TEST(DataRunList, LoadOfATruncatedStreamThrowsTheStreamError) {
  // A count of four billion runs with one run behind it: the stream runs dry, nothing huge is allocated.
  CMemoryByteStream stream(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  CNoneResidentNTFSDataRunList list;
  EXPECT_THROW(list.Load(stream), IRSException);
  EXPECT_EQ(list.Count(), 1u);
}

// Each pair opens with a byte whose low nibble is the width of the length and whose high nibble is
// the width of the delta from the previous start. Both fields are little-endian and signed, and a
// 0 byte ends the list. So {0x5634, 0x18} becomes 0x21, 0x18, 0x34 0x56. Being signed, 128 and 200
// need two bytes, -128 fits in one as 0x80, and 0x800000 needs four to keep its top bit clear.
TEST(MappingPairs, EncodesWithTheSmallestWidths) {
  struct Case {
    const char* what;
    std::vector<DataRun> runs;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty list", {}, {0}},
      {"textbook run", {{0x5634, 0x18}}, {0x21, 0x18, 0x34, 0x56, 0}},
      {"delta -1 is one byte 0xFF", {{10, 1}, {9, 1}}, {0x11, 1, 10, 0x11, 1, 0xFF, 0}},
      {"length 200 takes two bytes", {{1, 200}}, {0x12, 200, 0, 1, 0}},
      {"length 128 takes two bytes, 127 one", {{1, 128}, {2, 127}}, {0x12, 128, 0, 1, 0x11, 127, 1, 0}},
      {"delta 128 takes two bytes", {{128, 1}}, {0x21, 1, 128, 0, 0}},
      {"delta -128 takes one byte", {{200, 1}, {72, 1}}, {0x21, 1, 200, 0, 0x11, 1, 0x80, 0}},
      {"sparse run has no delta and keeps the running start",
       {{100, 2}, {kSparse, 3}, {101, 1}},
       {0x11, 2, 100, 0x01, 3, 0x11, 1, 1, 0}},
      {"sparse first run", {{kSparse, 16}, {5, 16}}, {0x01, 16, 0x11, 16, 5, 0}},
      {"3-byte negative delta", {{0x800000, 1}, {0, 1}}, {0x41, 1, 0, 0, 0x80, 0, 0x31, 1, 0, 0, 0x80, 0}},
  };
  // A sparse run writes only its length (header 0x01). The next delta counts from the last real
  // start, so 101 after 100 is delta 1, and a sparse first run leaves 5 as delta 5 from 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeMappingPairs(c.runs), c.bytes);
    EXPECT_EQ(Decode(c.bytes), c.runs);
  }
}

TEST(MappingPairs, DeltaWidthsOneToEightSignExtend) {
  // For every width n: the extremes of n-byte two's complement, just inside and just outside.
  for (std::uint32_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    // Shifting 1 by 63 overflows int64, so width 8 takes its limits from the macros. For n = 2 the
    // range is -32768..32767, and 32768 needs three bytes.
    const std::int64_t max = n == 8 ? INT64_MAX : (std::int64_t{1} << (8 * n - 1)) - 1;
    const std::int64_t min = n == 8 ? INT64_MIN : -(std::int64_t{1} << (8 * n - 1));
    EXPECT_EQ(SignedByteWidth(max), n);
    EXPECT_EQ(SignedByteWidth(min), n);
    // Width 8 has no wider form, so the one-past-the-extremes checks stop at 7.
    if (n < 8) {
      EXPECT_EQ(SignedByteWidth(max + 1), n + 1);
      EXPECT_EQ(SignedByteWidth(min - 1), n + 1);
    }
    // A run at 0 then one at `min`: the second delta is `min`, written in n bytes with the top bit set.
    const std::vector<DataRun> runs = {{0, 1}, {min, 1}};
    const Bytes bytes = EncodeMappingPairs(runs);
    // The first pair {0, 1} takes three bytes: header 0x11, length 1, delta 0. So bytes[3] is the
    // second header, with delta width n and length width 1.
    ASSERT_EQ(bytes[3], (n << 4) | 1);
    // After the header and length at bytes 3 and 4, the delta fills bytes 5 to 5 + n - 1. The most
    // significant byte of min, stored last, is 0x80.
    EXPECT_EQ(bytes[5 + n - 1], 0x80);
    EXPECT_EQ(Decode(bytes), runs);
  }
  // The 3-byte delta 0x800000 on its own, as a volume would hold it.
  EXPECT_EQ(Decode({0x31, 0x01, 0x00, 0x00, 0x80, 0}), (std::vector<DataRun>{{-8388608, 1}}));
}

// The last table's starts grow by a factor of 256 each step, so the deltas pass through wider and
// wider fields up to eight bytes. The first table's length 0x123456789 needs a five-byte length
// field.
TEST(MappingPairs, RoundTripOfRunListTables) {
  const std::vector<std::vector<DataRun>> tables = {
      {{0x10000, 0x40}, {0x200, 0x10}, {0x7FFFFFFF, 1}, {0, 0x123456789}},
      {{kSparse, 0x100}, {kSparse, 1}, {3, 1}, {kSparse, 0x10000}, {2, 0xFFFF}},
      {{INT64_MAX, 1}, {INT64_MIN + 1, 1}, {0, std::numeric_limits<std::uint64_t>::max()}},
      {{1, 1},
       {0x100, 1},
       {0x10000, 1},
       {0x1000000, 1},
       {0x100000000, 1},
       {0x10000000000, 1},
       {0x1000000000000, 1},
       {0x100000000000000, 1}},
  };
  for (const auto& runs : tables) {
    const Bytes bytes = EncodeMappingPairs(runs);
    const std::vector<MappingPairsRun> decoded = DecodeMappingPairs(bytes);
    ASSERT_EQ(decoded.size(), runs.size());
    // vcn adds every run's length, sparse ones included, so it is where each decoded run must
    // begin.
    std::uint64_t vcn = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(decoded[i].run, runs[i]) << i;
      EXPECT_EQ(decoded[i].vcn, vcn) << "starting virtual cluster counts sparse runs too";
      vcn += runs[i].length;
    }
  }
}

// Decoding returns the runs of the whole pairs before the first bad or missing one, without
// throwing. A missing final 0 costs nothing. A pair whose widths exceed 8 or the bytes left is
// dropped along with everything after it. A length width of 0 gives a run of length 0 rather than
// ending the list.
TEST(MappingPairs, DecodingStopsWhereTheBytesEnd) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<DataRun> runs;
  };
  const Case cases[] = {
      {"no bytes", {}, {}},
      {"no final 0", {0x11, 4, 7}, {{7, 4}}},
      {"stops at the first 0", {0x11, 4, 7, 0, 0x11, 4, 7}, {{7, 4}}},
      {"second pair promises more than remains", {0x11, 4, 7, 0x44, 1, 2}, {{7, 4}}},
      {"length width above 8", {0x11, 4, 7, 0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {{7, 4}}},
      {"delta width above 8", {0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {}},
      {"length width 0 is a run of 0", {0x10, 7, 0}, {{7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.bytes), c.runs);
  }
}

TEST(StoredRunList, ConversionsKeepRunsAndChooseTheKind) {
  CFATDataRunList fat;
  fat.Append({0, 4});
  fat.Append({4, 4});
  fat.Append({100, 2});
  // Append already merged {0, 4} and {4, 4}, so the stored form and the list built back hold {0,
  // 8} and {100, 2}.
  const std::optional<StoredRunList> stored = ToStored(fat);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->residentOffset, 0u);
  // With offset 0 the list comes back as the non-resident NTFS kind, though a FAT list was stored.
  const std::unique_ptr<IDataRunList> back = CreateDataRunList(*stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetKind(), kNonResidentNtfsRunList) << "a FAT file comes back as kind 2";
  EXPECT_EQ(RunsOf(*back), RunsOf(fat));

  const std::optional<StoredRunList> emptyStored = ToStored(CRAWDataRunList{});
  EXPECT_FALSE(emptyStored) << "an empty list has no stored form";
  EXPECT_EQ(CreateDataRunList(emptyStored ? &*emptyStored : nullptr), nullptr)
      << "and then no list comes back";

  CResidentNTFSDataRunList resident;
  resident.Push({0x2000, 1});
  resident.Push({0x3000, 1});
  resident.SetResidentOffset(0x118);
  const std::optional<StoredRunList> residentStored = ToStored(resident);
  ASSERT_TRUE(residentStored);
  EXPECT_EQ(residentStored->residentOffset, 0x118u);
  // A nonzero offset gives a resident list again, which keeps only the first of the stored runs.
  const std::unique_ptr<IDataRunList> residentBack = CreateDataRunList(*residentStored);
  ASSERT_TRUE(residentBack);
  EXPECT_EQ(residentBack->GetKind(), kResidentNtfsRunList);
  EXPECT_EQ(residentBack->GetResidentOffset(), 0x118u);
  EXPECT_EQ(RunsOf(*residentBack), (std::vector<DataRun>{{0x2000, 1}})) << "only the first run";

  // The bytes {0} decode to no run. With a nonzero offset nothing comes back, while offset 0 gives
  // an empty list rather than null.
  EXPECT_EQ(CreateDataRunList(StoredRunList{0x118, {0}}), nullptr) << "resident with nothing to decode";
  const std::unique_ptr<IDataRunList> none = CreateDataRunList(StoredRunList{0, {0}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Count(), 0u);
}

TEST(StoredRunList, PersistedFormKeepsTheLow16BitsOfTheOffset) {
  const StoredRunList stored{0x12345, {0x11, 4, 7, 0}};
  CMemoryByteStream stream;
  SaveStoredRunList(stream, stored);
  // The persisted form is a 4-byte little-endian byte count, the mapping-pair bytes, then the
  // offset in 2 bytes. So 0x12345 is written as 0x45 0x23 and loads back as 0x2345.
  EXPECT_EQ(stream.Bytes(), (Bytes{4, 0, 0, 0, 0x11, 4, 7, 0, 0x45, 0x23}));
  const StoredRunList back = LoadStoredRunList(stream);
  EXPECT_EQ(back.bytes, stored.bytes);
  EXPECT_EQ(back.residentOffset, 0x2345u);

  // A byte count far beyond the stream: the stream error, not a 4 GiB allocation.
  CMemoryByteStream truncated(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 4, 7, 0});
  // The count 0xFFFFFFFF asks for far more bytes than the four that follow, so loading throws.
  EXPECT_THROW(LoadStoredRunList(truncated), IRSException);
}

}  // namespace
}  // namespace korvex
