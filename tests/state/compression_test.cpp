// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvex {
namespace {

// Seeds a Mersenne Twister with `seed`, so the same seed gives the same bytes on every run. Each
// byte keeps only the low 8 bits of one 32-bit draw, because the cast truncates.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(random());
  return bytes;
}

// One compressor and one decompressor serve all three pieces in turn. Any state a piece leaves in
// either codec would therefore spoil the next piece's result.
TEST(Compression, PiecesRoundTripThroughOneCodecPair) {
  CZlibCompressor compressor;
  czlibdecompressor decompressor;
  // Index i % 23 runs over the 23 visible characters of the phrase and never reaches the literal's
  // terminating null.
  std::vector<std::uint8_t> text(kPieceSize);
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<std::uint8_t>("state files keep scans "[i % 23]);
  // Zeros, text and a short piece in turn: the same codecs are reset between pieces.
  for (const auto& piece :
       {std::vector<std::uint8_t>(kPieceSize, 0), text, std::vector<std::uint8_t>(100, 'x')}) {
    // The buffer is sized kCompressCapacity rather than the piece size, since a piece that does
    // not shrink still has to fit.
    std::uint8_t packed[kCompressCapacity];
    const std::size_t n = CompressPiece(compressor, piece.data(), piece.size(), packed);
    // All three pieces are highly repetitive, so each must come out smaller. ASSERT ends the test
    // here rather than expanding a result already known to be wrong.
    ASSERT_LT(n, piece.size());
    // Only the full-size all-zero piece gets the tighter bound. The text piece starts with 's' and
    // the short piece with 'x', so checking the first byte picks it out.
    if (piece.size() == kPieceSize && piece[0] == 0) {
      EXPECT_LT(n, 64u);  // a few dozen bytes
    }
    std::uint8_t out[kPieceSize];
    // ExpandChunk returns a signed count, or -1 on failure, so the expected size is cast to
    // std::ptrdiff_t before comparing.
    ASSERT_EQ(ExpandChunk(decompressor, packed, n, out), static_cast<std::ptrdiff_t>(piece.size()));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), out));
  }
}

// Random bytes give the compressor nothing to exploit, so the result is expected to be at least as
// long as the input.
TEST(Compression, RandomPieceDoesNotShrink) {
  CZlibCompressor compressor;
  const auto piece = RandomBytes(kPieceSize, 1);
  std::uint8_t packed[kCompressCapacity];
  EXPECT_GE(CompressPiece(compressor, piece.data(), piece.size(), packed), piece.size());
}

TEST(Compression, OnlyACompleteStreamExpands) {
  CZlibCompressor compressor;
  czlibdecompressor decompressor;
  std::vector<std::uint8_t> piece(kPieceSize, 'a');
  std::uint8_t packed[kCompressCapacity + 1];
  const std::size_t n = CompressPiece(compressor, piece.data(), piece.size(), packed);
  std::uint8_t out[kPieceSize];
  const auto garbage = RandomBytes(100, 2);
  // Cut short, with trailing bytes, with a flipped byte, and bytes that are no zlib stream at all.
  std::vector<std::uint8_t> flipped(packed, packed + n);
  // Flips four bits of the byte in the middle of the stream, leaving its length unchanged.
  flipped[n / 2] ^= 0x55;
  std::vector<std::uint8_t> trailing(packed, packed + n);
  trailing.push_back(0);
  // n - 3 drops the last three bytes, which cuts into the 4-byte Adler-32 trailer that ends a zlib
  // stream.
  EXPECT_EQ(ExpandChunk(decompressor, packed, n - 3, out), -1);
  // A complete stream followed by one extra byte must also fail: expansion accepts only input that
  // ends exactly where the stream ends.
  EXPECT_EQ(ExpandChunk(decompressor, trailing.data(), trailing.size(), out), -1);
  EXPECT_EQ(ExpandChunk(decompressor, flipped.data(), flipped.size(), out), -1);
  EXPECT_EQ(ExpandChunk(decompressor, garbage.data(), garbage.size(), out), -1);
  // The codec still works after failures.
  EXPECT_EQ(ExpandChunk(decompressor, packed, n, out), static_cast<std::ptrdiff_t>(kPieceSize));
}

// -7 has no text of its own here and falls back to "unknown error". Init with these arguments is
// expected to return -2.
TEST(Compression, ErrorTexts) {
  CZlibCompressor compressor;
  EXPECT_STREQ(compressor.GetName(), "zlib");
  EXPECT_STREQ(compressor.GetErrorText(-3), "data error");
  EXPECT_STREQ(compressor.GetErrorText(-6), "version error");
  EXPECT_STREQ(compressor.GetErrorText(-7), "unknown error");
  EXPECT_EQ(compressor.Init(10, 0), -2);
}

}  // namespace
}  // namespace korvex
