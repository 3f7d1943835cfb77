// SPDX-License-Identifier: GPL-3.0-or-later
// RAR 4 and 5, CAB, TAR and LZH archives: each sized by walking its own headers (or, for CAB, by the
// header's cabinet size). Walks are bounded by a number of headers, never by a position.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/walk_memo.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"

namespace korvex {

namespace {

constexpr std::uint32_t kMaxHeaders = 10'000'000;

}  // namespace

// ---- RAR -------------------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 7> kRar4 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::array<std::uint8_t, 8> kRar5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// RAR 1.5 to 4.x: blocks of a 7-byte base header (CRC, type, flags, header size) and, for files and
// blocks with flag 0x8000, a 32-bit added size (64 bits with flag 0x100 on file blocks).
int SizeRar4(WindowReader& r, std::uint64_t deviceBytes, std::uint64_t& size) {
  std::uint64_t x = kRar4.size();
  bool first = true;
  for (std::uint32_t blocks = 0; blocks < kMaxHeaders; ++blocks) {
    std::array<std::uint8_t, 40> h{};
    if (x + 7 > deviceBytes || !r.Read(x, h.data(), std::min<std::uint64_t>(h.size(), deviceBytes - x)))
      break;
    const std::uint8_t type = h[2];
    const std::uint16_t flags = Le16(h, 3), headerSize = Le16(h, 5);
    if (type < 0x72 || type > 0x7B || headerSize < 7)
      break;
    if (first && (type != 0x73 || headerSize < 13))
      return 0;  // the main header follows the marker
    first = false;
    std::uint64_t added = 0;
    if (type == 0x73 && (flags & 0x0080))
      return 0;  // the headers after the main one are encrypted: they cannot be walked
    if (type == 0x74 || type == 0x7A) {
      if (headerSize < 32 || (type == 0x74 && h[15] > 5))
        break;
      added = Le32(h, 7);
      if (flags & 0x0100) {
        if (headerSize < 40)
          break;
        added |= std::uint64_t{Le32(h, 32)} << 32;
      }
    } else if (flags & 0x8000) {
      added = Le32(h, 7);
    }
    x += headerSize + added;
    if (type == 0x7B)
      break;  // the end of the archive
  }
  if (first)
    return 0;
  size = std::min(x, deviceBytes);
  return 1;
}

// A RAR 5 variable-length integer at `at` (7 bits a byte, low bits first, at most 10 bytes).
bool Vint(const std::uint8_t* bytes, std::size_t n, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 70 && at < n; shift += 7) {
    const std::uint8_t b = bytes[at++];
    if (shift < 64)
      value |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80))
      return true;
  }
  return false;
}

// RAR 5: headers of a CRC32, a header size, type and flags (variable-length), optional extra and data
// sizes; the end-of-archive header (type 5) ends the walk.
int SizeRar5(WindowReader& r, std::uint64_t deviceBytes, std::uint64_t& size) {
  std::uint64_t x = kRar5.size();
  bool first = true;
  for (std::uint32_t headers = 0; headers < kMaxHeaders; ++headers) {
    std::array<std::uint8_t, 48> h{};
    if (x + 8 > deviceBytes || !r.Read(x, h.data(), std::min<std::uint64_t>(h.size(), deviceBytes - x)))
      break;
    std::size_t p = 4;
    std::uint64_t headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
    if (!Vint(h.data(), h.size(), p, headerSize) || headerSize < 3 || headerSize > 0x200000)
      break;
    const std::size_t sizeBytes = p - 4;
    if (!Vint(h.data(), h.size(), p, type) || !Vint(h.data(), h.size(), p, flags))
      break;
    if ((flags & 1) && !Vint(h.data(), h.size(), p, extra))
      break;
    if ((flags & 2) && !Vint(h.data(), h.size(), p, data))
      break;
    if (type < 1 || type > 5 || p > 4 + sizeBytes + headerSize || data > deviceBytes)
      break;
    if (first && type != 1 && type != 4)
      return 0;
    if (type == 4)
      return 0;  // archive encryption: the headers that follow are encrypted
    first = false;
    x += 4 + sizeBytes + headerSize + data;
    if (type == 5)
      break;
  }
  if (first)
    return 0;
  size = std::min(x, deviceBytes);
  return 1;
}

}  // namespace

int FileRARAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (std::memcmp(sector, kRar4.data(), kRar4.size()) != 0 &&
      std::memcmp(sector, kRar5.data(), kRar5.size()) != 0)
    return 0;
  info.type = doc_type::kRar;
  return 1;
}

int FileRARAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 8> mark;
  if (!r.Read(0, mark.data(), mark.size()))
    return 0;
  std::uint64_t size = 0;
  const int sized = std::memcmp(mark.data(), kRar5.data(), kRar5.size()) == 0
                        ? SizeRar5(r, deviceBytes, size)
                        : SizeRar4(r, deviceBytes, size);
  if (!sized)
    return 0;
  info.size = size;
  return 1;
}

// ---- CAB -------------------------------------------------------------------------------------------

int FileCABAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const ByteSpan s(sector, 512);
  if (std::memcmp(sector, "MSCF", 4) != 0 || Le32(s, 4) != 0 || Le32(s, 12) != 0 || Le32(s, 20) != 0 ||
      sector[24] != 3 || sector[25] != 1 || Le32(s, 8) == 0)
    return 0;
  info.type = doc_type::kCab;
  return 1;
}

int FileCABAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::uint32_t size = 0;
  if (!r.U32(8, false, size) || size < 36)
    return 0;
  info.size = std::min<std::uint64_t>(size, deviceBytes);
  return 1;
}

// ---- TAR -------------------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kRecord = 10240;  // GNU tar's default record: 20 blocks, the last ones zeros

// An octal field (leading spaces, digits, then NUL or space), or a base-256 one (first byte 0x80 and a
// big-endian number). False for anything else.
bool ParseNumber(const std::uint8_t* field, std::size_t n, std::uint64_t& value) {
  value = 0;
  if (field[0] == 0x80) {
    for (std::size_t i = 1; i < n; ++i) {
      if (value >> 56)
        return false;
      value = value << 8 | field[i];
    }
    return true;
  }
  std::size_t i = 0;
  while (i < n && field[i] == ' ')
    ++i;
  bool digits = false;
  for (; i < n && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value << 3 | static_cast<std::uint64_t>(field[i] - '0');
    digits = true;
  }
  for (; i < n; ++i) {
    if (field[i] != 0 && field[i] != ' ')
      return false;
  }
  return digits || value == 0;
}

// A ustar (POSIX or GNU) header whose checksum is right.
bool TarHeader(const std::uint8_t* h) {
  if (std::memcmp(h + 257, "ustar", 5) != 0)
    return false;
  std::uint64_t stored = 0;
  if (!ParseNumber(h + 148, 8, stored))
    return false;
  std::uint64_t sum = 8 * ' ';
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? 0 : h[i];
  return stored == sum;
}

bool Zero(const std::uint8_t* b, std::size_t n) {
  return std::all_of(b, b + n, [](std::uint8_t c) { return c == 0; });
}

WalkMemo& TarMemo() {
  static WalkMemo memo;
  return memo;
}

}  // namespace

int FileTARAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (!TarHeader(sector))
    return 0;
  info.type = doc_type::kTar;
  return 1;
}

int FileTARAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint32_t sectorSize = device.GetBytesPerSector();
  if (TarMemo().Answer(device, sectorSize, info))
    return 1;
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  WalkMemo::Walk walk;
  walk.startSector = info.startSector;
  std::vector<std::uint64_t> members;
  std::uint64_t c = 0;
  // After the end blocks, the zero blocks that follow them (at most a record's worth): a walk takes
  // those that fill the record counted from where it started.
  std::uint64_t zeros = 0;
  std::array<std::uint8_t, kBlock> h;
  for (std::uint32_t headers = 0; headers < kMaxHeaders; ++headers) {
    if (c + kBlock > deviceBytes || !r.Read(c, h.data(), h.size()))
      break;
    if (Zero(h.data(), h.size())) {
      // The end: two zero blocks (or one, when data follows it).
      c += kBlock;
      if (c + kBlock <= deviceBytes && r.Read(c, h.data(), h.size()) && Zero(h.data(), h.size())) {
        c += kBlock;
        while (zeros < kRecord / kBlock && c + (zeros + 1) * kBlock <= deviceBytes &&
               r.Read(c + zeros * kBlock, h.data(), h.size()) && Zero(h.data(), h.size()))
          ++zeros;
      }
      break;
    }
    if (!TarHeader(h.data()))
      break;
    std::uint64_t size = 0;
    if (!ParseNumber(h.data() + 124, 12, size) || size > deviceBytes)
      break;
    // Links, devices, folders and FIFOs have no data whatever their size field says.
    const std::uint8_t flag = h[156];
    if (flag >= '1' && flag <= '6')
      size = 0;
    if (c > 0)
      members.push_back(c);
    c += kBlock + (size + kBlock - 1) / kBlock * kBlock;
  }
  if (c == 0)
    return 0;
  c = std::min(c, deviceBytes);
  auto endFrom = [&](std::uint64_t from) {
    const std::uint64_t toRecord = (kRecord - (c - from) % kRecord) % kRecord / kBlock;
    return c + std::min(zeros, toRecord) * kBlock;
  };
  info.size = endFrom(0);
  // Inside: the members walked. They are whole files, but the archive hands them back whole; carved
  // again on their own they would be written twice.
  info.enclosedBytes = info.size;
  walk.size = info.size;
  for (std::uint64_t m : members)
    walk.members.push_back({m, endFrom(m), doc_type::kTar});
  if (!walk.members.empty())
    TarMemo().Remember(device, sectorSize, std::move(walk));
  return 1;
}

// ---- LZH -------------------------------------------------------------------------------------------

namespace {

// "-lh0-" to "-lh7-", "-lhd-" (a folder), "-lzs-", "-lz4-", "-lz5-" at offset 2, and a header level of 0
// to 2.
bool LzhHeader(const std::uint8_t* h) {
  if (h[2] != '-' || h[3] != 'l' || h[6] != '-' || h[20] > 2)
    return false;
  const std::uint8_t a = h[4], b = h[5];
  if (a == 'h')
    return (b >= '0' && b <= '7') || b == 'd';
  return a == 'z' && (b == 's' || b == '4' || b == '5');
}

}  // namespace

int FileLZHAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (!LzhHeader(sector) || (sector[20] < 2 && sector[0] < 22))
    return 0;
  info.type = doc_type::kLzh;
  return 1;
}

int FileLZHAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::uint64_t x = 0;
  for (std::uint32_t headers = 0; headers < kMaxHeaders; ++headers) {
    std::array<std::uint8_t, 24> h{};
    if (x >= deviceBytes || !r.Read(x, h.data(), std::min<std::uint64_t>(h.size(), deviceBytes - x)))
      break;
    if (h[0] == 0) {
      x += 1;  // the archive's end byte
      break;
    }
    if (!LzhHeader(h.data()))
      break;
    // Level 0 and 1: the header size byte counts from offset 2, and a level-1 compressed size
    // includes the extended headers; level 2: a 16-bit size of the whole header.
    const std::uint64_t header = h[20] == 2 ? Le16(h, 0) : std::uint64_t{h[0]} + 2;
    if (header < 22)
      break;
    x += header + Le32(h, 7);
  }
  if (x == 0)
    return 0;
  info.size = std::min(x, deviceBytes);
  return 1;
}

}  // namespace korvex
