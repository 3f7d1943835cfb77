// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace korvex {

namespace {

// The UTF-8 text of the bytes 0x80..0xFF in one code page.
using OemTable = std::array<std::string, 128>;

// The chosen table, or null for none. Readers load it with acquire, pairing with the release store
// in SetOemCodePage, so a table's strings are complete before its pointer is seen.
std::atomic<const OemTable*> oemTable{nullptr};

}  // namespace

std::string OemBytesToUtf8(std::string_view bytes) {
  // Loaded once per call, so the whole name converts with one table even if a new one is stored
  // meanwhile.
  const OemTable* table = oemTable.load(std::memory_order_acquire);
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // ASCII bytes are copied as they are; a byte from 0x80 up indexes the table at b - 0x80, and
    // becomes "_" while there is no table.
    if (b < 0x80)
      out += c;
    else
      out += table ? (*table)[b - 0x80] : "_";
  }
  return out;
}

bool SetOemCodePage(const std::string& codePage) {
  // An empty name stores null without opening iconv, so this case always succeeds.
  if (codePage.empty()) {
    oemTable.store(nullptr, std::memory_order_release);
    return true;
  }
  // All digits means a code page number and gets the CP prefix: "866" opens "CP866". Any other
  // text goes to iconv as it is.
  const bool number = codePage.find_first_not_of("0123456789") == std::string::npos;
  const std::string name = number ? "CP" + codePage : codePage;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // iconv_open reports failure as (iconv_t)-1; returning here leaves the current table in place.
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  auto table = std::make_unique<OemTable>();
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Resets the conversion state so that each byte converts on its own, unaffected by the one
    // before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A byte counts as converted only when iconv succeeded, consumed the byte and wrote at least
    // one output byte; otherwise it becomes "_".
    const bool converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                           inLeft == 0 && outPtr != out;
    (*table)[b - 0x80] = converted ? std::string(out, outPtr) : "_";
  }
  iconv_close(cd);
  // Tables are few and small; each stays alive so that a reader holding an older one is never left
  // with a freed table.
  static std::mutex keep;
  static std::vector<std::unique_ptr<OemTable>> tables;
  std::lock_guard lock(keep);
  tables.push_back(std::move(table));
  // Published only after the table is filled and stored in the vector, which never frees it.
  oemTable.store(tables.back().get(), std::memory_order_release);
  return true;
}

namespace {

void PutUtf8(std::string& out, std::uint32_t c) {
  // UTF-8 in one to four bytes by range of the code point: U+00E9 becomes 0xC3 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes, std::size_t maxBytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  // Low byte first: bytes 0x41 0x00 give U+0041. Dividing the size by 2 drops a trailing odd byte.
  auto unit = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unit(i);
    // A high surrogate followed by a low one forms one character: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and i steps over the low unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '_';
    }
    const std::size_t before = out.size();
    PutUtf8(out, c);
    // A character that would pass maxBytes is taken back whole and the conversion stops, so the
    // result never ends in a partial sequence.
    if (out.size() > maxBytes) {
      out.resize(before);
      break;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  // find gives npos when there is no NUL, and min then keeps every unit.
  units = units.substr(0, std::min(units.size(), units.find(u'\0')));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * units.size());
  // Repacked as little-endian bytes so that Utf16LeToUtf8 does the surrogate pairing.
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return Utf16LeToUtf8(bytes);
}

std::string_view CutAtCharBoundary(std::string_view text, std::size_t maxBytes) {
  std::string_view cut = text.substr(0, std::min(text.size(), maxBytes));
  // The last sequence must be whole: find its lead byte and drop it when bytes of it are missing,
  // whether the cut here or an earlier one (a label cut by its analyser) split it.
  std::size_t lead = cut.size();
  // Steps back over at most four continuation bytes (10xxxxxx) to reach the lead byte of the last
  // sequence.
  while (lead > 0 && cut.size() - lead < 4 && (static_cast<unsigned char>(cut[lead - 1]) & 0xC0) == 0x80)
    --lead;
  // Only continuation bytes within reach: there is no lead byte to judge, so the cut is kept.
  if (lead == 0)
    return cut;
  const auto first = static_cast<unsigned char>(cut[lead - 1]);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  // Drops the last sequence when fewer bytes follow its lead than it needs. Cutting C3 A9 ("é") at
  // 1 byte leaves C3, which needs 2, so the result is empty.
  return cut.size() - (lead - 1) < length ? cut.substr(0, lead - 1) : cut;
}

void CopyToField(char* field, std::size_t size, std::string_view text) {
  if (size == 0)
    return;
  // size - 1 leaves room for the terminating NUL. The whole field is zeroed first, so every byte
  // after the text is 0.
  const std::string_view cut = CutAtCharBoundary(text, size - 1);
  std::memset(field, 0, size);
  std::memcpy(field, cut.data(), cut.size());
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = AsciiUpperChar(c);
  return upper;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = AsciiLowerChar(c);
  return lower;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpperChar(x) == AsciiUpperChar(y);
         });
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text` and its code point, or 0 when the bytes
// there are no valid sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& point) {
  // Only called with non-empty text (EscapeControls loops while text is not empty), since byte(0)
  // is read first.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  // Leads C0 and C1 are left out because any two-byte form from them is overlong; leads above F4
  // would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (text.size() < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
    point = point << 6 | (byte(i) & 0x3Fu);
  }
  // The minimum for each length rejects overlong forms: E0 80 80 decodes to 0, which is below
  // 0x800.
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](const char* prefix, std::uint32_t value) {
    out += prefix;
    if (value > 0xFF) {
      out += kHex[value >> 12 & 0xF];
      out += kHex[value >> 8 & 0xF];
    }
    out += kHex[value >> 4 & 0xF];
    out += kHex[value & 0xF];
  };
  while (!text.empty()) {
    std::uint32_t point = 0;
    const std::size_t length = Utf8Sequence(text, point);
    if (length == 0) {
      // A byte that starts no valid sequence is escaped alone and the loop resumes at the next
      // byte: 0xFF gives "\xff".
      escape("\\x", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (point < 0x20 || point == 0x7F)
      escape("\\x", point);
    else if (point >= 0x80 && point <= 0x9F)
      escape("\\u00", point);
    else
      out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

std::string CountOf(std::uint64_t n, std::string_view noun) {
  // 0 gives "0 volumes": only exactly 1 drops the "s".
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace korvex
