// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/analysers/text_analyser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/window_reader.h"
#include "scan/scan_options.h"

namespace korvex {

namespace {

// Byte classes: 0 cannot be text (NUL and the other control bytes but tab, line feed, vertical tab,
// form feed, carriage return and escape; DEL; C0, C1 and F5..FF, which UTF-8 never uses), 1 ASCII text,
// 2..4 continuation bytes 80..8F, 90..9F, A0..BF, then the lead bytes C2..DF (5), E0 (6), E1..EC and
// EE..EF (7), ED (8), F0 (9), F1..F3 (10) and F4 (11).
constexpr std::size_t kClasses = 12;
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t v = 0;
    if ((b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D) || b == 0x1B)
      v = 1;
    else if (b >= 0x80 && b <= 0x8F)
      v = 2;
    else if (b >= 0x90 && b <= 0x9F)
      v = 3;
    else if (b >= 0xA0 && b <= 0xBF)
      v = 4;
    else if (b >= 0xC2 && b <= 0xDF)
      v = 5;
    else if (b == 0xE0)
      v = 6;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
      v = 7;
    else if (b == 0xED)
      v = 8;
    else if (b == 0xF0)
      v = 9;
    else if (b >= 0xF1 && b <= 0xF3)
      v = 10;
    else if (b == 0xF4)
      v = 11;
    c[b] = v;
  }
  return c;
}();

// States: between characters (0), one, two or three continuation bytes of any value still to come
// (1..3), after E0, ED, F0 or F4 whose next byte has a narrower range (4..7), and rejected (8, for
// good). The narrower ranges keep out overlong forms, surrogates and code points past U+10FFFF.
constexpr std::uint8_t kAccept = 0, kReject = 8;
constexpr std::size_t kStates = 9;
constexpr std::array<std::uint8_t, kStates* kClasses> kNext = [] {
  std::array<std::uint8_t, kStates * kClasses> t{};
  t.fill(kReject);
  auto set = [&t](std::size_t state, std::size_t cls, std::uint8_t next) {
    t[state * kClasses + cls] = next;
  };
  set(0, 1, 0);
  set(0, 5, 1);
  set(0, 6, 4);
  set(0, 7, 2);
  set(0, 8, 5);
  set(0, 9, 6);
  set(0, 10, 3);
  set(0, 11, 7);
  for (std::size_t cls : {2, 3, 4}) {
    set(1, cls, 0);
    set(2, cls, 1);
    set(3, cls, 2);
  }
  set(4, 4, 1);  // E0 A0..BF
  set(5, 2, 1);  // ED 80..9F
  set(5, 3, 1);
  set(6, 3, 2);  // F0 90..BF
  set(6, 4, 2);
  set(7, 2, 2);  // F4 80..8F
  return t;
}();

// Bytes walked between two looks at the state: a rejection is seen at most this late.
constexpr std::size_t kChunk = 16;

// Steps `state` over bytes [0, n); returns the state after them.
std::uint8_t Walk(std::uint8_t state, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    state = kNext[state * kClasses + kClass[bytes[i]]];
  return state;
}

// The offset after the last whole character of bytes [0, n) walked from `state`, up to a rejection if
// there is one, or `fallback` when no character completes there.
std::size_t LastBoundary(std::uint8_t state, const std::uint8_t* bytes, std::size_t n, std::size_t fallback) {
  std::size_t boundary = fallback;
  for (std::size_t i = 0; i < n; ++i) {
    state = kNext[state * kClasses + kClass[bytes[i]]];
    if (state == kReject)
      break;
    if (state == kAccept)
      boundary = i + 1;
  }
  return boundary;
}

// A text walk that goes on over spans: it keeps the state and the last character boundary.
struct TextWalk {
  std::uint8_t state = kAccept;
  std::uint64_t boundary = 0;  // offset after the last whole character
  bool ended = false;          // a byte that cannot be text was met

  // Feeds the n bytes at `offset`; a chunk that ends between characters moves the boundary to its
  // end, one that ends inside a character or rejects is walked again for its last boundary.
  void Feed(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset) {
    constexpr std::size_t kNone = ~std::size_t{0};
    for (std::size_t at = 0; at < n && !ended; at += kChunk) {
      const std::size_t len = std::min(kChunk, n - at);
      const std::uint8_t next = Walk(state, bytes + at, len);
      if (next == kAccept) {
        boundary = offset + at + len;
      } else {
        const std::size_t b = LastBoundary(state, bytes + at, len, kNone);
        if (b != kNone)
          boundary = offset + at + b;
        ended = next == kReject;
      }
      state = next;
    }
  }
};

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
    ++at;
  return at;
}

// True when the first complete lines (two to five of them) have the same number, one at least, of
// `separator` outside double quotes.
bool SameFieldCounts(std::string_view text, char separator) {
  int lines = 0;
  std::size_t expected = 0, count = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      ++count;
    } else if (c == '\n' && !quoted) {
      if (count == 0 || (lines > 0 && count != expected))
        return false;
      expected = count;
      count = 0;
      if (++lines == 5)
        break;
    }
  }
  return lines >= 2;
}

}  // namespace

std::size_t TextLength(const std::uint8_t* bytes, std::size_t size) {
  TextWalk walk;
  walk.Feed(bytes, size, 0);
  return static_cast<std::size_t>(walk.boundary);
}

std::uint32_t ClassifyText(const std::uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  const std::size_t at = SkipSpace(text, 0);
  const std::string_view start = text.substr(at);
  if (start.starts_with("<")) {
    if (start.starts_with("<svg") || start.starts_with("<!DOCTYPE svg"))
      return text_type::kSvg;
    if (start.starts_with("<?xml"))
      return start.find("<svg") != std::string_view::npos ? text_type::kSvg : text_type::kXml;
    return text_type::kTxt;
  }
  if (start.starts_with("{") || start.starts_with("[")) {
    const std::size_t next = SkipSpace(text, at + 1);
    if (next >= text.size())
      return text_type::kTxt;
    const char c = text[next];
    const std::string_view rest = text.substr(next);
    if (start[0] == '{')
      return c == '"' || c == '}' ? text_type::kJson : text_type::kTxt;
    if (c == '{' || c == '[' || c == '"' || c == ']' || c == '-' || (c >= '0' && c <= '9') ||
        rest.starts_with("true") || rest.starts_with("false") || rest.starts_with("null"))
      return text_type::kJson;
    return text_type::kTxt;
  }
  if (SameFieldCounts(text, ',') || SameFieldCounts(text, ';'))
    return text_type::kCsv;
  return text_type::kTxt;
}

bool FileTXTAnalyser::MayAcceptFirstByte(std::uint8_t b) const {
  // A text starts with a whole character: ASCII text or a lead byte, never a continuation byte.
  return kClass[b] == 1 || kClass[b] >= 5;
}

int FileTXTAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static_assert(kMinText == 16);
  if (!MayStartText(sector))
    return 0;
  return CheckText(sector, info);
}

int FileTXTAnalyser::CheckText(const std::uint8_t* sector, CRawFileInfo& info) {
  if (kClass[sector[0]] - 2u < 3u)
    return 0;
  TextWalk walk;
  walk.Feed(sector, 512, 0);
  const std::size_t length = static_cast<std::size_t>(walk.boundary);
  if (walk.ended) {
    // A text that ends inside the sector: long enough, and ended by a NUL (short ones with nothing but
    // zeros after them), unless so long that it is no header of a binary format.
    if (length < kMinText)
      return 0;
    const bool nul = length < 512 && sector[length] == 0;
    const bool zeros =
        nul && std::all_of(sector + length, sector + 512, [](std::uint8_t b) { return b == 0; });
    if (!(length >= kUnterminatedText || (nul && (length >= kShortText || zeros))))
      return 0;
    info.size = length;
  }
  info.type = ClassifyText(sector, length);
  return 1;
}

int FileTXTAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  // The whole first sector is text: the walk goes on over the device to the first byte that cannot be
  // text, the device's end or the search bound, whichever comes first.
  const std::uint64_t limit =
      std::min(BytesToDeviceEnd(device, info.startSector), ScanOptions::Instance().maxSearchLength);
  WindowReader r(device, info.startSector);
  TextWalk walk;
  std::uint64_t p = 0;
  while (p < limit && !walk.ended) {
    std::uint64_t available = 0;
    const std::uint8_t* bytes = r.Span(p, available);
    if (!bytes)
      break;
    const std::size_t n = static_cast<std::size_t>(std::min(available, limit - p));
    walk.Feed(bytes, n, p);
    p += n;
  }
  if (walk.boundary < kMinText)
    return 0;
  info.size = walk.boundary;
  return 1;
}

}  // namespace korvex
