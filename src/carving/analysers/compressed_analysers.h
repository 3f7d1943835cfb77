// SPDX-License-Identifier: GPL-3.0-or-later
// The analysers of compressed files and of SQLite databases: 7z (sized by its start header), XZ (by its
// blocks, index and stream footer), BZip2 and gzip (decoded with libbz2 and zlib to their streams' ends,
// the gzip trailer's CRC and length checked) and SQLite (page size times page count).
#pragma once

#include <cstdint>

#include "carving/raw_file_analyser.h"

namespace korvex {

// Catalogue ids of these types.
namespace compressed_type {
inline constexpr std::uint32_t kGz = 26;
inline constexpr std::uint32_t k7z = 92;
inline constexpr std::uint32_t kXz = 93;
inline constexpr std::uint32_t kBz2 = 94;
inline constexpr std::uint32_t kSqlite = 95;
}  // namespace compressed_type

// 7z archives: the start header's CRC-32 covers the offset and size of the next header, which end the
// file; that header's own CRC-32 confirms the end.
class File7ZAnalyser : public IRawFileAnalyser {
 public:
  File7ZAnalyser() : IRawFileAnalyser(compressed_type::k7z) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "7Z"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == '7'; }
};

// XZ streams: blocks whose headers give their compressed size are stepped over; otherwise the stream
// footer is searched for. The footer, the index it points back to (decoded by liblzma) and the blocks'
// sizes must agree. Streams that follow one another directly are one file.
class FileXZAnalyser : public IRawFileAnalyser {
 public:
  FileXZAnalyser() : IRawFileAnalyser(compressed_type::kXz) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "XZ"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xFD; }
};

// BZip2 streams, decoded with libbz2 to their end-of-stream marker; streams that follow one another
// directly (parallel compressors write them) are one file.
class FileBZ2Analyser : public IRawFileAnalyser {
 public:
  FileBZ2Analyser() : IRawFileAnalyser(compressed_type::kBz2) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "BZ2"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'B'; }
};

// gzip (and .tar.gz): each member inflated with zlib to the end of its deflate stream and its 8-byte
// trailer, whose CRC-32 and length zlib checks; members that follow one another directly are one file.
class FileGZAnalyser : public IRawFileAnalyser {
 public:
  FileGZAnalyser() : IRawFileAnalyser(compressed_type::kGz) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "GZ"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0x1F; }
};

// SQLite 3 databases: the header's page size times its page count, when the header says that count is
// current; the first page must be the schema table's b-tree page.
class FileSQLiteAnalyser : public IRawFileAnalyser {
 public:
  FileSQLiteAnalyser() : IRawFileAnalyser(compressed_type::kSqlite) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "SQLITE"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'S'; }
};

}  // namespace korvex
