// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/file_preview.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/block_device.h"

namespace korvex {

namespace {

// Continuation bytes have the bit form 10xxxxxx; lead and ASCII bytes never do.
bool IsContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence that starts `bytes`, or 0 when it is not a whole, well-formed one.
std::size_t Utf8SequenceLength(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  std::size_t n = 0;
  std::uint32_t min = 0;
  // Each lead range fixes the length and the smallest code point that length may carry, so
  // overlong forms are refused: for example C0 and C1 are never accepted, and E0 80 80 decodes to
  // 0, below 0x800.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the span is not whole; callers pass a non-empty span.
  if (bytes.size() < n)
    return 0;
  // The mask keeps only the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For example, E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t c = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if (!IsContinuation(bytes[i]))
      return 0;
    c = c << 6 | (bytes[i] & 0x3F);
  }
  const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
  // UTF-16 surrogate halves and values above 0x10FFFF are not characters, so they are refused even
  // when the form is right.
  return c >= min && c <= 0x10FFFF && !surrogate ? n : 0;
}

// The bytes as text: whole UTF-8 sequences kept, control bytes as blanks, other bytes as ".".
void AppendShown(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    if (b < 0x20 || b == 0x7F) {
      out += ' ';
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (const std::size_t n = Utf8SequenceLength(bytes.subspan(i))) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    } else {
      out += '.';
      ++i;
    }
  }
}

}  // namespace

bool CFilePreViewEdit::LoadFile(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  window_.clear();
  windowStart_ = 0;
  fileSize_ = 0;
  viewLines_ = 0;
  struct stat st {};
  // The state was reset before this check, so a refused file leaves an empty view and no
  // descriptor.
  if (!fd_ || ::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    fd_.Reset();
    return false;
  }
  fileSize_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::span<const std::uint8_t> CFilePreViewEdit::Bytes(std::uint64_t offset, std::size_t n) {
  // The second bound is tested only after the first, so fileSize_ - offset cannot wrap. A request
  // larger than the window can never be served.
  if (n > kWindowBytes || offset > fileSize_ || n > fileSize_ - offset)
    return {};
  // On a miss the window is refilled from `offset` itself, as far as a window or the end of the
  // file. Earlier spans are then invalid, because the vector may move.
  if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, fileSize_ - offset)));
    // A short or failed read shrinks the window to what came back.
    window_.resize(ReadInto(offset, window_.data(), window_.size()));
    windowStart_ = offset;
    if (window_.size() < n)
      return {};
  }
  return std::span<const std::uint8_t>(window_).subspan(static_cast<std::size_t>(offset - windowStart_), n);
}

std::size_t CFilePreViewEdit::ReadInto(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) {
  const std::int64_t got = platform::ReadAt(fd_.Get(), buffer, n, offset);
  // An error and end of file both count as nothing read.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::uint64_t CFilePreViewEdit::ClampFirstLine(std::uint64_t firstLine, std::uint32_t pageLines) const {
  if (firstLine + pageLines > viewLines_)
    return viewLines_ > pageLines ? viewLines_ - pageLines : 0;
  return firstLine;
}

bool CTextFilePreViewEdit::LoadFile(const std::string& path) {
  lineStarts_.assign(1, 0);
  if (!CFilePreViewEdit::LoadFile(path))
    return false;
  // One pass over the file in pieces of a window, each refill keeping the three bytes before it so
  // that a break can look back for the lead byte of the sequence it would split.
  std::vector<std::uint8_t> piece;
  std::uint64_t pieceStart = 0;
  bool readable = true;
  auto byteAt = [&](std::uint64_t at) -> int {
    if (at < pieceStart || at >= pieceStart + piece.size()) {
      pieceStart = at > 3 ? at - 3 : 0;
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, fileSize_ - pieceStart)));
      piece.resize(ReadInto(pieceStart, piece.data(), piece.size()));
      // Still short after the refill means the read failed; `readable` ends the scan.
      if (at >= pieceStart + piece.size()) {
        readable = false;
        return -1;
      }
    }
    return piece[static_cast<std::size_t>(at - pieceStart)];
  };
  std::uint64_t lineStart = 0;
  // The last byte never starts a line after it.
  for (std::uint64_t i = 0; i + 1 < fileSize_ && readable; ++i) {
    const int b = byteAt(i);
    if (b == '\n') {
      lineStart = i + 1;
    } else if (b >= 0 && i + 1 - lineStart == kLineBytes) {
      // A break before a continuation byte moves back to its sequence's lead byte, at most three.
      std::uint64_t cut = i + 1;
      const int next = byteAt(cut);
      if (next >= 0 && IsContinuation(static_cast<std::uint8_t>(next))) {
        // k > lineStart keeps the cut from emptying the line; after three continuations without a
        // lead the cut stays.
        for (std::uint64_t k = cut - 1; k + 3 >= cut && k > lineStart; --k) {
          const int lead = byteAt(k);
          if (lead < 0 || !IsContinuation(static_cast<std::uint8_t>(lead))) {
            // Only a lead byte moves the cut; an ASCII byte there means the continuation is stray,
            // so the break stays.
            if (lead >= 0xC0)
              cut = k;
            break;
          }
        }
      }
      lineStart = cut;
    } else {
      continue;
    }
    lineStarts_.push_back(static_cast<std::uint32_t>(lineStart));
  }
  // The closing entry marks the end of the last line; an empty file keeps just {0} and has no
  // lines.
  if (fileSize_ > lineStarts_.back())
    lineStarts_.push_back(static_cast<std::uint32_t>(fileSize_));
  viewLines_ = lineStarts_.size() - 1;
  return true;
}

std::uint64_t CTextFilePreViewEdit::LineOfOffset(std::uint64_t offset) const {
  if (viewLines_ == 0)
    return 0;
  const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end() - 1, offset);
  return static_cast<std::uint64_t>(it - lineStarts_.begin()) - 1;
}

std::uint64_t CTextFilePreViewEdit::OffsetOfLine(std::uint64_t line) const {
  return line < viewLines_ ? lineStarts_[line] : 0;
}

PreviewPage CTextFilePreViewEdit::PageText(std::uint64_t firstLine) {
  PreviewPage page;
  page.firstLine = ClampFirstLine(firstLine, linesPerPage_);
  const std::uint64_t end = std::min<std::uint64_t>(viewLines_, page.firstLine + linesPerPage_);
  for (std::uint64_t line = page.firstLine; line < end; ++line) {
    const std::span<const std::uint8_t> bytes =
        Bytes(lineStarts_[line], lineStarts_[line + 1] - lineStarts_[line]);
    if (bytes.empty())
      continue;  // an unreadable line is left out
    AppendShown(page.text, bytes);
    page.text += '\n';
  }
  return page;
}

bool CHexFilePreViewEdit::LoadFile(const std::string& path) {
  if (!CFilePreViewEdit::LoadFile(path))
    return false;
  // Sixteen bytes a row, rounded up: 17 bytes give two rows.
  viewLines_ = (fileSize_ + 15) / 16;
  return true;
}

std::uint64_t CHexFilePreViewEdit::LineOfOffset(std::uint64_t offset) const {
  return offset < fileSize_ ? offset / 16 : 0;
}

std::uint64_t CHexFilePreViewEdit::OffsetOfLine(std::uint64_t line) const {
  return line < viewLines_ ? line * 16 : 0;
}

PreviewPage CHexFilePreViewEdit::PageText(std::uint64_t firstLine) {
  PreviewPage page;
  // The heading takes one line of the page.
  const std::uint32_t rows = std::max<std::uint32_t>(1, linesPerPage_ - 1);
  page.firstLine = ClampFirstLine(firstLine, rows);
  page.text = "Offset  \t\t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\n";
  const std::uint64_t end = std::min<std::uint64_t>(viewLines_, page.firstLine + rows);
  char cell[16];
  for (std::uint64_t line = page.firstLine; line < end; ++line) {
    const std::uint64_t offset = line * 16;
    const std::span<const std::uint8_t> bytes =
        Bytes(offset, static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize_ - offset)));
    if (bytes.empty())
      continue;
    std::snprintf(cell, sizeof cell, "%08llX\t", static_cast<unsigned long long>(offset));
    page.text += cell;
    // The last row gets one tab more before its text column.
    const bool last = offset + 16 >= fileSize_;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, "\t%02X", bytes[i]);
        page.text += cell;
      } else {
        page.text += "\t ";
      }
    }
    page.text += last ? "\t\t\t" : "\t\t";
    for (const std::uint8_t b : bytes)
      page.text += b < 0x20 || b >= 0x7F ? '.' : static_cast<char>(b);
    page.text += "\t\n";
  }
  return page;
}

std::uint64_t SwitchPreviewLine(const CFilePreViewEdit& from, std::uint64_t firstLine,
                                const CFilePreViewEdit& to) {
  return to.LineOfOffset(from.OffsetOfLine(firstLine));
}

}  // namespace korvex
