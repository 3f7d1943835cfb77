// SPDX-License-Identifier: GPL-3.0-or-later
// Carved photos with other data written into their middle (real photos ImageMagick made, split at a
// cluster boundary on a device of noise): the carving puts each together again from its two pieces,
// byte for byte, and says it was joined; a photo whose second piece is gone stays damaged.
#include "carving/jpeg_gap_carver.h"

#include <gtest/gtest.h>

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
  const Bytes photo = test::ReadFixture("card/truth/IMG_0001.JPG");
  const Bytes other = test::ReadFixture("card/truth/IMG_0004.JPG");
  struct Case {
    const char* what;
    std::size_t split;  // bytes of the first piece, a whole number of 4 KiB clusters
    Bytes gap;
  };
  const Case cases[] = {
      {"noise between the pieces", 4096, test::Noise(12288, 7)},
      {"another photo's start between the pieces", 8192, Slice(other, 0, 4096)},
      {"another photo's coded data between the pieces", 4096, Slice(other, 4096, 8192)},
      {"a long gap of zeros", 8192, Bytes(65536, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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

TEST(JpegGapCarver, APhotoWithoutItsSecondPieceIsNotIntact) {
  // The start of one photo, noise, then another photo whole: the first photo's end marker is the other
  // one's, and no second piece of it exists.
  const Bytes photo = test::ReadFixture("card/truth/IMG_0001.JPG");
  const Bytes other = test::ReadFixture("card/truth/IMG_0004.JPG");
  test::Medium medium(512, 5);
  const std::uint64_t start = medium.Put(Slice(photo, 0, 8192), 8);
  medium.Put(test::Noise(32768, 9), 0);
  const std::uint64_t second = medium.Put(other, 0);
  medium.Scan();
  const CRawFileInfo* find = medium.Find(start);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->condition.condition, FileCondition::kDamaged);
  EXPECT_EQ(find->firstPieceBytes, 0u);
  // The other photo is still found whole.
  const CRawFileInfo* whole = medium.Find(second);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(Recovered(medium, *whole) == other);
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
