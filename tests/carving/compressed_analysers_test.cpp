// SPDX-License-Identifier: GPL-3.0-or-later
// The compressed, database and text analysers on an in-memory device: samples made by 7z, xz, bzip2,
// gzip, tar, sqlite3 and Python are placed at sector offsets between noise and must be found by the RAW
// search with their exact size and type; cut and damaged copies, hand-made sectors and text tables test
// the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carving/analyser_registry.h"
#include "carving/analysers/compressed_analysers.h"
#include "carving/analysers/text_analyser.h"
#include "carving/raw_search_controller.h"
#include "carving/scan_medium.h"
#include "storage/memory_device.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace ct = compressed_type;
namespace tt = text_type;
using test::Bytes;
using test::Medium;
using test::SampleCase;

Bytes Sample(const std::string& name) {
  return test::ReadFixture("formats/" + name);
}

const SampleCase kSamples[] = {
    {"lzma2.7z", ct::k7z},  // an encoded header
    {"store.7z", ct::k7z},  // a plain header after stored texts
    {"bzip2.7z", ct::k7z},
    {"ppmd.7z", ct::k7z},
    {"single.xz", ct::kXz},       // no sizes in the block header: the footer is searched for
    {"blocks.xz", ct::kXz},       // several blocks with their sizes (multi-threaded xz)
    {"sha256.xz", ct::kXz},       // a 32-byte check per block
    {"nocheck.xz", ct::kXz},      // no check
    {"two_streams.xz", ct::kXz},  // one stream after the other
    {"bundle.tar.xz", ct::kXz},
    {"noise.bz2", ct::kBz2},  // several 900k blocks
    {"readme.bz2", ct::kBz2},
    {"two_streams.bz2", ct::kBz2},
    {"empty.bz2", ct::kBz2},  // the end-of-stream marker only
    {"noise.gz", ct::kGz},
    {"named.gz", ct::kGz},  // the original name in the header
    {"bundle.tar.gz", ct::kGz},
    {"python.gz", ct::kGz},  // OS 255 and a time stamp
    {"two_members.gz", ct::kGz},
    {"default.sqlite", ct::kSqlite},
    {"small_pages.sqlite", ct::kSqlite},
    {"large_pages.sqlite", ct::kSqlite},
    {"wal.sqlite", ct::kSqlite},
};

const SampleCase kTexts[] = {
    {"README", tt::kTxt},  {"notes.txt", tt::kTxt},   {"data.csv", tt::kCsv}, {"data.json", tt::kJson},
    {"doc.xml", tt::kXml}, {"picture.svg", tt::kSvg}, {"bare.svg", tt::kSvg},
};

// A text with zeros after it up to its sector's end, as a file system leaves the slack.
Bytes ZeroSlack(Bytes text, std::uint32_t sectorSize) {
  text.resize((text.size() + sectorSize - 1) / sectorSize * sectorSize, 0);
  return text;
}

TEST(FormatSamples, EachIsFoundAtItsSectorWithItsExactSizeAndType) {
  for (std::uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    Medium medium(sectorSize);
    std::vector<std::pair<SampleCase, std::uint64_t>> placed;
    for (const SampleCase& c : kSamples)
      placed.emplace_back(c, medium.Put(Sample(c.name)));
    for (const SampleCase& c : kTexts)
      placed.emplace_back(c, medium.Put(ZeroSlack(Sample(c.name), sectorSize)));
    medium.Scan();
    for (const auto& [c, start] : placed) {
      SCOPED_TRACE(c.name);
      const CRawFileInfo* find = medium.Find(start);
      ASSERT_NE(find, nullptr);
      EXPECT_EQ(find->type, c.type);
      EXPECT_EQ(medium.Recovered(*find), Sample(c.name)) << "size " << find->size;
    }
  }
}

TEST(FormatSamples, NoTextIsFoundInsideAnotherFindOrInPiecesOfItself) {
  // The stored 7z holds its texts uncompressed, so that sectors inside it start with text; the README
  // spans several sectors.
  Medium medium(512);
  const std::uint64_t archive = medium.Put(Sample("store.7z"));
  const Bytes readme = ZeroSlack(Sample("README"), 512);
  const std::uint64_t text = medium.Put(readme);
  medium.Scan();
  ASSERT_NE(medium.Find(archive), nullptr);
  ASSERT_NE(medium.Find(text), nullptr);
  const std::uint64_t archiveEnd = archive + (Sample("store.7z").size() + 511) / 512;
  for (std::uint64_t s = archive + 1; s < archiveEnd; ++s)
    EXPECT_EQ(medium.Find(s), nullptr) << "sector " << s << " inside the archive";
  for (std::uint64_t s = text + 1; s < text + readme.size() / 512; ++s)
    EXPECT_EQ(medium.Find(s), nullptr) << "sector " << s << " of the README";
}

TEST(FormatSamples, FilesCutShortAtTheDevicesEndGiveNoFindOrABoundedOne) {
  for (const SampleCase& c : kSamples) {
    const Bytes sample = Sample(c.name);
    for (std::size_t eighth = 1; eighth < 8; ++eighth) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(eighth) + "/8");
      Medium medium(512);
      const std::size_t cut = sample.size() * eighth / 8;
      // A copy cut where only zeros were left to come is no cut copy (the empty BZip2 stream's CRC).
      if (std::all_of(sample.begin() + static_cast<std::ptrdiff_t>(cut), sample.end(),
                      [](std::uint8_t b) { return b == 0; }))
        continue;
      const std::uint64_t start =
          medium.PutAtEnd(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut)));
      medium.Scan(0);
      if (const CRawFileInfo* find = medium.Find(start)) {
        EXPECT_LE(find->size, cut) << "no further than the bytes that are there";
      }
    }
  }
}

TEST(FormatSamples, ADamagedEndGivesNoFind) {
  // Each byte is one that a check covers: the gzip trailer's CRC-32, the XZ footer's CRC-32 (found
  // both by the search and after stepping over blocks), the 7z next header, the BZip2 stream CRC and
  // SQLite's version stamp that makes the page count current.
  struct Damage {
    const char* name;
    std::size_t fromEnd;  // the byte flipped, counted from the end (or, for SQLite, its offset)
  };
  const Damage kDamages[] = {
      {"noise.gz", 8}, {"single.xz", 9},  {"blocks.xz", 9},
      {"lzma2.7z", 1}, {"readme.bz2", 3}, {"store.7z", 2},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes sample = Sample(d.name);
    sample[sample.size() - d.fromEnd] ^= 0x01;
    Medium medium(512);
    const std::uint64_t start = medium.Put(sample);
    medium.Scan();
    EXPECT_EQ(medium.Find(start), nullptr);
  }
  Bytes db = Sample("default.sqlite");
  db[95] ^= 0x01;  // version-valid-for no longer equals the change counter
  Medium medium(512);
  const std::uint64_t start = medium.Put(db);
  medium.Scan();
  EXPECT_EQ(medium.Find(start), nullptr);
}

// ---- Text ------------------------------------------------------------------------------------------

TEST(TextLength, EndsBeforeTheFirstByteThatCannotBeText) {
  const std::string chunk(63, 'a');
  struct Case {
    std::string bytes;
    std::size_t length;
  };
  const Case kCases[] = {
      {"plain ascii\n", 12},
      {std::string("ab\0cd", 5), 2},
      {"tab\tand\r\nfeed\fesc\x1b[0m", 21},
      {"del\x7f", 3},
      {"euro \xE2\x82\xAC", 8},
      {"cut \xE2\x82", 4},               // a character cut by the end
      {"overlong \xC0\x80", 9},          // C0 never starts a character
      {"overlong \xE0\x80\x80", 9},      // E0 needs A0..BF next
      {"surrogate \xED\xA0\x80", 10},    // ED needs 80..9F next
      {"past max \xF4\x90\x80\x80", 9},  // beyond U+10FFFF
      {"emoji \xF0\x9F\x99\x82!", 11},
      {"lone \x80", 5},  // a continuation byte without its lead
      {"F5 \xF5\x80\x80\x80", 3},
      {chunk + "\xE6\x97\xA5" + std::string(1, '\0'), 66},  // a character across the walk's chunks
      {chunk + "\xE6\x97" + std::string(1, '\0'), 63},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(TextLength(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.length);
  }
}

TEST(ClassifyText, TypesByALightLookAtTheStart) {
  struct Case {
    const char* text;
    std::uint32_t type;
  };
  const Case kCases[] = {
      {"<?xml version=\"1.0\"?>\n<catalogue/>\n", tt::kXml},
      {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", tt::kSvg},
      {"\xEF\xBB\xBF<svg width=\"1\"/>", tt::kSvg},  // after a byte-order mark
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\">", tt::kSvg},
      {"<html><body>hi</body></html>", tt::kTxt},
      {"{\n  \"a\": 1\n}\n", tt::kJson},
      {"  [1, 2, 3]", tt::kJson},
      {"[{\"a\": null}]", tt::kJson},
      {"[true, false]", tt::kJson},
      {"[network]\nname=eth0\n", tt::kTxt},  // an INI section
      {"{ not json", tt::kTxt},
      {"a,b,c\n1,2,3\n4,5,6\n", tt::kCsv},
      {"a;b\n1;2\n", tt::kCsv},
      {"name,note\nx,\"with, comma\"\ny,plain\n", tt::kCsv},  // a comma inside quotes
      {"a,b,c\n1,2\n", tt::kTxt},                             // counts differ
      {"Hello, world.\nNo table here\n", tt::kTxt},
      {"one line, not closed", tt::kTxt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClassifyText(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text)), c.type);
  }
}

TEST(TextAnalyser, ShortTextsInASectorAreTakenOnlyWhenTheyEndLikeAFile) {
  struct Case {
    std::string head;  // the sector's first bytes; zeros after them
    std::size_t size;  // of the find, 0 for none
    const char* why;
  };
  const Case kCases[] = {
      {"a short note, ended.\n", 21, "16 bytes or more, then zeros"},
      {"tiny note\n", 0, "below the minimum"},
      {"a short note, ended.\n" + std::string(1, '\0') + "\x01\x02", 0, "a NUL, then no zeros"},
      {std::string(80, 'x') + std::string(1, '\0') + "\x05", 80, "long enough, ended by a NUL"},
      {std::string(80, 'x') + "\x01", 0, "ended by a control byte"},
      {std::string(300, 'x') + "\x01", 300, "long enough for any end"},
      {"FOO     TXT " + std::string(1, '\0') + "\x18\x20\x21", 0, "a directory entry's name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Bytes sector(512, 0);
    std::memcpy(sector.data(), c.head.data(), c.head.size());
    FileTXTAnalyser analyser;
    CRawFileInfo info;
    const bool accepted = analyser.CheckSignature(sector.data(), info) != 0;
    EXPECT_EQ(accepted, c.size != 0);
    if (accepted) {
      EXPECT_EQ(info.size, c.size);
    }
  }
}

// Accepts sectors that start with "KORVEX": a format whose files are text at their start.
class WordAnalyser : public IRawFileAnalyser {
 public:
  WordAnalyser() : IRawFileAnalyser(44) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override {
    if (std::memcmp(sector, "KORVEX", 6) != 0)
      return 0;
    info.type = 44;
    info.size = 1024;
    return 1;
  }
  const char* GetTypeName() const override { return "PDF"; }
};

TEST(TextAnalyser, IsAskedAfterEveryOtherAnalyserWhateverTheRegistryOrder) {
  std::vector<std::unique_ptr<IRawFileAnalyser>> list;
  list.emplace_back(new FileTXTAnalyser);
  list.emplace_back(new WordAnalyser);
  AnalyserRegistry registry(std::move(list));
  const auto& candidates = registry.CandidatesFor('K');
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_STREQ(candidates.back()->GetTypeName(), "TXT");
  // A text sector that the other format accepts is its find; the next text sector, inside that find's
  // extent, gives none; a text after it is the text analyser's.
  std::string text(1024, 'k');
  std::memcpy(text.data(), "KORVEX", 6);
  Bytes bytes(text.begin(), text.end());
  const std::string plain = "A plain note after the other file, long enough to be taken.\n";
  bytes.insert(bytes.end(), plain.begin(), plain.end());
  bytes.resize(2048, 0);
  CMemoryDevice device(bytes, 512);
  CRAWSearchController controller(&registry);
  RawFileList found;
  controller.Attach(&device);
  controller.SetRawFileList(&found);
  controller.ProcessBlock(bytes.data(), 0, 4, nullptr);
  ASSERT_EQ(found.Size(), 2u);
  EXPECT_EQ(found.InOrder()[0].type, 44u);
  EXPECT_EQ(found.InOrder()[1].startSector, 2u);
  EXPECT_EQ(found.InOrder()[1].type, tt::kTxt);
  EXPECT_EQ(found.InOrder()[1].size, plain.size());
}

}  // namespace
}  // namespace korvex
