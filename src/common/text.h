// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of names read from disk into UTF-8, the text form used everywhere in the program, and
// cutting texts to the fixed fields of on-disk records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// Bytes of an 8.3 name or label in the OEM code page: ASCII is kept; every other byte becomes its
// character in the code page chosen with SetOemCodePage, or "_" while none is chosen.
std::string OemBytesToUtf8(std::string_view bytes);

// Chooses the single-byte OEM code page of 8.3 names and labels by its number or iconv name ("437",
// "850", "CP866"); an empty name goes back to "_" for every byte above ASCII. False, and nothing
// changed, when iconv does not know it. Called before a scan starts; reading threads see a whole table.
bool SetOemCodePage(const std::string& codePage);

// UTF-16 little-endian bytes (an NTFS name or label) as UTF-8. A code unit that does not form a
// character (an unpaired surrogate) becomes "_"; a trailing odd byte is ignored. With `maxBytes` the
// result is cut before the first character that would not fit whole.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes, std::size_t maxBytes = SIZE_MAX);

// UTF-16 code units (a GPT name) as UTF-8, as Utf16LeToUtf8 converts them; the text ends at the first
// NUL unit.
std::string Utf16ToUtf8(std::u16string_view units);

// The longest prefix of `text` of at most `maxBytes` bytes that ends with a whole UTF-8 sequence.
std::string_view CutAtCharBoundary(std::string_view text, std::size_t maxBytes);

// Copies `text` into a fixed field of `size` bytes, cut at a character boundary so that it fits with
// its terminating NUL; the rest of the field is zero. Nothing is written when `size` is 0.
void CopyToField(char* field, std::size_t size, std::string_view text);

// One character or byte with a-z made upper case (AsciiUpperChar) or A-Z made lower case
// (AsciiLowerChar); every other value kept. Inline: the carving analysers call them per byte.
constexpr char AsciiUpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr std::uint8_t AsciiUpperChar(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}
constexpr std::uint8_t AsciiLowerChar(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// `text` with the ASCII letters a-z made upper case; every other byte kept.
std::string AsciiUpper(std::string_view text);
// `text` with the ASCII letters A-Z made lower case; every other byte kept.
std::string AsciiLower(std::string_view text);

// True when `a` and `b` are equal with ASCII letters compared regardless of case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` safe to print on a terminal: C0 controls and DEL become "\x1b"-style escapes, C1 controls
// (U+0080 to U+009F) "\u009b"-style ones, and every byte that is not part of valid UTF-8 "\xNN"; all
// other characters are kept. Names read from a medium are printed through it, so that a crafted name
// cannot drive the terminal.
std::string EscapeControls(std::string_view text);

// "1 volume", "2 volumes": `n` and the noun, with an "s" unless n is 1.
std::string CountOf(std::uint64_t n, std::string_view noun);

}  // namespace korvex
