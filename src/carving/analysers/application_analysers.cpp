// SPDX-License-Identifier: GPL-3.0-or-later
// Application files sized from their headers or by a short walk: early Word documents, CHM, PST, DBX,
// Access databases, DWG, EPS with a binary header, OneNote, and the IE history DAT (never sized). Sizes
// are summed in 64 bits and cut to what remains of the device; a header size of 0 is no find.
#include <algorithm>
#include <array>
#include <cstring>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"
#include "scan/scan_options.h"

namespace korvex {

namespace {

// Sets the find's size to `size` cut to the device's end; 0 (no find) for a size of 0.
int HeaderSize(CRawFileInfo& info, IDevice& device, std::uint64_t size) {
  // A header that records a size of 0 yields no find rather than an empty file.
  if (size == 0)
    return 0;
  // The size is clipped to what remains after the start sector, so a header claiming 10,000,000
  // bytes with 4,000,000 left gives 4,000,000.
  info.size = std::min(size, BytesToDeviceEnd(device, info.startSector));
  // Returns 1 only when the clipped size is nonzero, so a find with nothing left before the device
  // end is dropped.
  return info.size != 0;
}

}  // namespace

// ---- Word for DOS / Word 2 -------------------------------------------------------------------------

int FileLowDocAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kA[] = {0xDB, 0xA5, 0x2D, 0x00}, kB[] = {0x94, 0xA6, 0x2E, 0x00};
  // Either 4-byte marker at offset 0 is enough; no other field is checked here.
  if (std::memcmp(sector, kA, 4) != 0 && std::memcmp(sector, kB, 4) != 0)
    return 0;
  info.type = doc_type::kDoc;
  return 1;
}

int FileLowDocAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::uint32_t text = 0;
  std::uint16_t extra = 0;
  // If either field cannot be read through the window, there is no size and no find.
  if (!r.U32(0x124, false, text) || !r.U16(0x128, false, extra))
    return 0;
  // The 32-bit value at 0x124 plus the 16-bit value at 0x128 is rounded up to whole 512-byte
  // sectors, e.g. 1000 + 30 gives (1030 + 511) / 512 * 512 = 1536. The sum is done in 64 bits so
  // it cannot wrap.
  return HeaderSize(info, device, (std::uint64_t{text} + extra + 511) / 512 * 512);
}

// ---- CHM -------------------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 16> kChmGuid1 = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
// It differs from the first identifier only in its first byte.
constexpr std::array<std::uint8_t, 16> kChmGuid2 = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                                    0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

}  // namespace

// Free Pascal's chmcmd writes the first identifier in both places.
int FileCHMAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const ByteSpan s(sector, 512);
  // Besides the tag, the header must hold 96 at offset 8, the first identifier at 24, either
  // identifier at 40, 510 at 96 and zeros at 100, 112 and 116; any mismatch rejects the sector.
  if (std::memcmp(sector, "ITSF", 4) != 0 || Le32(s, 8) != 96 ||
      std::memcmp(sector + 24, kChmGuid1.data(), 16) != 0 ||
      (std::memcmp(sector + 40, kChmGuid2.data(), 16) != 0 &&
       std::memcmp(sector + 40, kChmGuid1.data(), 16) != 0) ||
      Le32(s, 96) != 510 || Le32(s, 100) != 0 || Le32(s, 112) != 0 || Le32(s, 116) != 0)
    return 0;
  info.type = doc_type::kChm;
  return 1;
}

int FileCHMAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::uint64_t size = 0;
  // The 64-bit value at offset 104 is taken as the whole length, then clipped by HeaderSize.
  if (!r.U64(104, false, size))
    return 0;
  return HeaderSize(info, device, size);
}

// ---- PST -------------------------------------------------------------------------------------------

int FilePSTAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (std::memcmp(sector, "!BDN", 4) != 0)
    return 0;
  info.type = doc_type::kPst;
  return 1;
}

int FilePSTAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::uint8_t version = 0;
  // The version byte at offset 10 decides where the end of file is read from.
  if (!r.Byte(10, version))
    return 0;
  // Versions other than 14, 15 or 23 and above keep this fixed 1 MiB, clipped to the device; e.g.
  // version 20 gets 1,048,576 bytes.
  std::uint64_t size = 1'048'576;
  if (version == 14 || version == 15) {
    std::uint32_t eof = 0;  // the ANSI format's 32-bit end of file
    if (!r.U32(168, false, eof))
      return 0;
    size = eof;
  } else if (version >= 23) {
    if (!r.U64(184, false, size))  // the Unicode format's 64-bit end of file
      return 0;
  }
  return HeaderSize(info, device, size);
}

// ---- DBX -------------------------------------------------------------------------------------------

int FileDBXAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kIds[4][16] = {
      {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
  };
  static constexpr std::uint8_t kJmf[] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
  bool known = std::memcmp(sector, kJmf, sizeof kJmf) == 0;
  // Once `known` is true, the remaining identifiers are not compared.
  for (const auto& id : kIds)
    known = known || std::memcmp(sector, id, 16) == 0;
  if (!known)
    return 0;
  info.type = doc_type::kDbx;
  return 1;
}

int FileDBXAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::uint32_t size = 0;
  // The 32-bit value at offset 124 is the size; a 0 there becomes no find through HeaderSize.
  if (!r.U32(124, false, size))
    return 0;
  return HeaderSize(info, device, size);
}

// ---- MDB -------------------------------------------------------------------------------------------

int FileMDBAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kStart[] = {0x00, 0x01, 0x00, 0x00};
  // Sixteen bytes are compared against 15-character literals, so the terminating NUL must also sit
  // at offset 19.
  if (std::memcmp(sector, kStart, 4) != 0 || (std::memcmp(sector + 4, "Standard Jet DB", 16) != 0 &&
                                              std::memcmp(sector + 4, "Standard ACE DB", 16) != 0))
    return 0;
  info.type = doc_type::kMdb;
  return 1;
}

int FileMDBAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  // Jet 3 (version byte 0) has pages of 2048 bytes; Jet 4 and the ACE formats of 4096.
  std::uint8_t version = 0;
  if (!r.Byte(0x14, version))
    return 0;
  // For example, version byte 1 gives 4096-byte pages.
  const std::uint64_t page = version == 0 ? 2048 : 4096;
  // Every page begins with its type: 0 to 5 (definition, data, table, index pages, usage maps).
  std::uint64_t at = page;
  // The walk stops after 4,000,000 pages, or when a whole further page would pass the device end.
  // In either case `at` is the start of the first page not taken.
  for (std::uint32_t pages = 0; pages < 4'000'000 && at + page <= deviceBytes; ++pages) {
    std::uint8_t type = 0;
    // An unreadable byte or a type above 5 ends the walk. For example, with 4096-byte pages, valid
    // pages at 4096, 8192 and 12288 and a bad type at 16384 give 16384 bytes.
    if (!r.Byte(at, type) || type > 5)
      break;
    at += page;
  }
  // Once the version byte was read, this returns 1 even when no page after the first passed.
  info.size = std::min(at, deviceBytes);
  return 1;
}

// ---- DWG -------------------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 16> kDwg2004Sentinel = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                                           0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
constexpr std::array<std::uint8_t, 16> kDwgHeaderSentinel = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                             0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
constexpr std::array<const char*, 6> kDwgVersions = {"AC1018", "AC1015", "AC1014",
                                                     "AC1013", "AC1009", "AC1012"};

}  // namespace

int FileDWGAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const bool known = std::any_of(kDwgVersions.begin(), kDwgVersions.end(),
                                 [&](const char* v) { return std::memcmp(sector, v, 6) == 0; });
  // Besides one of the listed version strings, bytes 6 and 7 must both be zero.
  if (!known || sector[6] != 0 || sector[7] != 0)
    return 0;
  info.type = doc_type::kDwg;
  return 1;
}

int FileDWGAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 512> head;
  if (!r.Read(0, head.data(), head.size()))
    return 0;
  if (std::memcmp(head.data(), "AC1018", 6) == 0) {
    // The sentinel of 2004's encrypted header is written again near the end of the file.
    if (std::memcmp(head.data() + 128, kDwg2004Sentinel.data(), 16) != 0)
      return 0;
    const std::string_view sentinel(reinterpret_cast<const char*>(kDwg2004Sentinel.data()), 16);
    // The search for the repeated sentinel is bounded by the device end, the scan option
    // maxSearchLength and 524,287,999 bytes, whichever is least.
    const std::uint64_t last =
        std::min({deviceBytes, ScanOptions::Instance().maxSearchLength, std::uint64_t{524'287'999}});
    std::uint64_t at = 0;
    // Searching from 144 skips the copy at 128..143. When the bound is under 16 bytes or no copy
    // is found, the whole bound becomes the size.
    if (last < 16 || r.Find(144, last - 16, sentinel, false, at) != WindowReader::Search::kFound)
      return HeaderSize(info, device, last);
    // A copy found at `at` ends the file 108 bytes later, e.g. at = 40,000 gives 40,108 bytes.
    return HeaderSize(info, device, at + 108);
  }
  // CheckSignature accepts AC1009, but it is never sized here, so it is no find.
  if (std::memcmp(head.data(), "AC1009", 6) == 0)
    return 0;
  // R13 to 2002: section locators after the header; the file ends with the furthest section.
  const std::uint32_t headerAt = Le32(head, 13), count = Le32(head, 21);
  std::array<std::uint8_t, 16> sentinel;
  // A zero header offset or count, more than 100 locators, or no sentinel at the header offset
  // rejects the find.
  if (headerAt == 0 || count == 0 || count > 100 || !r.Read(headerAt, sentinel.data(), 16) ||
      sentinel != kDwgHeaderSentinel)
    return 0;
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, 9> record;
    // Locators are 9 bytes each from offset 25: bytes 1..4 hold a section offset and bytes 5..8
    // its size.
    if (!r.Read(25 + 9 * std::uint64_t{i}, record.data(), record.size()))
      return 0;
    // The end is the largest offset plus size, summed in 64 bits; e.g. locators (100, 500) and
    // (2000, 300) give 2300.
    end = std::max(end, std::uint64_t{Le32(record, 1)} + Le32(record, 5));
  }
  return HeaderSize(info, device, end);
}

// ---- EPS -------------------------------------------------------------------------------------------

int FileEPSAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kMagic[] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (std::memcmp(sector, kMagic, 4) != 0 || sector[28] != 0xFF || sector[29] != 0xFF)
    return 0;
  const std::uint8_t a = sector[30], b = sector[31];
  // Bytes 30 and 31 must form one of the three listed pairs; anything else rejects the sector.
  if (!((a == 0x25 && b == 0x21) || (a == 0 && b == 0) || (a == 0x49 && b == 0x49)))
    return 0;
  info.type = doc_type::kEps;
  return 1;
}

int FileEPSAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 28> h;
  if (!r.Read(0, h.data(), h.size()))
    return 0;
  // PostScript, WMF preview and TIFF preview: each an offset and a length; the file ends with the
  // furthest section.
  std::uint64_t end = 0;
  for (int section = 0; section < 3; ++section) {
    // The offset and length pairs sit at 4/8, 12/16 and 20/24. A section whose length is 0 is
    // ignored whatever its offset says.
    const std::uint32_t offset = Le32(h, 4 + 8 * section), length = Le32(h, 8 + 8 * section);
    if (length)
      end = std::max(end, std::uint64_t{offset} + length);
  }
  return HeaderSize(info, device, end);
}

// ---- OneNote and DAT -------------------------------------------------------------------------------

int FileONEAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kId[] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                         0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  // Only this 16-byte identifier at offset 0 is checked.
  if (std::memcmp(sector, kId, 16) != 0)
    return 0;
  info.type = doc_type::kOne;
  return 1;
}

int FileONEAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  // No length is read from the file: every find gets 1 MiB, clipped to the device.
  return HeaderSize(info, device, 1'048'576);
}

int FileDATAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  static constexpr std::uint8_t kMagic[] = {0x30, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Only this 8-byte marker at offset 0 is checked.
  if (std::memcmp(sector, kMagic, 8) != 0)
    return 0;
  info.type = doc_type::kDat;
  return 1;
}

}  // namespace korvex
