// SPDX-License-Identifier: GPL-3.0-or-later
// Rescue maps in ddrescue's format: what a real ddrescue map parses to, what is refused, how a change of
// status splits and joins blocks, and the device that fails over a map's bad sectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/mapfile.h"
#include "storage/mapped_device.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

using S = BlockStatus;

// Written by GNU ddrescue 1.27 over a source with a bad sector at 1 MiB and a bad area after it.
constexpr const char* kDdrescueMap =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -q mnt/disk dd.img dd.map\n"
    "# Start time:   2026-12-13 13:28:47\n"
    "# Current time: 2026-12-13 13:28:47\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n"
    "0x0044D600     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00100000  +\n"
    "0x00100000  0x00000200  -\n"
    "0x00100200  0x002D0700  +\n"
    "0x003D0900  0x0007D100  -\n"
    "0x0044DA00  0x003B2600  +\n";

// Builds an expected block list from (position, size, status) triples, each position and size
// given in bytes.
std::vector<MapBlock> Blocks(std::initializer_list<std::tuple<std::int64_t, std::int64_t, S>> list) {
  std::vector<MapBlock> blocks;
  for (const auto& [pos, size, status] : list)
    blocks.push_back({Block(pos, size), status});
  return blocks;
}

TEST(Mapfile, ParsesWhatDdrescueWroteAndWritesItBackAlike) {
  std::string error;
  const auto map = Mapfile::Parse(kDdrescueMap, &error);
  ASSERT_TRUE(map) << error;
  // The status line's position is 0x0044D600, and its "+" phase reads as finished.
  EXPECT_EQ(map->currentPos, 0x44D600);
  EXPECT_EQ(map->currentPhase, MapPhase::kFinished);
  EXPECT_EQ(map->Blocks(), Blocks({{0, 0x100000, S::kFinished},
                                   {0x100000, 0x200, S::kBadSector},
                                   {0x100200, 0x2D0700, S::kFinished},
                                   {0x3D0900, 0x7D100, S::kBadSector},
                                   {0x44DA00, 0x3B2600, S::kFinished}}));
  // badSector sums the sizes of the "-" blocks: 0x200 + 0x7D100 = 0x7D300. badAreas counts the two
  // separate runs.
  const MapTotals totals = map->Totals();
  EXPECT_EQ(totals.badSector, 0x200 + 0x7D100);
  EXPECT_EQ(totals.badAreas, 2);
  // With only "+" and "-" blocks, they cover the map, which ends at 0x44DA00 + 0x3B2600 =
  // 0x800000.
  EXPECT_EQ(totals.finished + totals.badSector, map->Size());
  // The status line and block lines come out as ddrescue prints them.
  const std::string text = map->Format({"Mapfile"});
  const std::string ddrescueLines =
      std::string(kDdrescueMap).substr(std::string(kDdrescueMap).find("# current_pos"));
  EXPECT_EQ(text, "# Mapfile\n" + ddrescueLines);
}

TEST(Mapfile, ReadsEveryFormDdrescueAcceptsAndRefusesMalformedMaps) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::vector<MapBlock> blocks;
  };
  // Numbers are read in C-style bases, so "01000" is 512. A status line without a pass is
  // accepted, but a pass of 0 is refused. A gap, and anything before the first block, fills with
  // non-tried. 0x7FFFFFFFFFFFFFF0 + 0x20 passes the largest signed 64-bit offset.
  const Case cases[] = {
      {"no pass, decimal and octal numbers", "0 ?\n0 512 +\n512 01000 -\n", true,
       Blocks({{0, 512, S::kFinished}, {512, 512, S::kBadSector}})},
      {"blank lines, CRLF and indented comments", "\r\n  # c\r\n0x0 / 2\r\n\r\n0x0 0x10 *\r\n", true,
       Blocks({{0, 16, S::kNonTrimmed}})},
      {"neighbours of one status are joined", "0 ?\n0 10 +\n10 5 +\n15 5 -\n", true,
       Blocks({{0, 15, S::kFinished}, {15, 5, S::kBadSector}})},
      {"a gap, and the bytes before the first block, are not tried", "0 ?\n10 10 +\n30 5 -\n", true,
       Blocks(
           {{0, 10, S::kNonTried}, {10, 10, S::kFinished}, {20, 10, S::kNonTried}, {30, 5, S::kBadSector}})},
      {"only a status line: an empty map", "0x100 * 3\n", true, {}},
      {"no status line", "# only comments\n", false, {}},
      {"a status that does not exist", "0 ?\n0 10 x\n", false, {}},
      {"a phase that does not exist", "0 x\n", false, {}},
      {"an empty block", "0 ?\n0 0 +\n", false, {}},
      {"overlapping blocks", "0 ?\n0 10 +\n5 10 -\n", false, {}},
      {"blocks out of order", "0 ?\n10 10 +\n0 10 -\n", false, {}},
      {"a block past the largest offset", "0 ?\n0x7FFFFFFFFFFFFFF0 0x20 +\n", false, {}},
      {"a number too large", "0 ?\n0 0x10000000000000000 +\n", false, {}},
      {"a negative position", "0 ?\n-5 10 +\n", false, {}},
      {"a word too many", "0 ?\n0 10 + x\n", false, {}},
      {"a word too few", "0 ?\n0 10\n", false, {}},
      {"a pass of zero", "0 ? 0\n", false, {}},
      {"not a number", "0 ?\n0x 10 +\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto map = Mapfile::Parse(c.text, &error);
    ASSERT_EQ(map.has_value(), c.ok) << error;
    if (!map) {
      // Every refusal names the line it failed on.
      EXPECT_NE(error.find("line "), std::string::npos) << "the error names the line";
      continue;
    }
    EXPECT_EQ(map->Blocks(), c.blocks);
    // What is written reads back the same.
    const auto again = Mapfile::Parse(map->Format());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Blocks(), map->Blocks());
    EXPECT_EQ(again->currentPhase, map->currentPhase);
    EXPECT_EQ(again->currentPass, map->currentPass);
  }
}

TEST(Mapfile, SettingAStatusSplitsAndJoinsBlocks) {
  struct Step {
    Block block;
    S status;
    std::vector<MapBlock> after;
  };
  // One map of 100 bytes changed step by step.
  const Step steps[] = {
      {{0, 10}, S::kFinished, Blocks({{0, 10, S::kFinished}, {10, 90, S::kNonTried}})},
      {{10, 10}, S::kFinished, Blocks({{0, 20, S::kFinished}, {20, 80, S::kNonTried}})},
      {{50, 10},
       S::kNonTrimmed,
       Blocks({{0, 20, S::kFinished},
               {20, 30, S::kNonTried},
               {50, 10, S::kNonTrimmed},
               {60, 40, S::kNonTried}})},
      {{55, 1},
       S::kBadSector,
       Blocks({{0, 20, S::kFinished},
               {20, 30, S::kNonTried},
               {50, 5, S::kNonTrimmed},
               {55, 1, S::kBadSector},
               {56, 4, S::kNonTrimmed},
               {60, 40, S::kNonTried}})},
      // Over several blocks at once, and past the end (clipped).
      {{15, 200}, S::kFinished, Blocks({{0, 100, S::kFinished}})},
      {{99, 1}, S::kBadSector, Blocks({{0, 99, S::kFinished}, {99, 1, S::kBadSector}})},
      {{0, 1}, S::kBadSector, Blocks({{0, 1, S::kBadSector}, {1, 98, S::kFinished}, {99, 1, S::kBadSector}})},
      {{0, 0}, S::kNonTried, Blocks({{0, 1, S::kBadSector}, {1, 98, S::kFinished}, {99, 1, S::kBadSector}})},
  };
  // A new map of 100 bytes is one non-tried block. Each step's result is checked after the
  // previous step's change.
  Mapfile map(100);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.block.pos()) + "+" + std::to_string(step.block.size()) + " " +
                 static_cast<char>(step.status));
    map.SetStatus(step.block, step.status);
    EXPECT_EQ(map.Blocks(), step.after);
  }
  // The bad bytes at 0 and 99 are not adjacent, so they count as two areas.
  EXPECT_EQ(map.Totals().badAreas, 2);
  // Growing adds a non-tried tail, here 100 to 150. Shrinking to 50 cuts the finished block to 1
  // to 50 and drops everything after it.
  map.Resize(150);
  EXPECT_EQ(map.Blocks().back(), (MapBlock{Block(100, 50), S::kNonTried}));
  map.Resize(50);
  EXPECT_EQ(map.Blocks(), Blocks({{0, 1, S::kBadSector}, {1, 49, S::kFinished}}));
}

TEST(Mapfile, FindsTheNextAndPreviousBlockOfAStatus) {
  Mapfile map(100);
  map.SetStatus({10, 10}, S::kFinished);
  map.SetStatus({40, 10}, S::kFinished);
  // FindFrom gives the first block of the status at or after the position, clipped to start there.
  // For example, 15 inside the block 10 to 20 gives 15+5.
  EXPECT_EQ(map.FindFrom(0, S::kFinished), Block(10, 10));
  EXPECT_EQ(map.FindFrom(15, S::kFinished), Block(15, 5)) << "clipped to start where asked";
  EXPECT_EQ(map.FindFrom(20, S::kFinished), Block(40, 10));
  EXPECT_FALSE(map.FindFrom(50, S::kFinished));
  EXPECT_FALSE(map.FindFrom(100, S::kNonTried));
  // FindBefore gives the last block of the status ending at or before the position, clipped to end
  // there. 10 finds nothing because the block at 10 starts there. Blocks are half-open, so 49 is
  // finished and 50 is not tried.
  EXPECT_EQ(map.FindBefore(100, S::kFinished), Block(40, 10));
  EXPECT_EQ(map.FindBefore(45, S::kFinished), Block(40, 5)) << "clipped to end where asked";
  EXPECT_EQ(map.FindBefore(40, S::kFinished), Block(10, 10));
  EXPECT_FALSE(map.FindBefore(10, S::kFinished));
  EXPECT_EQ(map.StatusAt(49), S::kFinished);
  EXPECT_EQ(map.StatusAt(50), S::kNonTried);
}

// Every sector the map does not mark as copied fails, and only those: the scan's salvaging reads
// count exactly them, for a whole image and for a volume that starts inside it.
TEST(MappedDevice, FailsExactlyTheSectorsTheMapDidNotCopy) {
  constexpr std::uint32_t kSector = 512;
  constexpr std::int64_t kSectors = 4000;
  // Positions here are bytes, so a sector number is multiplied by kSector. The map is then shrunk
  // by one sector, which puts sector 3999 past its end.
  Mapfile map(kSectors * kSector);
  map.SetStatus({0, kSectors * kSector}, S::kFinished);
  map.SetStatus({0, kSector}, S::kBadSector);                            // the very first sector
  map.SetStatus({1000 * kSector, 1000 * kSector}, S::kBadSector);        // a bad area of 1000
  map.SetStatus({2500 * kSector + 100, 10}, S::kNonScraped);             // part of one sector
  map.SetStatus({(kSectors - 3) * kSector, 3 * kSector}, S::kNonTried);  // the very end
  map.Resize((kSectors - 1) * kSector);  // and the last sector is past the map

  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint64_t count;
    std::uint64_t unreadable;
  };
  // For the whole image, the failing sectors are 0, 1000 to 1999, the partly unscraped 2500, and
  // 3997 to 3999. That gives 1 + 1000 + 1 + 3 = 1005. The volume from 1500 to 2999 meets 500 bad
  // sectors plus 2500, so 501.
  const Case cases[] = {
      {"the whole image", 0, kSectors, 1 + 1000 + 1 + 3},
      {"a volume over the bad area's end and the part sector", 1500, 1500, 500 + 1},
      {"a volume of good sectors", 2000, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every byte is readable data, so only the map decides which sectors fail.
    CMemoryDevice image(std::vector<std::uint8_t>(kSectors * kSector, 0x5A), kSector);
    CBasicDevice volume(&image, c.start, c.count, kSectors);
    // Passing the volume's start shifts the map offsets, so volume sector 0 is checked at image
    // sector `c.start`.
    CMappedDevice mapped(&volume, map, c.start);
    std::vector<std::uint8_t> buffer(c.count * kSector);
    // ReadSalvaging reads the whole volume and returns how many sectors could not be read.
    EXPECT_EQ(ReadSalvaging(mapped, buffer.data(), 0, c.count, kSector), c.unreadable);
  }
}

}  // namespace
}  // namespace korvex
