// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/mapping_pairs.h"

namespace korvex {

// n bytes of two's complement hold values from -2^(8n-1) up to 2^(8n-1) - 1. The loop tries n =
// 1..7, so the shift never passes 55 bits. E.g. 127 gives 1, 128 gives 2, -128 gives 1 and -129
// gives 2.
std::uint32_t SignedByteWidth(std::int64_t value) {
  for (std::uint32_t n = 1; n < 8; ++n) {
    const std::int64_t limit = std::int64_t{1} << (8 * n - 1);
    if (value >= -limit && value < limit)
      return n;
  }
  // Only values that need all 8 bytes reach here.
  return 8;
}

namespace {

// Lengths are unsigned; those of 2^63 and above take all 8 bytes.
std::uint32_t LengthByteWidth(std::uint64_t length) {
  // Below 2^63 a length takes its signed width, so 200 takes 2 bytes (C8 00) because 200 is at
  // least 128.
  return length > static_cast<std::uint64_t>(INT64_MAX) ? 8
                                                        : SignedByteWidth(static_cast<std::int64_t>(length));
}

// Writes lowest byte first and drops bytes above `width`, e.g. 0x1234 with width 2 gives 34 12.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> EncodeMappingPairs(std::span<const DataRun> runs) {
  std::vector<std::uint8_t> out;
  std::uint64_t previous = 0;  // start of the previous non-sparse run, as unsigned to wrap safely
  for (const DataRun& run : runs) {
    const std::uint32_t lengthWidth = LengthByteWidth(run.length);
    // A sparse pair is a header with high nibble 0 followed by the length only. `previous` is left
    // alone, so the next delta counts from the last non-sparse run.
    if (run.IsSparse()) {
      out.push_back(static_cast<std::uint8_t>(lengthWidth));
      PutLe(out, run.length, lengthWidth);
      continue;
    }
    // Subtracted as unsigned, then read back as signed: previous 1000 and start 900 give -100,
    // written as the single byte 9C.
    const auto delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(run.start) - previous);
    const std::uint32_t deltaWidth = SignedByteWidth(delta);
    // E.g. a 2-byte delta with a 1-byte length gives header 0x21.
    out.push_back(static_cast<std::uint8_t>(deltaWidth << 4 | lengthWidth));
    PutLe(out, run.length, lengthWidth);
    PutLe(out, static_cast<std::uint64_t>(delta), deltaWidth);
    previous = static_cast<std::uint64_t>(run.start);
  }
  // The 0 header that ends the list.
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> EncodeMappingPairs(const IDataRunList& list) {
  const std::vector<DataRun> runs(list.Runs().begin(), list.Runs().end());
  return EncodeMappingPairs(runs);
}

// `running` is the absolute start rebuilt from the deltas, and `vcn` is the sum of the lengths
// decoded so far.
std::vector<MappingPairsRun> DecodeMappingPairs(ByteSpan bytes) {
  std::vector<MappingPairsRun> runs;
  std::uint64_t running = 0;
  std::uint64_t vcn = 0;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != 0) {
    const std::uint32_t lengthWidth = bytes[at] & 0x0F;
    const std::uint32_t deltaWidth = bytes[at] >> 4;
    // Checked before reading. A width above 8 would shift past 64 bits, and InBounds must admit
    // the pair's length and delta bytes after the header.
    if (lengthWidth > 8 || deltaWidth > 8 || !InBounds(bytes.size(), at + 1, lengthWidth + deltaWidth))
      break;
    ++at;
    std::uint64_t length = 0;
    for (std::uint32_t i = 0; i < lengthWidth; ++i)
      length |= std::uint64_t{bytes[at + i]} << (8 * i);
    at += lengthWidth;
    std::uint64_t delta = 0;
    for (std::uint32_t i = 0; i < deltaWidth; ++i)
      delta |= std::uint64_t{bytes[at + i]} << (8 * i);
    at += deltaWidth;

    MappingPairsRun decoded;
    decoded.vcn = vcn;
    decoded.run.length = length;
    // Delta width 0 marks a sparse run, and `running` keeps its value.
    if (deltaWidth == 0) {
      decoded.run.start = DataRun::kSparseStart;
    } else {
      // Sign-extend from the top bit of the last byte read.
      if (deltaWidth < 8 && (delta >> (8 * deltaWidth - 1)) & 1)
        delta |= ~std::uint64_t{0} << (8 * deltaWidth);
      // Unsigned addition wraps: 1000 plus the sign-extended 9C (-100) gives 900.
      running += delta;
      decoded.run.start = static_cast<std::int64_t>(running);
    }
    // Sparse runs advance the VCN too.
    vcn += length;
    runs.push_back(decoded);
  }
  return runs;
}

}  // namespace korvex
