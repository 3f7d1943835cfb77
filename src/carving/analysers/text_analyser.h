// Plain text found by content: UTF-8 or ASCII text that starts at a sector and ends at the first byte
// that cannot be text (a NUL, a control byte, an invalid UTF-8 sequence), typed by a light look at its
// start as XML, SVG, JSON, CSV or TXT. The RAW search asks it last, and only about sectors that no
// other analyser accepted and that no earlier find covers.
#pragma once

#include <cstddef>
#include <cstdint>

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
