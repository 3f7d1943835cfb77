// SPDX-License-Identifier: GPL-3.0-or-later
// The text and hex pages of the file preview, over the extracted copy of a found file. The file is read
// through a window of at most 1 MiB, so a large file is never held whole; the front end only asks for
// the page that starts at a line and shows the text it gets back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace korvex {

// One page of a view: its text and the line it really starts at (moved back so the last page is full).
struct PreviewPage {
  std::string text;
  std::uint64_t firstLine = 0;
};

// What the text and hex views share: the windowed reader and the page size.
class CFilePreViewEdit {
 public:
  static constexpr std::uint64_t kMaxFileSize = 104'857'600;  // larger files are not shown
  static constexpr std::size_t kWindowBytes = 1'048'576;

  virtual ~CFilePreViewEdit() = default;

  virtual std::uint64_t LineOfOffset(std::uint64_t offset) const = 0;
  virtual std::uint64_t OffsetOfLine(std::uint64_t line) const = 0;
  // Opens the file and counts its lines. False, with no lines, when it cannot be read or is larger
  // than kMaxFileSize.
  virtual bool LoadFile(const std::string& path);
  virtual PreviewPage PageText(std::uint64_t firstLine) = 0;
  // Lines that fit the view's height (at least one).
  virtual void Relayout(std::uint32_t linesThatFit) {
    linesPerPage_ = std::max<std::uint32_t>(1, linesThatFit);
  }

  std::uint64_t ViewLines() const { return viewLines_; }
  std::uint64_t FileSize() const { return fileSize_; }
  std::uint32_t LinesPerPage() const { return linesPerPage_; }

 protected:
  // The bytes [offset, offset + n) with n at most the window, read again from `offset` when they are
  // not in the window; empty when the file ends first or a read fails.
  std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::size_t n);
  // Reads up to `n` bytes at `offset` past the window; the count read.
  std::size_t ReadInto(std::uint64_t offset, std::uint8_t* buffer, std::size_t n);
  // The first line shown when a page starting at `firstLine` would run past the last line.
  std::uint64_t ClampFirstLine(std::uint64_t firstLine, std::uint32_t pageLines) const;

  std::uint64_t viewLines_ = 0;
  std::uint64_t fileSize_ = 0;
  std::uint32_t linesPerPage_ = 1;

 private:
  UniqueFd fd_;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
};

// Text: lines end after a line feed or after 160 bytes, a break never splitting a UTF-8 sequence.
// Control bytes show as blanks, bytes that are not UTF-8 as "." (as in the hex view).
class CTextFilePreViewEdit : public CFilePreViewEdit {
 public:
  static constexpr std::size_t kLineBytes = 160;

  std::uint64_t LineOfOffset(std::uint64_t offset) const override;
  std::uint64_t OffsetOfLine(std::uint64_t line) const override;
  bool LoadFile(const std::string& path) override;
  PreviewPage PageText(std::uint64_t firstLine) override;

 private:
  std::vector<std::uint32_t> lineStarts_;  // one per line, then the file size
};

// Hex: a heading, then 16 bytes a line with their offset, values and characters.
class CHexFilePreViewEdit : public CFilePreViewEdit {
 public:
  std::uint64_t LineOfOffset(std::uint64_t offset) const override;
  std::uint64_t OffsetOfLine(std::uint64_t line) const override;
  bool LoadFile(const std::string& path) override;
  PreviewPage PageText(std::uint64_t firstLine) override;
};

// The line of `to` that shows the first byte of line `firstLine` of `from`: switching tabs keeps the place.
std::uint64_t SwitchPreviewLine(const CFilePreViewEdit& from, std::uint64_t firstLine,
                                const CFilePreViewEdit& to);

}  // namespace korvex
