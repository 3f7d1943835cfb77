// SPDX-License-Identifier: GPL-3.0-or-later
// Carved photos with other data written into their middle (real photos ImageMagick made, split at a
// cluster boundary on a device of noise, and the raw image of split photos): the carving puts each
// together again from its two pieces, byte for byte, and says it was joined; a photo whose second
// piece is gone, or is another photo's, stays damaged, and a copy of a listed file is left alone.
#include "carving/jpeg_gap_carver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "carving/scan_medium.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

using test::Bytes;

Bytes Slice(const Bytes& b, std::size_t from, std::size_t length) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// What a recovery of `info` writes: one piece, or the two it was put together from.
Bytes Recovered(test::Medium& medium, const CRawFileInfo& info) {
  const Bytes& raw = medium.Raw();
  if (info.firstPieceBytes == 0)
    return Slice(raw, info.startSector * 512,
                 std::min<std::size_t>(info.size, raw.size() - info.startSector * 512));
  Bytes out = Slice(raw, info.startSector * 512, info.firstPieceBytes);
  const Bytes rest = Slice(raw, info.secondPieceSector * 512, info.size - info.firstPieceBytes);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(JpegGapCarver, PhotosSplitAroundOtherDataComeBackWhole) {
  const Bytes other = test::ReadFixture("card/truth/IMG_0004.JPG");
  struct Case {
    const char* what;
    const char* photo;
    std::size_t split;  // bytes of the first piece, a whole number of 4 KiB clusters
    Bytes gap;
  };
  const std::string text = test::FixturePayload(60 * 4096, 't');
  const Case cases[] = {
      {"noise between the pieces", "card/truth/IMG_0001.JPG", 4096, test::Noise(12288, 7)},
      {"another photo's start between the pieces", "card/truth/IMG_0001.JPG", 8192, Slice(other, 0, 4096)},
      {"another photo's coded data between the pieces", "card/truth/IMG_0001.JPG", 4096,
       Slice(other, 4096, 8192)},
      {"a long gap of zeros", "card/truth/IMG_0001.JPG", 8192, Bytes(65536, 0)},
      {"erased flash between the pieces", "card/truth/IMG_0001.JPG", 4096, Bytes(16384, 0xFF)},
      // A repeating text walks as coded data for thousands of bytes, or to the picture's last MCU.
      {"a long repeating text between the pieces", "fragments/split_truth/S12.JPG", 49152,
       Bytes(text.begin(), text.end())},
      // The first piece's last byte is an FF whose zero byte begins the second piece: the walk of the
      // first piece faults a byte before the first piece ends.
      {"a first piece ending on half of an FF 00 pair", "fragments/card_truth/IMG_0002.JPG", 8192,
       test::Noise(4096, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes photo = test::ReadFixture(c.photo);
    test::Medium medium(512, 3);
    const std::uint64_t start = medium.Put(Slice(photo, 0, c.split), 8);
    medium.Put(c.gap, 0);
    medium.Put(Slice(photo, c.split, photo.size() - c.split), 0);
    medium.Scan();
    const CRawFileInfo* find = medium.Find(start);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->firstPieceBytes, c.split);
    EXPECT_EQ(find->secondPieceSector, start + (c.split + c.gap.size()) / 512);
    EXPECT_TRUE(Recovered(medium, *find) == photo);
    // A join that decodes is likely, not proven: wrong joins decode now and then too.
    EXPECT_EQ(find->condition.condition, FileCondition::kUnchecked);
    EXPECT_EQ(find->condition.problems, std::vector<std::string>{"fragmented: joined from two pieces"});
  }
}

// The raw image of twelve photos each split around other data (make_fragment_images.sh): each is put
// together from its two pieces byte for byte.
TEST(JpegGapCarver, EveryPhotoOfTheSplitImageIsFoundInItsPieces) {
  const Bytes image = test::ReadFixture("fragments/split.img");
  CMemoryDevice device(image, 512);
  const struct {
    const char* photo;
    const char* what;
  } cases[] = {
      {"S01.JPG", "noise"},
      {"S02.JPG", "64 KiB of zeros, a photo with 4:4:4 sampling"},
      {"S03.JPG", "noise, restart markers every MCU row"},
      {"S04.JPG", "another photo whole"},
      {"S05.JPG", "another photo's coded data with the same tables"},
      {"S06.JPG", "text, a grey photo"},
      {"S07.JPG", "another photo's coded data, restart markers every 4 MCUs"},
      {"S08.JPG", "erased flash, the first piece one cluster"},
      {"S09.JPG", "three sectors of noise, split inside a cluster"},
      {"S10.JPG", "256 KiB of noise"},
      {"S11.JPG", "another photo's start, restart markers every 2 MCU rows"},
      {"S12.JPG", "another photo's coded data, the first piece 48 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + ": " + c.what);
    const Bytes photo = test::ReadFixture(std::string("fragments/split_truth/") + c.photo);
    // Where the photo's first cluster lies (every first piece holds one whole).
    std::uint64_t start = 0;
    while (start * 512 + 4096 <= image.size() &&
           !std::equal(photo.begin(), photo.begin() + 4096,
                       image.begin() + static_cast<std::ptrdiff_t>(start * 512)))
      ++start;
    ASSERT_LE(start * 512 + 4096, image.size());
    // Time enough for a build with sanitizers: the search, not its pace, is what is tested here.
    const std::optional<TwoPieces> pieces =
        FindJpegPieces(device, start, 512, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                       std::chrono::seconds(30));
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size, photo.size());
    ASSERT_LT(pieces->firstBytes, photo.size());
    Bytes joined = Slice(image, start * 512, pieces->firstBytes);
    const Bytes rest = Slice(image, pieces->secondSector * 512, photo.size() - pieces->firstBytes);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_TRUE(joined == photo);
  }
}

// The searches of one scan share their reads: the pictures of the split image lie close together, so
// that each one's window covers the next ones', and a search of its own for each read the image eight
// times over after the pass. Joined all twelve, reading no sector twice; and within a budget smaller
// than the image, they read no more than it allows (the pictures past it are left as they are).
TEST(JpegGapCarver, TheSearchesOfAScanReadEachSectorOnceAndWithinTheirBudget) {
  const Bytes image = test::ReadFixture("fragments/split.img");
  CMemoryDevice scanned(image, 512);
  RawFileList list;
  test::ScanRaw(scanned, image, 512, list);

  RawFileList budgeted = list;
  CMemoryDevice device(image, 512);
  EXPECT_EQ(JoinSplitPictures(list, device, {}, nullptr, std::chrono::seconds(30)), 12u);
  EXPECT_LE(device.BytesRead(), image.size());

  constexpr std::uint64_t kBudget = 512 << 10;
  ASSERT_LT(kBudget, image.size());
  CMemoryDevice small(image, 512);
  EXPECT_LT(JoinSplitPictures(budgeted, small, {}, nullptr, std::chrono::seconds(30), kBudget), 12u);
  EXPECT_LE(small.BytesRead(), kBudget);
}

// A find where a file system lists a file is a copy of it: the file system gives its layout, and no
// join is searched for.
TEST(JpegGapCarver, ACopyOfAListedFileIsNotJoined) {
  const Bytes photo = test::ReadFixture("card/truth/IMG_0001.JPG");
  test::Medium medium(512, 3);
  const std::uint64_t start = medium.Put(Slice(photo, 0, 4096), 8);
  medium.Put(test::Noise(12288, 7), 0);
  medium.Put(Slice(photo, 4096, photo.size() - 4096), 0);
  medium.Scan(8, {start});
  const CRawFileInfo* find = medium.Find(start);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->firstPieceBytes, 0u);
  EXPECT_EQ(find->condition.condition, FileCondition::kDamaged);
}

// The start of one photo, noise, then another photo whole: the first photo's end marker is the other
// one's, and no second piece of it exists. Where the two have the same size and tables, the other's
// coded data walks on from the first one's start, but its MCUs and its picture do not fit. No join is
// made, and the other photo is still found whole.
TEST(JpegGapCarver, APhotoWithoutItsSecondPieceIsNotIntact) {
  const struct {
    const char* what;
    const char* photo;
    const char* other;
    std::size_t split;
    std::size_t noise;
  } cases[] = {
      {"photos of other sizes", "card/truth/IMG_0001.JPG", "card/truth/IMG_0004.JPG", 8192, 32768},
      {"one cluster of a look-alike", "fragments/split_truth/S01.JPG", "fragments/split_truth/S05.JPG", 4096,
       8192},
      {"two clusters of a look-alike", "fragments/split_truth/S01.JPG", "fragments/split_truth/S05.JPG", 8192,
       8192},
      {"five clusters of a look-alike", "fragments/split_truth/S01.JPG", "fragments/split_truth/S05.JPG",
       20480, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes photo = test::ReadFixture(c.photo);
    const Bytes other = test::ReadFixture(c.other);
    test::Medium medium(512, 5);
    const std::uint64_t start = medium.Put(Slice(photo, 0, c.split), 8);
    medium.Put(test::Noise(c.noise, 9), 0);
    const std::uint64_t second = medium.Put(other, 0);
    medium.Scan();
    const CRawFileInfo* find = medium.Find(start);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->condition.condition, FileCondition::kDamaged);
    EXPECT_EQ(find->firstPieceBytes, 0u);
    const CRawFileInfo* whole = medium.Find(second);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->condition.condition, FileCondition::kIntact);
    EXPECT_TRUE(Recovered(medium, *whole) == other);
  }
}

TEST(JpegGapCarver, ReadsNoFurtherThanTheDevice) {
  // A picture's start in the last sectors: the search stays inside the device and finds nothing.
  const Bytes photo = test::ReadFixture("card/truth/IMG_0001.JPG");
  CMemoryDevice device(Slice(photo, 0, 2048), 512);
  EXPECT_FALSE(FindJpegPieces(device, 0, 512, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_FALSE(FindJpegPieces(device, 4, 512, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_FALSE(FindJpegPieces(device, 0, 0, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
}

}  // namespace
}  // namespace korvex
