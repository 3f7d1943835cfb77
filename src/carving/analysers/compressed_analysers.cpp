// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/analysers/compressed_analysers.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"
#include "scan/scan_options.h"

namespace korvex {

namespace {

// Streams that follow one another directly and are taken as one file, at most.
constexpr std::uint32_t kMaxStreams = 100'000;
// Output of a decoder that only measures its input is thrown away through this much memory.
constexpr std::size_t kScratchBytes = 64 * 1024;
// A stream that would decode to more than this is taken for a decompression bomb: it would hold the
// scan for minutes.
constexpr std::uint64_t kMaxOutput = std::uint64_t{8} << 30;

// The CRC-32 (zlib's) of `length` bytes at `from`; false when the device has no data there.
bool Crc32At(WindowReader& r, std::uint64_t from, std::uint64_t length, std::uint32_t& crc) {
  uLong c = crc32(0L, Z_NULL, 0);
  while (length) {
    std::uint64_t available = 0;
    const std::uint8_t* p = r.Span(from, available);
    if (!p)
      return false;
    const auto n = static_cast<uInt>(std::min<std::uint64_t>({available, length, 1u << 30}));
    c = crc32(c, p, n);
    from += n;
    length -= n;
  }
  crc = static_cast<std::uint32_t>(c);
  return true;
}

std::uint32_t Crc32Of(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// The end of streams that follow one another directly (an XZ, BZip2 or gzip file may hold several):
// `streamEnd(start)` is the end of the stream at `start` or 0, `nextStarts(end)` whether another stream
// begins at `end`. 0 when not even the first stream ends.
template <typename StreamEnd, typename NextStarts>
std::uint64_t ConsecutiveStreamsEnd(StreamEnd streamEnd, NextStarts nextStarts) {
  std::uint64_t end = 0;
  for (std::uint32_t stream = 0; stream < kMaxStreams; ++stream) {
    const std::uint64_t next = streamEnd(end);
    if (next == 0)
      break;
    end = next;
    if (!nextStarts(end))
      break;
  }
  return end;
}

}  // namespace

// ---- 7z --------------------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 6> k7zMagic = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t k7zStartHeader = 32;  // magic, version, CRC, next-header offset, size and CRC

}  // namespace

int File7ZAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const ByteSpan b(sector, 512);
  if (std::memcmp(sector, k7zMagic.data(), k7zMagic.size()) != 0 || b[6] != 0 || b[7] > 9)
    return 0;
  // The start header's CRC-32 covers the next header's offset, size and CRC.
  if (Crc32Of(sector + 12, 20) != Le32(b, 8))
    return 0;
  info.type = compressed_type::k7z;
  return 1;
}

int File7ZAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, k7zStartHeader> h;
  if (!r.Read(0, h.data(), h.size()))
    return 0;
  const std::uint64_t offset = Le64(h, 12), length = Le64(h, 20);
  const std::uint32_t crc = Le32(h, 28);
  if (offset > WindowReader::kMaxOffset || length > WindowReader::kMaxOffset)
    return 0;
  const std::uint64_t header = k7zStartHeader + offset, end = header + length;
  if (end > deviceBytes)
    return 0;
  if (length == 0) {
    // An empty archive has no next header at all.
    if (offset != 0)
      return 0;
    info.size = k7zStartHeader;
    return 1;
  }
  // The next header is a plain (1) or an encoded (0x17) header, and its CRC-32 must match.
  std::uint8_t kind = 0;
  std::uint32_t actual = 0;
  if (!r.Byte(header, kind) || (kind != 0x01 && kind != 0x17) || !Crc32At(r, header, length, actual) ||
      actual != crc)
    return 0;
  info.size = end;
  return 1;
}

// ---- XZ --------------------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 6> kXzMagic = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr std::uint64_t kXzHeader = 12;  // stream header and stream footer alike
constexpr std::uint64_t kXzIndexMemory = 64u << 20;

std::uint64_t Pad4(std::uint64_t n) {
  return (n + 3) & ~std::uint64_t{3};
}

// Decodes the index at `at` with liblzma. With `length` nonzero the index must be exactly that long;
// on success `length` is its size and `streamSize` the size of the stream the index describes.
bool DecodeXzIndex(WindowReader& r, std::uint64_t at, std::uint64_t limit, std::uint64_t& length,
                   std::uint64_t& streamSize) {
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma_index_decoder(&s, &index, kXzIndexMemory) != LZMA_OK)
    return false;
  const std::uint64_t end = length ? std::min(limit, at + length) : limit;
  lzma_ret ret = LZMA_OK;
  std::uint64_t p = at;
  while (ret == LZMA_OK && p < end) {
    std::uint64_t available = 0;
    const std::uint8_t* bytes = r.Span(p, available);
    if (!bytes)
      break;
    const std::size_t n = static_cast<std::size_t>(std::min(available, end - p));
    s.next_in = bytes;
    s.avail_in = n;
    ret = lzma_code(&s, LZMA_RUN);
    p += n - s.avail_in;
  }
  const bool ok = ret == LZMA_STREAM_END && (length == 0 || s.total_in == length);
  if (ok) {
    length = s.total_in;
    streamSize = lzma_index_stream_size(index);
  }
  lzma_end(&s);
  if (index)
    lzma_index_end(index, nullptr);
  return ok;
}

// True when the 12 bytes at `at` are a stream footer that agrees with the header's flags; its
// backward size (the index's length) goes to `indexLength`.
bool XzFooterAt(WindowReader& r, std::uint64_t at, const lzma_stream_flags& header,
                std::uint64_t& indexLength) {
  std::array<std::uint8_t, kXzHeader> f;
  lzma_stream_flags footer;
  if (!r.Read(at, f.data(), f.size()) || lzma_stream_footer_decode(&footer, f.data()) != LZMA_OK ||
      lzma_stream_flags_compare(&header, &footer) != LZMA_OK)
    return false;
  indexLength = footer.backward_size;
  return true;
}

// The end of the XZ stream that starts at `start`, or 0.
std::uint64_t XzStreamEnd(WindowReader& r, std::uint64_t start, std::uint64_t deviceBytes) {
  std::array<std::uint8_t, kXzHeader> h;
  lzma_stream_flags flags;
  if (!r.Read(start, h.data(), h.size()) || lzma_stream_header_decode(&flags, h.data()) != LZMA_OK)
    return 0;
  const std::uint64_t checkSize = lzma_check_size(flags.check);
  std::uint64_t p = start + kXzHeader;
  // Blocks whose headers state their compressed size are stepped over; the index follows the last.
  for (std::uint32_t block = 0; block < 4'000'000 && p < deviceBytes; ++block) {
    std::array<std::uint8_t, 1024> b;
    if (!r.Byte(p, b[0]))
      return 0;
    if (b[0] == 0) {
      std::uint64_t indexLength = 0, streamSize = 0, footerLength = 0;
      if (!DecodeXzIndex(r, p, deviceBytes, indexLength, streamSize))
        return 0;
      const std::uint64_t footer = p + indexLength;
      if (footer + kXzHeader > deviceBytes || !XzFooterAt(r, footer, flags, footerLength) ||
          footerLength != indexLength || streamSize != footer + kXzHeader - start)
        return 0;
      return footer + kXzHeader;
    }
    const std::size_t headerSize = (std::size_t{b[0]} + 1) * 4;
    if (!r.Read(p, b.data(), headerSize) || Crc32Of(b.data(), headerSize - 4) != Le32(b, headerSize - 4) ||
        (b[1] & 0x3C) != 0)
      return 0;
    if (!(b[1] & 0x40))
      break;  // no compressed size: the footer is searched for
    lzma_vli compressed = 0;
    std::size_t at = 2;
    if (lzma_vli_decode(&compressed, nullptr, b.data(), &at, headerSize - 4) != LZMA_OK || compressed == 0 ||
        compressed > WindowReader::kMaxOffset)
      return 0;
    p += headerSize + Pad4(compressed) + checkSize;
  }
  // The footer ends on a multiple of four bytes from the stream's start with the magic "YZ"; it points
  // back to an index that must describe a stream of exactly that length.
  const std::uint64_t last = std::min(deviceBytes, p + ScanOptions::Instance().maxSearchLength);
  std::uint64_t from = p + 10;
  for (;;) {
    std::uint64_t at = 0;
    if (from + 2 > last || r.Find(from, last - 2, "YZ", false, at) != WindowReader::Search::kFound)
      return 0;
    from = at + 1;
    const std::uint64_t footer = at - 10;
    std::uint64_t indexLength = 0, streamSize = 0;
    if ((at + 2 - start) % 4 != 0 || !XzFooterAt(r, footer, flags, indexLength) || indexLength > footer - p)
      continue;
    if (DecodeXzIndex(r, footer - indexLength, footer, indexLength, streamSize) &&
        streamSize == footer + kXzHeader - start)
      return footer + kXzHeader;
  }
}

}  // namespace

int FileXZAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  lzma_stream_flags flags;
  if (sector[0] != kXzMagic[0] || lzma_stream_header_decode(&flags, sector) != LZMA_OK)
    return 0;
  info.type = compressed_type::kXz;
  return 1;
}

int FileXZAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  const std::string_view magic(reinterpret_cast<const char*>(kXzMagic.data()), kXzMagic.size());
  const std::uint64_t end =
      ConsecutiveStreamsEnd([&](std::uint64_t start) { return XzStreamEnd(r, start, deviceBytes); },
                            [&](std::uint64_t at) { return r.Matches(at, magic); });
  if (end == 0)
    return 0;
  info.size = end;
  return 1;
}

// ---- BZip2 -----------------------------------------------------------------------------------------

namespace {

// "BZh", a block size of 1 to 9, then the first block's magic (pi) or the end-of-stream magic (the
// square root of pi) of an empty stream.
bool IsBz2Start(const std::uint8_t* b) {
  static constexpr std::uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static constexpr std::uint8_t kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  return b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9' &&
         (std::memcmp(b + 4, kBlock, 6) == 0 || std::memcmp(b + 4, kEnd, 6) == 0);
}

// The end of the BZip2 stream that starts at `start`, or 0.
std::uint64_t Bz2StreamEnd(WindowReader& r, std::uint64_t start, std::uint64_t deviceBytes,
                           std::vector<char>& scratch) {
  bz_stream s;
  std::memset(&s, 0, sizeof s);
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
    return 0;
  std::uint64_t p = start, end = 0;
  int ret = BZ_OK;
  while (ret == BZ_OK && p < deviceBytes) {
    std::uint64_t available = 0;
    const std::uint8_t* bytes = r.Span(p, available);
    if (!bytes)
      break;
    const auto n = static_cast<unsigned>(std::min<std::uint64_t>({available, deviceBytes - p, 1u << 30}));
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    s.avail_in = n;
    // Output is drained until the decoder wants more input or the stream ends.
    do {
      s.next_out = scratch.data();
      s.avail_out = static_cast<unsigned>(scratch.size());
      ret = BZ2_bzDecompress(&s);
      if ((std::uint64_t{s.total_out_hi32} << 32 | s.total_out_lo32) > kMaxOutput)
        ret = BZ_DATA_ERROR;
    } while (ret == BZ_OK && (s.avail_in > 0 || s.avail_out == 0));
    p += n - s.avail_in;
  }
  if (ret == BZ_STREAM_END)
    end = p;
  BZ2_bzDecompressEnd(&s);
  return end;
}

}  // namespace

int FileBZ2Analyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (!IsBz2Start(sector))
    return 0;
  info.type = compressed_type::kBz2;
  return 1;
}

int FileBZ2Analyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::vector<char> scratch(kScratchBytes);
  const std::uint64_t end =
      ConsecutiveStreamsEnd([&](std::uint64_t start) { return Bz2StreamEnd(r, start, deviceBytes, scratch); },
                            [&](std::uint64_t at) {
                              std::array<std::uint8_t, 10> head;
                              return r.Read(at, head.data(), head.size()) && IsBz2Start(head.data());
                            });
  if (end == 0)
    return 0;
  info.size = end;
  return 1;
}

// ---- gzip ------------------------------------------------------------------------------------------

namespace {

// ID1, ID2, the deflate method and no reserved flag bits.
bool IsGzipStart(const std::uint8_t* b) {
  return b[0] == 0x1F && b[1] == 0x8B && b[2] == 8 && (b[3] & 0xE0) == 0;
}

// The end of the gzip member that starts at `start`, or 0: zlib checks the header, inflates, and
// checks the trailer's CRC-32 and length against what it inflated.
std::uint64_t GzipMemberEnd(WindowReader& r, std::uint64_t start, std::uint64_t deviceBytes,
                            std::vector<unsigned char>& scratch) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return 0;
  std::uint64_t p = start, end = 0;
  int ret = Z_OK;
  while (ret == Z_OK && p < deviceBytes) {
    std::uint64_t available = 0;
    const std::uint8_t* bytes = r.Span(p, available);
    if (!bytes)
      break;
    const auto n = static_cast<uInt>(std::min<std::uint64_t>({available, deviceBytes - p, 1u << 30}));
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = n;
    do {
      z.next_out = scratch.data();
      z.avail_out = static_cast<uInt>(scratch.size());
      ret = inflate(&z, Z_NO_FLUSH);
      if (z.total_out > kMaxOutput)
        ret = Z_DATA_ERROR;
    } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    // With all input taken and no output pending, zlib asks for more input this way.
    if (ret == Z_BUF_ERROR && z.avail_in == 0)
      ret = Z_OK;
    p += n - z.avail_in;
  }
  if (ret == Z_STREAM_END)
    end = p;
  inflateEnd(&z);
  return end;
}

}  // namespace

int FileGZAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (!IsGzipStart(sector))
    return 0;
  // Where the header's optional fields end inside the sector, the first deflate block must not be of
  // the reserved type 3.
  const ByteSpan b(sector, 512);
  const std::uint8_t flags = b[3];
  std::size_t at = 10;
  if (flags & 0x04)
    at += 2 + Le16(b, 10);
  for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
    if ((flags & field) && at < b.size()) {
      const void* nul = std::memchr(sector + at, 0, b.size() - at);
      at = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - sector) + 1 : b.size();
    }
  }
  if (flags & 0x02)
    at += 2;
  if (at < b.size() && ((b[at] >> 1) & 3) == 3)
    return 0;
  info.type = compressed_type::kGz;
  return 1;
}

int FileGZAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::vector<unsigned char> scratch(kScratchBytes);
  const std::uint64_t end = ConsecutiveStreamsEnd(
      [&](std::uint64_t start) { return GzipMemberEnd(r, start, deviceBytes, scratch); },
      [&](std::uint64_t at) {
        std::array<std::uint8_t, 4> head;
        return r.Read(at, head.data(), head.size()) && IsGzipStart(head.data());
      });
  if (end == 0)
    return 0;
  info.size = end;
  return 1;
}

// ---- SQLite ----------------------------------------------------------------------------------------

namespace {

constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// The page size of a database header (1 stands for 65536), or 0 when it is no power of two in
// 512..65536.
std::uint32_t SqlitePageSize(ByteSpan b) {
  const std::uint32_t raw = Be16(b, 16);
  const std::uint32_t size = raw == 1 ? 65536 : raw;
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 ? size : 0;
}

}  // namespace

int FileSQLiteAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const ByteSpan b(sector, 512);
  if (std::memcmp(sector, kSqliteMagic, sizeof kSqliteMagic) != 0)
    return 0;
  const std::uint32_t pageSize = SqlitePageSize(b);
  // Write and read versions (legacy or WAL), the fixed payload fractions 64, 32, 32, and the first
  // page a table b-tree page (leaf 0x0D or interior 0x05) after the 100-byte header.
  if (pageSize == 0 || b[18] < 1 || b[18] > 2 || b[19] < 1 || b[19] > 2 || pageSize - b[20] < 480 ||
      b[21] != 64 || b[22] != 32 || b[23] != 32 || (b[100] != 0x0D && b[100] != 0x05))
    return 0;
  info.type = compressed_type::kSqlite;
  return 1;
}

int FileSQLiteAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 100> h;
  if (!r.Read(0, h.data(), h.size()))
    return 0;
  const std::uint64_t pageSize = SqlitePageSize(h);
  const std::uint32_t pages = Be32(h, 28), changes = Be32(h, 24), validFor = Be32(h, 92);
  const std::uint32_t freeTrunk = Be32(h, 32), freePages = Be32(h, 36);
  // The page count is current only when written by the same change as the header's version stamp;
  // the free list lies within the pages.
  if (pageSize == 0 || pages == 0 || changes != validFor || freeTrunk > pages || freePages >= pages)
    return 0;
  const std::uint64_t size = pageSize * pages;
  if (size > BytesToDeviceEnd(device, info.startSector))
    return 0;
  info.size = size;
  return 1;
}

}  // namespace korvex
