// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/rs_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "state_test_support.h"

namespace korvex {
namespace {

using test::ErrorOf;
using test::FileBytes;
using test::ScratchFolder;
using test::WriteFileBytes;

// Two fixed section ids; the tests name sections only through these.
const StateGuid kFirst = MakeStateGuid(0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8});
const StateGuid kSecond = MakeStateGuid(0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1});

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  // The fixed seed makes the bytes, and so the file layout, the same on every run, which the byte
  // offsets in ChunkLayout rely on.
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Writes the given sections (guid, data) into a fresh state file with `description`.
void WriteState(const std::string& path,
                const std::vector<std::pair<StateGuid, std::vector<std::uint8_t>>>& sections,
                std::string_view description = "Recovery:test") {
  // Writes through OpenReplacement, so nothing appears at `path` until CommitFile; an ASSERT
  // failure returns from this helper only, and the calling test keeps running.
  CRSDataEx writer(CRSData::kWrite);
  ASSERT_TRUE(writer.OpenReplacement(path));
  writer.SetFormat(kStateFormat);
  writer.SetDescription(description);
  for (const auto& [guid, data] : sections) {
    writer.BeginSection(guid);
    writer.WriteBytes(data.data(), data.size());
    writer.EndSection();
  }
  writer.CommitFile();
}

// Reads the first n bytes of section `guid`; a file that fails to open is reported as
// kRSShortRead, so ErrorOf sees it like any other read failure.
std::vector<std::uint8_t> ReadSection(const std::string& path, const StateGuid& guid, std::size_t n) {
  CRSDataEx reader(CRSData::kRead);
  if (!reader.OpenFile(path, false))
    throw CRSException(kRSShortRead);
  reader.BeginSection(guid);
  std::vector<std::uint8_t> data(n);
  reader.ReadBytes(data.data(), n);
  return data;
}

TEST(RSData, SectionsRoundTripInAnyOrderAcrossTheBuffer) {
  ScratchFolder folder;
  const std::string path = folder / "ts1.rs";
  // More than the 512 KB write buffer, so the first section is flushed while it is written.
  std::vector<std::uint8_t> big = RandomBytes(700000);
  // Zeroing bytes 1000 to 300000 gives the section long zero stretches as well as random ones.
  std::fill(big.begin() + 1000, big.begin() + 300000, 0);
  const std::vector<std::uint8_t> small = {1, 2, 3};
  WriteState(path, {{kFirst, big}, {kSecond, small}});
  // kSecond is read before kFirst although it was written after it, because sections are found by
  // guid, not by position.
  EXPECT_EQ(ReadSection(path, kSecond, small.size()), small);
  EXPECT_EQ(ReadSection(path, kFirst, big.size()), big);

  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(path, false));
  EXPECT_TRUE(reader.IsValidFile());
  EXPECT_EQ(reader.GetFormat(), 2u);
  EXPECT_EQ(reader.GetDescription(), "Recovery:test");
  // An unknown guid fails, and afterwards no section is current, so GetSectionLength reports
  // kRSNoSection.
  EXPECT_EQ(ErrorOf([&] { reader.BeginSection(MakeStateGuid(9, 9, 9, {})); }), kRSSectionNotFound);
  EXPECT_EQ(ErrorOf([&] { reader.GetSectionLength(); }), kRSNoSection);
  // A reader opened in kRead mode rejects writes.
  EXPECT_EQ(ErrorOf([&] { reader.WriteBytes("x", 1); }), kRSWrongMode);
}

TEST(RSData, ChunkLayout) {
  ScratchFolder folder;
  const std::string zeros = folder / "zeros.rs";
  WriteState(zeros, {{kFirst, std::vector<std::uint8_t>(4096, 0)}});
  const auto z = FileBytes(zeros);
  // The first chunk header sits at byte 160, after the 124-byte file header and the 36-byte
  // section header; it is a little-endian 16-bit word.
  const std::uint16_t h = static_cast<std::uint16_t>(z[160] | z[161] << 8);
  EXPECT_TRUE(h & 0x8000);  // one compressed chunk
  // The low 12 bits hold the chunk's stored length minus one, so the file ends right after that
  // many bytes.
  EXPECT_EQ(z.size(), 162u + (h & 0xFFFu) + 1);

  const std::string random = folder / "random.rs";
  WriteState(random, {{kFirst, RandomBytes(5000)}});
  const auto r = FileBytes(random);
  // 5000 random bytes are split into chunks of 4096 and 904 bytes, each stored with a 2-byte
  // header.
  ASSERT_EQ(r.size(), 160u + 2 + 4096 + 2 + 904);  // two stored chunks
  // A stored chunk has the top bit clear; its 4096 bytes are written as 4095, which is 0x0FFF.
  EXPECT_EQ(r[160] | r[161] << 8, 0x0FFF);
  // Likewise, 904 bytes are written as 903, which is 0x0387.
  EXPECT_EQ(r[160 + 2 + 4096] | r[160 + 2 + 4096 + 1] << 8, 0x0387);
  // The section header's length counts the chunks with their headers.
  EXPECT_EQ(r[156] | r[157] << 8 | r[158] << 16, 2 + 4096 + 2 + 904);
}

TEST(RSData, DescriptionIsCutTo100Bytes) {
  ScratchFolder folder;
  const std::string path = folder / "ts1.rs";
  // The file has no sections, only a 150-byte description.
  WriteState(path, {}, std::string(150, 'd'));
  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(path, false));
  EXPECT_EQ(reader.GetDescription(), std::string(100, 'd'));
}

// Each corruption of a good file and the error reading it gives.
TEST(RSData, CorruptFilesFailWithTheirError) {
  ScratchFolder folder;
  const std::string good = folder / "good.rs";
  std::vector<std::uint8_t> data(6000, 0);
  // Every seventh byte is non-zero, so the data is mostly zeros.
  for (std::size_t i = 0; i < data.size(); i += 7)
    data[i] = static_cast<std::uint8_t>(i);
  // kSecond, with one byte, comes first, so kFirst's header follows it and the offsets below are
  // fixed.
  WriteState(good, {{kSecond, {9}}, {kFirst, data}});
  const auto bytes = FileBytes(good);
  const std::size_t second = 124;                 // the first section header (kSecond, 3 bytes)
  // Skips kSecond's 36-byte header, its 2-byte chunk header and its single byte.
  const std::size_t first = second + 36 + 2 + 1;  // the header of kFirst
  const std::size_t chunk = first + 36;           // its first chunk

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint32_t error;
  };
  // The section length is a 4-byte field at header offset 32; setting its second byte to 0x40
  // makes it at least 16384, past the file's end. 0x8FFF sets the compressed bit with a length of
  // 4096, more than is left. Byte 16 holds the format and byte 20 the description length, and 101
  // exceeds the 100-byte limit. Cutting the file at `first` removes kFirst's header entirely, so
  // the section is not found rather than short.
  const std::vector<Case> cases = {
      {"truncated data", [&](auto& b) { b.resize(b.size() - 10); }, kRSShortRead},
      {"truncated header", [&](auto& b) { b.resize(first + 20); }, kRSShortRead},
      {"no section", [&](auto& b) { b.resize(first); }, kRSSectionNotFound},
      {"wrong section magic", [&](auto& b) { b[second] ^= 1; }, kRSShortRead},
      {"length past the end", [&](auto& b) { b[second + 33] = 0x40; }, kRSShortRead},
      {"wrapped length", [&](auto& b) { std::memset(&b[second + 32], 0xFF, 4); }, kRSShortRead},
      {"chunk does not inflate", [&](auto& b) { b[chunk + 6] ^= 0xFF; }, kRSShortRead},
      {"chunk runs past the data",
       [&](auto& b) {
         b[chunk] = 0xFF;
         b[chunk + 1] = 0x8F;
       },
       kRSShortRead},
      {"chunk reserved bits", [&](auto& b) { b[chunk + 1] |= 0x10; }, kRSShortRead},
      {"format 3", [&](auto& b) { b[16] = 3; }, kRSBadHeader},
      {"file magic", [&](auto& b) { b[0] ^= 1; }, kRSBadHeader},
      {"description of 101 bytes", [&](auto& b) { b[20] = 101; }, kRSBadHeader},
  };
  EXPECT_EQ(ReadSection(good, kFirst, data.size()), data);
  for (const Case& c : cases) {
    auto damaged = bytes;
    c.damage(damaged);
    const std::string path = folder / "bad.rs";
    WriteFileBytes(path, damaged);
    const std::uint32_t error = ErrorOf([&] {
      CRSDataEx reader(CRSData::kRead);
      // Opening succeeds for every damaged file; the errors come from the calls that follow, and
      // ErrorOf returns the first one thrown.
      ASSERT_TRUE(reader.OpenFile(path, false));
      reader.GetFormat();
      reader.GetDescription();
      reader.BeginSection(kFirst);
      std::vector<std::uint8_t> out(data.size());
      reader.ReadBytes(out.data(), out.size());
    });
    EXPECT_EQ(error, c.error) << c.name;
  }
  // Reading past a section's data is a short read, not bytes of the next section.
  EXPECT_EQ(ErrorOf([&] { ReadSection(good, kSecond, 2); }), kRSShortRead);
}

// LastError keeps a failure after its exception has been caught, until OpenFile starts on a file
// again; the reader stays usable.
TEST(RSData, ErrorIsClearedByTheNextFile) {
  ScratchFolder folder;
  const std::string good = folder / "good.rs";
  WriteState(good, {{kFirst, {1, 2}}});
  CRSDataEx reader(CRSData::kRead);
  ASSERT_TRUE(reader.OpenFile(good, false));
  EXPECT_EQ(ErrorOf([&] { reader.BeginSection(kSecond); }), kRSSectionNotFound);
  EXPECT_EQ(reader.LastError(), kRSSectionNotFound);
  ASSERT_TRUE(reader.OpenFile(good, false));
  EXPECT_EQ(reader.LastError(), 0u);
  reader.BeginSection(kFirst);
  std::uint8_t two[2];
  reader.ReadBytes(two, 2);
  EXPECT_EQ(two[1], 2);
}

// Destroying the writer before CommitFile must leave the old bytes at `path`.
TEST(RSData, UncommittedReplacementLeavesTheTargetAlone) {
  ScratchFolder folder;
  const std::string path = folder / "ts1.rs";
  WriteState(path, {{kFirst, {1, 2, 3}}});
  const auto before = FileBytes(path);
  {
    CRSDataEx writer(CRSData::kWrite);
    ASSERT_TRUE(writer.OpenReplacement(path));
    writer.SetFormat(kStateFormat);
    writer.BeginSection(kSecond);
    writer.WriteBytes("abc", 3);
    // Destroyed without CommitFile: an abandoned save.
  }
  EXPECT_EQ(FileBytes(path), before);
  // Only ts1.rs remains, so the abandoned replacement left no file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

}  // namespace
}  // namespace korvex
