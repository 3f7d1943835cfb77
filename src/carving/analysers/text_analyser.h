// SPDX-License-Identifier: GPL-3.0-or-later
// Plain text found by content: UTF-8 or ASCII text that starts at a sector and ends at the first byte
// that cannot be text (a NUL, a control byte, an invalid UTF-8 sequence), typed by a light look at its
// start as XML, SVG, JSON, CSV or TXT. The RAW search asks it last, and only about sectors that no
// other analyser accepted and that no earlier find covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "carving/raw_file_analyser.h"

namespace korvex {

// Catalogue ids of the text types.
namespace text_type {
inline constexpr std::uint32_t kTxt = 96;
inline constexpr std::uint32_t kCsv = 97;
inline constexpr std::uint32_t kJson = 98;
inline constexpr std::uint32_t kXml = 99;
inline constexpr std::uint32_t kSvg = 100;
}  // namespace text_type

// The length of the text at the start of `bytes`: how many of the first `size` bytes form whole UTF-8
// (or ASCII) characters of text before the first byte that cannot be text. Walked with a byte-class
// table and a state table, checked for rejection once per 16 bytes.
std::size_t TextLength(const std::uint8_t* bytes, std::size_t size);

// The text type of a text that starts with `bytes` (`size` of them, at most a sector's worth).
std::uint32_t ClassifyText(const std::uint8_t* bytes, std::size_t size);

// False for most sectors that are no text: those with a byte among their first 16 that cannot start
// or be text (below 09, 0E..1F, 7F, above F4), tested eight bytes at a time with the classic "has a
// byte less than n" of a word, without a branch per byte. Inline, so that the RAW search can make this
// first look without a call.
inline bool MayStartText(const std::uint8_t* sector) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto hasLess = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  std::uint64_t words[2];
  std::memcpy(words, sector, sizeof words);
  std::uint64_t bad = 0;
  for (const std::uint64_t x : words) {
    bad |= hasLess(x, 0x09) | hasLess(x ^ (kOnes * 0x10), 0x10) | hasLess(x ^ (kOnes * 0x7F), 1) |
           hasLess(~x, 0x0B);
  }
  return bad == 0;
}

class FileTXTAnalyser : public IRawFileAnalyser {
 public:
  // Texts shorter than this are not taken; below kShortText only with zeros after them in the sector.
  static constexpr std::size_t kMinText = 16;
  static constexpr std::size_t kShortText = 64;
  // A text that ends inside its first sector on another byte than a NUL is taken from this length.
  static constexpr std::size_t kUnterminatedText = 256;

  FileTXTAnalyser() : IRawFileAnalyser(text_type::kTxt) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "TXT"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override;
  bool RunsLast() const override { return true; }

 private:
  // The check of a sector whose first 16 bytes may be text; kept out of line, so that the rejection
  // of most sectors costs a few instructions.
  [[gnu::noinline]] int CheckText(const std::uint8_t* sector, CRawFileInfo& info);
};

}  // namespace korvex
