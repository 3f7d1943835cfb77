// SPDX-License-Identifier: GPL-3.0-or-later
// The entry parser (long names, guessed high words) and the candidates of boot sectors and heads,
// over entries and sectors built byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fat/directory_entries.h"
#include "fat/fat_candidates.h"
#include "fat/fat_search_controller.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

using Entry = std::array<std::uint8_t, 32>;

Entry Short(const char (&name11)[12], std::uint8_t attribute, std::uint32_t cluster, std::uint32_t size) {
  Entry e{};
  std::memcpy(e.data(), name11, 11);
  e[11] = attribute;
  e[20] = static_cast<std::uint8_t>(cluster >> 16);
  e[21] = static_cast<std::uint8_t>(cluster >> 24);
  e[26] = static_cast<std::uint8_t>(cluster);
  e[27] = static_cast<std::uint8_t>(cluster >> 8);
  std::memcpy(e.data() + 28, &size, 4);
  return e;
}

// One long-name piece holding up to 13 characters of `text` from `from` (0x0000 after the end, then
// 0xFFFF padding, as Windows writes them).
Entry Piece(std::uint8_t order, std::uint8_t checksum, const std::u16string& text, std::size_t from) {
  static constexpr std::size_t kAt[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  Entry e{};
  e[0] = order;
  e[11] = 0x0F;
  e[13] = checksum;
  for (std::size_t i = 0; i < 13; ++i) {
    const std::size_t k = from + i;
    const char16_t u = k < text.size() ? text[k] : k == text.size() ? u'\0' : u'\xFFFF';
    e[kAt[i]] = static_cast<std::uint8_t>(u);
    e[kAt[i] + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return e;
}

// The pieces of `text` for `shortEntry`, last piece first, as they lie on disk.
std::vector<Entry> LongName(const std::u16string& text, const Entry& shortEntry, bool deleted = false) {
  const std::uint8_t sum = ShortNameChecksum(shortEntry.data());
  const std::size_t pieces = (text.size() + 12) / 13;
  std::vector<Entry> out;
  for (std::size_t n = pieces; n >= 1; --n) {
    const auto order = static_cast<std::uint8_t>(n | (n == pieces ? 0x40 : 0));
    out.push_back(Piece(deleted ? 0xE5 : order, sum, text, (n - 1) * 13));
  }
  return out;
}

std::vector<std::uint8_t> Bytes(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> b;
  for (const Entry& e : entries)
    b.insert(b.end(), e.begin(), e.end());
  return b;
}

std::vector<FatDirectoryEntry> Parse(const std::vector<Entry>& entries, bool fat32 = true,
                                     std::uint32_t clusters = 0x40000) {
  CFatEntryParser parser(fat32, clusters, false);
  std::vector<FatDirectoryEntry> out;
  const std::vector<std::uint8_t> bytes = Bytes(entries);
  parser.Parse(bytes, [&](const FatDirectoryEntry& e) {
    out.push_back(e);
    out.back().raw = nullptr;
    return true;
  });
  return out;
}

TEST(FatEntries, LongNamesOnlyForTheirOwnShortEntry) {
  const Entry file = Short("HOLIDA~1JPG", 0x20, 5, 100);
  Entry deleted = file;
  deleted[0] = 0xE5;
  const Entry other = Short("OTHER   TXT", 0x20, 9, 10);
  const std::u16string name = u"Holiday at the sea, 2024.jpg";  // three pieces

  auto with = [](std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Entry> tooMany;
  for (int i = 0; i < 21; ++i)
    tooMany.push_back(Piece(static_cast<std::uint8_t>(i == 0 ? 0x55 : 21 - i), ShortNameChecksum(file.data()),
                            u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0));
  std::vector<Entry> stale = LongName(name, file);
  stale.pop_back();  // the sequence lost its first piece, then an unrelated sequence begins

  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string name;  // of the last short entry
  };
  const Case cases[] = {
      {"pieces joined in reverse order, padding dropped", with(LongName(name, file), {file}),
       "Holiday at the sea, 2024.jpg"},
      {"a deleted sequence still matches by its checksum", with(LongName(name, deleted, true), {deleted}),
       "Holiday at the sea, 2024.jpg"},
      {"pieces of another entry's name", with(LongName(name, file), {other}), "OTHER.TXT"},
      {"a sequence of more than 20 pieces", with(tooMany, {file}), "HOLIDA~1.JPG"},
      {"a new sequence after leftover pieces", with(with(stale, LongName(u"second.jpg", file)), {file}),
       "second.jpg"},
      {"a name the file system cannot hold", with(LongName(u"a:b.jpg", file), {file}), "HOLIDA~1.JPG"},
      {"a sequence ended by an entry that is no piece",
       with(with(LongName(name, file), {Short("ZZ      TXT", 0x20, 7, 5)}), {file}), "HOLIDA~1.JPG"},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.entries);
    ASSERT_FALSE(parsed.empty()) << c.what;
    EXPECT_EQ(parsed.back().name, c.name) << c.what;
  }
}

TEST(FatEntries, DeletedFat32FileTakesItsNeighboursHighWord) {
  Entry dot = Short(".          ", 0x10, 0x30010, 0);
  Entry live = Short("A       TXT", 0x20, 0x31000, 10);
  Entry gone = Short(
      "\xE5"
      "       TXT",
      0x20, 0x1234, 10);
  // Inside a volume of 0x40000 clusters the guess holds; in one of 0x20000 it would lie outside.
  EXPECT_EQ(Parse({dot, Short("..         ", 0x10, 0, 0), live, gone}).back().cluster, 0x31234u);
  EXPECT_EQ(Parse({dot, Short("..         ", 0x10, 0, 0), live, gone}, true, 0x20000).back().cluster,
            0x1234u);
  // A low word far below the previous one wrapped past 0xFFFF; one a little below lies in a hole that
  // other files left, under the same high word.
  Entry before = Short("B       TXT", 0x20, 0x1FFF0, 10);
  Entry wrapped = Short(
      "\xE5"
      "W      TXT",
      0x20, 0x0010, 10);
  Entry hole = Short(
      "\xE5"
      "H      TXT",
      0x20, 0xFF00, 10);
  EXPECT_EQ(Parse({dot, Short("..         ", 0x10, 0, 0), before, wrapped}).back().cluster, 0x20010u);
  EXPECT_EQ(Parse({dot, Short("..         ", 0x10, 0, 0), before, hole}).back().cluster, 0x1FF00u);
  Entry low = Short("L       TXT", 0x20, 257, 10);
  Entry lower = Short(
      "\xE5"
      "4      JPG",
      0x20, 122, 10);
  EXPECT_EQ(
      Parse({Short(".          ", 0x10, 3, 0), Short("..         ", 0x10, 0, 0), low, lower}).back().cluster,
      122u);
  // FAT12/16 entries have no high word: offset 20 is other data there.
  EXPECT_EQ(Parse({live}, false).back().cluster, 0x1000u);
  // A third dot entry ends the directory.
  CFatEntryParser parser(true, 100, false);
  const auto bytes = Bytes({dot, dot, dot, live});
  EXPECT_EQ(parser.Parse(bytes, [](const FatDirectoryEntry&) { return true; }),
            CFatEntryParser::Result::kError);
}

// A boot sector of the given type built field by field.
std::array<std::uint8_t, 512> Boot(std::int32_t type, std::uint32_t total, std::uint32_t fat,
                                   std::uint8_t spc, std::uint32_t rootCluster = 2) {
  std::array<std::uint8_t, 512> s{};
  s[0] = 0xEB;  // the jump instruction: a sector starting with 0 is never looked at
  s[0x0D] = spc;
  s[0x0E] = type == 3 ? 32 : 1;
  s[0x10] = 2;
  if (type != 3) {
    s[0x11] = 0x00;
    s[0x12] = 0x02;  // 512 root entries
    std::memcpy(s.data() + 0x16, &fat, 2);
    std::memcpy(s.data() + 0x20, &total, 4);
    std::memcpy(s.data() + 0x36, type == 1 ? "FAT12   " : "FAT16   ", 8);
  } else {
    std::memcpy(s.data() + 0x24, &fat, 4);
    std::memcpy(s.data() + 0x2C, &rootCluster, 4);
    std::memcpy(s.data() + 0x20, &total, 4);
    std::memcpy(s.data() + 0x52, "FAT32   ", 8);
  }
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

TEST(FatCandidates, BootSectorsThatGiveNoVolume) {
  const auto fat16 = Boot(2, 200000, 200, 4);
  const auto c = CandidateFromBootSector(SectorView(fat16.data(), 512), 100, false, 1000000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->clusterBase, 100u + 1 + 400 + 32);
  EXPECT_EQ(c->flags, fat_evidence::kFat16Boot);

  struct Case {
    const char* what;
    std::array<std::uint8_t, 512> sector;
    std::uint64_t deviceSectors;
  };
  const Case cases[] = {
      {"a FAT16 whose cluster count works out to 70,000", Boot(2, 70000 + 1 + 2 * 280 + 32, 280, 1), 1000000},
      {"a FAT too small for its clusters", Boot(2, 200000, 100, 4), 1000000},
      {"a data area past the device's end", Boot(2, 200000, 200, 4), 300},
      {"a FAT32 root cluster below 2", Boot(3, 300000, 2400, 1, 1), 1000000},
      {"a FAT32 root cluster past the last", Boot(3, 300000, 2400, 1, 400000), 1000000},
  };
  for (const Case& k : cases)
    EXPECT_FALSE(CandidateFromBootSector(SectorView(k.sector.data(), 512), 100, false, k.deviceSectors))
        << k.what;
}

// Writes a directory sector at `lba`: "." and ".." when `dot` is set, then one subdirectory entry.
void PutDirectory(std::vector<std::uint8_t>& disk, std::uint64_t lba, std::uint32_t dot,
                  std::uint32_t child) {
  std::vector<Entry> entries;
  if (dot) {
    entries.push_back(Short(".          ", 0x10, dot, 0));
    entries.push_back(Short("..         ", 0x10, 0, 0));
  }
  entries.push_back(Short("SUB        ", 0x10, child, 0));
  const auto bytes = Bytes(entries);
  std::memcpy(disk.data() + lba * 512, bytes.data(), bytes.size());
}

TEST(FatCandidates, SubdirectoryHeadDerivesTheDataAreaItsClusterImplies) {
  // "." names cluster 1,000 at LBA 10,000: with 8 sectors per cluster cluster 2 lies at 2,016, where a
  // directory names cluster 1,000 in turn. The descent from there ends at the head itself.
  std::vector<std::uint8_t> disk(70000 * 512, 0);
  PutDirectory(disk, 2016, 0, 1000);
  PutDirectory(disk, 10000, 1000, 1000);  // names itself: the descent must not loop
  // FAT32 boot sector at sector 0: its backup would lie at -6 and is not tried.
  const auto boot = Boot(3, 70000, 560, 1);
  std::memcpy(disk.data(), boot.data(), 512);
  CMemoryDevice device(disk, 512);
  CFATSearchController controller;
  controller.Attach(&device);
  controller.Begin(false);
  FoundCounters counters;
  controller.ProcessBlock(device.Bytes().data(), 0, device.GetSectorCount(), &counters);
  ASSERT_EQ(controller.BootCandidates().Size(), 1u) << "no candidate from a backup before sector 0";
  EXPECT_EQ((*controller.BootCandidates().begin())->partitionStart, 0u);
  CandidateList candidates;
  controller.CollectCandidates(candidates, &device);
  bool derived = false;
  for (const auto& c : candidates) {
    if (c->clusterBase == 2016 && c->sectorsPerCluster == 8) {
      derived = true;
      const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(*c);
      EXPECT_EQ(fat.flags, fat_evidence::kFromDirectory);
      EXPECT_LT(fat.partitionStart, 2016u);
    }
    EXPECT_FALSE(c->clusterBase == 9002 || c->clusterBase == 8004 || c->clusterBase == 6008)
        << "no directory at the data areas of the other cluster sizes";
  }
  EXPECT_TRUE(derived);
}

}  // namespace
}  // namespace korvex
