// SPDX-License-Identifier: GPL-3.0-or-later
// The documents sized by searching their text: PDF (to the last "%%EOF" that no incremental update
// follows), RTF (to the brace closing the first group), HTML in single-byte or UTF-8 form and in UTF-16
// (to "</html>" or the first NUL) and text DXF (to the "EOF" group). Searches run with memchr over the
// window spans.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"
#include "common/text.h"
#include "scan/scan_options.h"

namespace korvex {

namespace {

constexpr std::uint64_t kPdfLimit = 209'715'200;  // farthest a PDF's end marker is looked for
constexpr std::uint64_t kHtmlLimit = 1'048'576;   // farthest an HTML end tag is looked for

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}
bool IsDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}
bool StartsWithNoCase(const std::uint8_t* p, std::size_t n, std::string_view text) {
  if (n < text.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiLowerChar(p[i]) != static_cast<std::uint8_t>(text[i]))
      return false;
  }
  return true;
}

// The offset after the end-of-line at `at` (CR LF, LF or CR), or `at` when none is there.
std::uint64_t AfterEol(WindowReader& r, std::uint64_t at, std::uint64_t deviceBytes) {
  std::array<std::uint8_t, 2> b{};
  if (at >= deviceBytes || !r.Read(at, b.data(), std::min<std::uint64_t>(2, deviceBytes - at)))
    return at;
  if (b[0] == '\r')
    return at + (b[1] == '\n' ? 2 : 1);
  return at + (b[0] == '\n' ? 1 : 0);
}

// True when the bytes at `at` (after white space) begin an object ("12 0 obj") or a cross-reference
// section: what an incremental update, or the rest of a linearized file, starts with.
bool PdfBodyFollows(WindowReader& r, std::uint64_t at, std::uint64_t deviceBytes) {
  std::array<std::uint8_t, 64> b{};
  if (at >= deviceBytes || !r.Read(at, b.data(), std::min<std::uint64_t>(b.size(), deviceBytes - at)))
    return false;
  std::size_t i = 0;
  while (i < 16 && IsSpace(b[i]))
    ++i;
  if (std::memcmp(b.data() + i, "xref", 4) == 0)
    return true;
  for (int number = 0; number < 2; ++number) {
    const std::size_t first = i;
    while (i < b.size() && IsDigit(b[i]))
      ++i;
    if (i == first || i - first > 10)
      return false;
    const std::size_t spaces = i;
    while (i < b.size() && IsSpace(b[i]))
      ++i;
    if (i == spaces)
      return false;
  }
  return i + 3 <= b.size() && std::memcmp(b.data() + i, "obj", 3) == 0;
}

// True when the "startxref" just before the "%%EOF" at `at` gives an offset, before `end`, where this
// file's cross-reference table or stream ("xref", or "12 0 obj") is.
bool PdfXrefBefore(WindowReader& r, std::uint64_t at, std::uint64_t end) {
  constexpr std::uint64_t kLook = 40;
  if (at < kLook)
    return false;
  std::array<char, kLook> b{};
  if (!r.Read(at - kLook, reinterpret_cast<std::uint8_t*>(b.data()), b.size()))
    return false;
  const std::string_view tail(b.data(), b.size());
  const std::size_t key = tail.rfind("startxref");
  if (key == std::string_view::npos)
    return false;
  std::size_t i = key + 9;
  while (i < tail.size() && IsSpace(static_cast<std::uint8_t>(tail[i])))
    ++i;
  std::uint64_t offset = 0;
  const std::size_t digits = i;
  while (i < tail.size() && IsDigit(static_cast<std::uint8_t>(tail[i])) && i - digits < 15)
    offset = offset * 10 + static_cast<std::uint64_t>(tail[i++] - '0');
  return i != digits && offset > 0 && offset < end && PdfBodyFollows(r, offset, end);
}

}  // namespace

// ---- PDF -------------------------------------------------------------------------------------------

int FilePDFAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (std::memcmp(sector, "%PDF-", 5) != 0)
    return 0;
  info.type = doc_type::kPdf;
  return 1;
}

int FilePDFAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  if (deviceBytes < 16)
    return 0;
  WindowReader r(device, info.startSector);
  // Each "%%EOF" ends the file unless an update (or a linearized file's body) follows it; streams of
  // any length are passed over by the search.
  std::uint64_t from = 5, end = 0;
  bool xrefFound = false;
  for (int updates = 0; updates < 100'000; ++updates) {
    const std::uint64_t last = std::min(deviceBytes - 1, from + kPdfLimit);
    std::uint64_t at = 0;
    if (r.Find(from, last, "%%EOF", false, at) != WindowReader::Search::kFound)
      break;
    end = AfterEol(r, at + 5, deviceBytes);
    xrefFound = PdfXrefBefore(r, at, end);
    if (!PdfBodyFollows(r, end, deviceBytes))
      break;
    from = end;
  }
  if (end == 0)
    return 0;
  info.size = end;
  // Inside (the pictures of its streams): the file, when its last "startxref" leads to a table of
  // this file; a "%%EOF" found without it may be another file's.
  if (xrefFound)
    info.enclosedBytes = end;
  return 1;
}

// ---- RTF -------------------------------------------------------------------------------------------

int FileRTFAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (std::memcmp(sector, "{\\rtf", 5) != 0)
    return 0;
  info.type = doc_type::kRtf;
  return 1;
}

int FileRTFAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  const std::uint64_t limit = std::min(deviceBytes, ScanOptions::Instance().maxSearchLength);
  WindowReader r(device, info.startSector);
  // A byte machine over the text: control words (letters, an optional number, a space that belongs
  // to them) and control symbols (a backslash and one character, "\{" and "\}" among them) are passed
  // over; "\binN" is followed by N bytes of data that are passed over whole.
  enum class State { kText, kBackslash, kWord, kNumber };
  State state = State::kText;
  std::array<char, 8> word{};
  std::size_t wordLength = 0;
  std::uint64_t number = 0;
  std::uint64_t depth = 1;
  std::uint64_t at = 1;
  while (at < limit) {
    std::uint64_t available = 0;
    const std::uint8_t* p = r.Span(at, available);
    if (!p)
      break;
    const std::uint64_t n = std::min(available, limit - at);
    std::uint64_t i = 0;
    while (i < n) {
      const std::uint8_t c = p[i];
      switch (state) {
        case State::kText:
          if (c == 0) {
            info.size = at + i;
            return 1;
          }
          if (c == '\\') {
            state = State::kBackslash;
          } else if (c == '{') {
            ++depth;
          } else if (c == '}' && --depth == 0) {
            info.size = AfterEol(r, at + i + 1, deviceBytes);
            return 1;
          }
          ++i;
          break;
        case State::kBackslash:
          if (std::isalpha(c)) {
            state = State::kWord;
            wordLength = 0;
            word[wordLength++] = static_cast<char>(c);
          } else {
            state = State::kText;  // a control symbol: the character is not markup
          }
          ++i;
          break;
        case State::kWord:
          if (std::isalpha(c)) {
            if (wordLength < word.size())
              word[wordLength++] = static_cast<char>(c);
            ++i;
          } else if (IsDigit(c) || c == '-') {
            state = State::kNumber;
            number = IsDigit(c) ? c - '0' : 0;
            ++i;
          } else {
            state = State::kText;
            i += c == ' ';  // the delimiter belongs to the word; anything else is text
          }
          break;
        case State::kNumber:
          if (IsDigit(c)) {
            number = std::min<std::uint64_t>(number * 10 + (c - '0'), limit);
            ++i;
          } else {
            state = State::kText;
            i += c == ' ';
            if (wordLength == 3 && std::memcmp(word.data(), "bin", 3) == 0) {
              i += number;  // binary data, whatever bytes it holds
            }
          }
          break;
      }
    }
    at += i;
  }
  return 0;  // no closing brace within the limit
}

// ---- HTML ------------------------------------------------------------------------------------------

namespace {

// "<html" followed by '>' or white space (an attribute: lang, xmlns).
bool HtmlTag(const std::uint8_t* p, std::size_t n) {
  return StartsWithNoCase(p, n, "<html") && n > 5 && (p[5] == '>' || IsSpace(p[5]));
}

}  // namespace

int FileHTMAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  std::size_t at = std::memcmp(sector, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;  // a UTF-8 byte-order mark
  const std::uint8_t* p = sector + at;
  const std::size_t n = 512 - at;
  bool html = HtmlTag(p, n) || StartsWithNoCase(p, n, "<!doctype html");
  if (!html && (StartsWithNoCase(p, n, "<!") || StartsWithNoCase(p, n, "<?xml"))) {
    // A comment or an XML declaration first: the html tag must follow within the sector.
    for (std::size_t i = 2; i + 6 <= n && !html; ++i)
      html = p[i] == '<' && HtmlTag(p + i, n - i);
  }
  if (!html)
    return 0;
  info.type = doc_type::kHtml;
  return 1;
}

int FileHTMAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  if (deviceBytes == 0)
    return 0;
  WindowReader r(device, info.startSector);
  // The text ends at its first NUL (the slack after a file), the device's end or the limit.
  std::uint64_t textEnd = 0;
  const std::uint64_t last = std::min(deviceBytes, kHtmlLimit + 1);
  while (textEnd < last) {
    std::uint64_t available = 0;
    const std::uint8_t* p = r.Span(textEnd, available);
    if (!p)
      break;
    const std::uint64_t n = std::min(available, last - textEnd);
    if (const void* nul = std::memchr(p, 0, n)) {
      textEnd += static_cast<const std::uint8_t*>(nul) - p;
      break;
    }
    textEnd += n;
  }
  std::uint64_t at = 0;
  if (textEnd >= 7 && r.Find(0, textEnd - 7, "</html>", true, at) == WindowReader::Search::kFound) {
    info.size = std::min(AfterEol(r, at + 7, deviceBytes), textEnd);
    return 1;
  }
  if (textEnd == 0)
    return 0;
  info.size = textEnd;
  return 1;
}

// ---- HTML in UTF-16 --------------------------------------------------------------------------------

namespace {

// The UTF-16LE text at `p` (n bytes) compared with ASCII `text` without regard to case.
bool Utf16StartsWithNoCase(const std::uint8_t* p, std::size_t n, std::string_view text) {
  if (n < 2 * text.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p[2 * i + 1] != 0 || AsciiLowerChar(p[2 * i]) != static_cast<std::uint8_t>(text[i]))
      return false;
  }
  return true;
}

}  // namespace

int FileUnicodeHTMAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (sector[0] != 0xFF || sector[1] != 0xFE || sector[2] != '<' || sector[3] != 0)
    return 0;
  auto tagAt = [&](std::size_t i) {
    return Utf16StartsWithNoCase(sector + i, 512 - i, "<html") &&
           ((sector[i + 10] == '>' || IsSpace(sector[i + 10])) && sector[i + 11] == 0);
  };
  bool html = tagAt(2) || Utf16StartsWithNoCase(sector + 2, 510, "<!doctype html");
  if (!html && Utf16StartsWithNoCase(sector + 2, 510, "<!")) {
    for (std::size_t i = 4; i + 12 <= 512 && !html; i += 2)
      html = tagAt(i);
  }
  if (!html)
    return 0;
  info.type = doc_type::kHtml;
  return 1;
}

int FileUnicodeHTMAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  const std::uint64_t last = std::min(deviceBytes, kHtmlLimit) & ~std::uint64_t{1};
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 4096> chunk;
  for (std::uint64_t at = 2; at < last;) {
    const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), last - at);
    if (!r.Read(at, chunk.data(), n))
      return 0;
    for (std::uint64_t i = 0; i + 1 < n; i += 2) {
      const std::uint16_t c = static_cast<std::uint16_t>(chunk[i] | chunk[i + 1] << 8);
      if (c == 0 || c == 0xFEFF || c == 0xFFFF) {
        info.size = at + i;
        return 1;
      }
      if (c == '<') {
        std::array<std::uint8_t, 14> tag{};
        if (r.Read(at + i, tag.data(), tag.size()) &&
            Utf16StartsWithNoCase(tag.data(), tag.size(), "</html>")) {
          // The tag (7 characters of 2 bytes), then a line end in UTF-16 when one follows.
          std::uint64_t end = at + i + 14;
          std::array<std::uint8_t, 4> eol{};
          if (end + 4 <= deviceBytes && r.Read(end, eol.data(), 4)) {
            if (eol[0] == '\r' && eol[1] == 0)
              end += eol[2] == '\n' && eol[3] == 0 ? 4 : 2;
            else if (eol[0] == '\n' && eol[1] == 0)
              end += 2;
          }
          info.size = end;
          return 1;
        }
        // The reads above moved the window; the chunk is a copy and stays valid.
      }
    }
    at += n;
  }
  if (last <= 2)
    return 0;
  info.size = last;
  return 1;
}

// ---- DXF -------------------------------------------------------------------------------------------

namespace {

// The length of the line end at `p` (CR LF or LF), 0 for none.
std::size_t EolLength(const std::uint8_t* p, std::size_t n) {
  if (n >= 2 && p[0] == '\r' && p[1] == '\n')
    return 2;
  return n >= 1 && p[0] == '\n' ? 1 : 0;
}

// The DXF header's first lines: group 0 "SECTION", group 2 "HEADER", the group codes right-aligned
// or not, lines ended by CR LF or LF. The line end's length, 0 when the sector is no DXF.
std::size_t DxfHead(const std::uint8_t* s) {
  std::size_t i = 0, eol = 0;
  auto line = [&](std::string_view text, bool code) {
    for (std::size_t spaces = 0; code && spaces < 8 && s[i] == ' '; ++spaces)
      ++i;
    if (std::memcmp(s + i, text.data(), text.size()) != 0)
      return false;
    i += text.size();
    const std::size_t e = EolLength(s + i, 512 - i);
    if (e == 0 || (eol && e != eol))
      return false;
    eol = e;
    i += e;
    return true;
  };
  return line("0", true) && line("SECTION", false) && line("2", true) && line("HEADER", false) ? eol : 0;
}

}  // namespace

int FileDXFAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (DxfHead(sector) == 0)
    return 0;
  info.type = doc_type::kDxf;
  return 1;
}

int FileDXFAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  std::array<std::uint8_t, 512> head;
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  if (!r.Read(0, head.data(), head.size()))
    return 0;
  const std::size_t eol = DxfHead(head.data());
  if (eol == 0)
    return 0;
  // The last group: code 0 and the value "EOF", each on its line.
  const std::string_view marker = eol == 2 ? std::string_view("0\r\nEOF") : std::string_view("0\nEOF");
  const std::uint64_t last = std::min(deviceBytes, ScanOptions::Instance().maxSearchLength);
  std::uint64_t at = 0;
  if (last < marker.size() ||
      r.Find(0, last - marker.size(), marker, false, at) != WindowReader::Search::kFound)
    return 0;
  info.size = AfterEol(r, at + marker.size(), deviceBytes);
  return 1;
}

}  // namespace korvex
