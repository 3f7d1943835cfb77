// SPDX-License-Identifier: GPL-3.0-or-later
// The partial checks over real photos (ImageMagick made them): every start of a good file looks right,
// a start with a foreign cluster spliced in does not, once the decoder has read past it.
#include "carving/partial_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sample {
  const char* path;
  const char* type;
};

constexpr Sample kSamples[] = {
    {"card/truth/IMG_0001.JPG", "JPG"},  {"card/truth/IMG_0004.JPG", "JPG"},
    {"pictures/progressive.jpg", "JPG"}, {"card/truth/SCREEN01.PNG", "PNG"},
    {"pictures/plain.png", "PNG"},
};

TEST(PartialChecks, EveryStartOfAGoodFileLooksRight) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.path);
    const Bytes file = test::ReadFixture(s.path);
    ASSERT_TRUE(HasPartialCheck(s.type));
    for (std::size_t length = 1; length <= file.size(); length += length < 64 ? 7 : 509) {
      SCOPED_TRACE(length);
      EXPECT_TRUE(PartialLooksRight(s.type, ByteSpan(file.data(), length)));
    }
    EXPECT_TRUE(PartialLooksRight(s.type, file));
  }
}

TEST(PartialChecks, AForeignClusterShowsOnceReadPast) {
  // A cluster of 512 bytes from the start of another picture of the same format, as a card holds the
  // next file's first cluster between two pieces of a fragmented one.
  struct Case {
    const char* path;
    const char* foreign;
    const char* type;
  };
  const Case cases[] = {
      {"card/truth/IMG_0001.JPG", "card/truth/IMG_0004.JPG", "JPG"},
      {"card/truth/IMG_0004.JPG", "card/truth/IMG_0006.JPG", "JPG"},
      {"card/truth/SCREEN01.PNG", "pictures/plain.png", "PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Bytes file = test::ReadFixture(c.path);
    const Bytes foreign = test::ReadFixture(c.foreign);
    ASSERT_GT(file.size(), 8192u);
    Bytes spliced(file.begin(), file.begin() + 4096);
    spliced.insert(spliced.end(), foreign.begin(), foreign.begin() + 512);
    spliced.insert(spliced.end(), file.begin() + 4096, file.begin() + 8192);
    EXPECT_FALSE(PartialLooksRight(c.type, spliced));
    // Without the foreign cluster the same length is right.
    EXPECT_TRUE(PartialLooksRight(c.type, ByteSpan(file.data(), spliced.size())));
  }
}

TEST(PartialChecks, OtherFormatsAreNotJudged) {
  EXPECT_FALSE(HasPartialCheck("BIN"));
  const Bytes noise(600, 0x5A);
  EXPECT_TRUE(PartialLooksRight("BIN", noise));
  EXPECT_FALSE(PartialLooksRight("JPG", noise));
  EXPECT_FALSE(PartialLooksRight("PNG", noise));
}

}  // namespace
}  // namespace korvex
