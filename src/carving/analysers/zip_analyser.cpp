// SPDX-License-Identifier: GPL-3.0-or-later
// ZIP archives: a walk over the local headers (with their data and data descriptors), the central
// directory, the ZIP64 records and the end record with its comment. The names of the local headers
// refine the type to the Office Open XML documents.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/walk_memo.h"
#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"
#include "scan/scan_options.h"

namespace korvex {

namespace {

constexpr std::uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50,
                        kDescriptor = 0x08074B50, kZip64End = 0x06064B50, kZip64Locator = 0x07064B50,
                        kSignature = 0x05054B50, kExtraData = 0x08064B50;
// Records walked at most: the central directory holds one per member, as the local headers do.
constexpr std::uint32_t kMaxRecords = 4'000'000;

// The published compression methods: stored, shrunk, reduced, imploded, tokenized, deflated,
// Deflate64, PKWARE DCL, BZip2, LZMA, IBM TERSE, LZ77, Zstandard, MP3, XZ, JPEG, WavPack, PPMd, AES.
bool KnownMethod(std::uint16_t method) {
  return method <= 10 || method == 12 || method == 14 || method == 18 || method == 19 || method == 20 ||
         (method >= 93 && method <= 99);
}

bool AcceptableLocal(ByteSpan h) {
  return Le32(h, 0) == kLocal && KnownMethod(Le16(h, 8)) && Le16(h, 26) <= 1040;
}

// The Office type a member's name gives, 0 for none.
std::uint32_t OfficeType(std::string_view name) {
  struct Prefix {
    std::string_view prefix;
    std::uint32_t type;
  };
  static constexpr Prefix kPrefixes[] = {{"word/", doc_type::kDocx},
                                         {"xl/", doc_type::kXlsx},
                                         {"ppt/", doc_type::kPptx},
                                         {"visio/", doc_type::kVsdx}};
  for (const Prefix& p : kPrefixes) {
    if (name.substr(0, p.prefix.size()) == p.prefix)
      return p.type;
  }
  return 0;
}

// The OpenDocument type that the stored "mimetype" member's content names, 0 for none.
std::uint32_t OpenDocumentType(std::string_view mimetype) {
  struct Kind {
    std::string_view mimetype;
    std::uint32_t type;
  };
  static constexpr Kind kKinds[] = {{"application/vnd.oasis.opendocument.text", doc_type::kOdt},
                                    {"application/vnd.oasis.opendocument.spreadsheet", doc_type::kOds},
                                    {"application/vnd.oasis.opendocument.presentation", doc_type::kOdp}};
  for (const Kind& k : kKinds) {
    if (mimetype == k.mimetype)
      return k.type;
  }
  return 0;
}

WalkMemo& Memo() {
  static WalkMemo memo;
  return memo;
}

// Where a member's data descriptor ends when its local header left the sizes to it: the first
// descriptor, with or without its signature, whose compressed size is the distance from `dataStart`.
// A signature in the data whose size does not match is not one. 0 when none is found.
std::uint64_t DescriptorEnd(WindowReader& r, std::uint64_t dataStart, std::uint64_t last) {
  std::uint64_t from = dataStart;
  while (from <= last) {
    std::uint64_t at = 0;
    if (r.Find(from, last, "PK", false, at) != WindowReader::Search::kFound)
      return 0;
    std::array<std::uint8_t, 24> d;
    if (!r.Read(at, d.data(), d.size()))
      return 0;
    const std::uint32_t sig = Le32(d, 0);
    const std::uint64_t distance = at - dataStart;
    if (sig == kDescriptor) {
      if (Le32(d, 8) == distance && distance <= 0xFFFFFFFFu)
        return at + 16;
      if (Le64(d, 8) == distance)
        return at + 24;  // ZIP64: sizes of 64 bits
    } else if ((sig == kLocal || sig == kCentral) && at >= dataStart + 12) {
      // A descriptor without its signature ends right before the next record.
      std::array<std::uint8_t, 12> plain;
      if (r.Read(at - 12, plain.data(), plain.size()) && Le32(plain, 4) == distance - 12)
        return at;
    }
    from = at + 1;
  }
  return 0;
}

}  // namespace

int FileZIPAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  const ByteSpan s(sector, 512);
  // "PK00": the mark of an archive written for spanning that fitted on one volume.
  const bool spanned = Le32(s, 0) == 0x30304B50;
  if (!AcceptableLocal(s.subspan(spanned ? 4 : 0)))
    return 0;
  info.type = doc_type::kZip;
  return 1;
}

int FileZIPAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const std::uint32_t sectorSize = device.GetBytesPerSector();
  if (Memo().Answer(device, sectorSize, info))
    return 1;
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::array<std::uint8_t, 4> mark;
  if (!r.Read(0, mark.data(), mark.size()))
    return 0;
  std::uint64_t x = Le32(mark, 0) == 0x30304B50 ? 4 : 0;

  WalkMemo::Walk walk;
  walk.startSector = info.startSector;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> locals;  // offset, Office type of the name
  bool ended = false;
  for (std::uint32_t records = 0; records < kMaxRecords && !ended; ++records) {
    std::array<std::uint8_t, 64> h{};
    if (x >= deviceBytes || !r.Read(x, h.data(), std::min<std::uint64_t>(h.size(), deviceBytes - x)))
      break;
    const std::uint32_t sig = Le32(h, 0);
    std::uint64_t next = 0;
    if (sig == kLocal) {
      if (!AcceptableLocal(h))
        break;
      const std::uint16_t flags = Le16(h, 6), nameLength = Le16(h, 26), extraLength = Le16(h, 28);
      std::uint64_t packed = Le32(h, 18);
      std::array<std::uint8_t, 1040> name;
      if (!r.Read(x + 30, name.data(), nameLength))
        break;
      const std::string_view memberName(reinterpret_cast<const char*>(name.data()), nameLength);
      const std::uint64_t dataStart = x + 30 + nameLength + extraLength;
      std::uint32_t memberType = OfficeType(memberName);
      if (memberName == "mimetype" && Le16(h, 8) == 0 && packed <= 80) {
        std::array<std::uint8_t, 80> content;
        const auto length = static_cast<std::size_t>(packed);
        if (r.Read(dataStart, content.data(), length))
          memberType =
              OpenDocumentType(std::string_view(reinterpret_cast<const char*>(content.data()), length));
      }
      locals.emplace_back(x, memberType);
      const bool zip64 = packed == 0xFFFFFFFF;
      if (zip64) {
        // ZIP64: the extra field 0x0001 holds the 64-bit sizes, the original size first.
        std::array<std::uint8_t, 0xFFFF> extra;
        if (!r.Read(x + 30 + nameLength, extra.data(), extraLength))
          break;
        for (std::uint32_t e = 0; e + 4 <= extraLength;) {
          const std::uint16_t id = Le16(extra, e), length = Le16(extra, e + 2);
          if (id == 0x0001 && length >= 16) {
            packed = Le64(extra, e + 12);
            break;
          }
          e += 4 + length;
        }
      }
      if (flags & 0x0008) {
        // Sizes in a data descriptor after the data; a writer that knew them may have put them in
        // the header too.
        if (packed != 0) {
          // Its length: a signature or none, the CRC, and two sizes of 32 bits (64 with ZIP64).
          std::array<std::uint8_t, 4> d;
          if (!r.Read(dataStart + packed, d.data(), d.size()))
            break;
          next = dataStart + packed + (Le32(d, 0) == kDescriptor ? 4 : 0) + (zip64 ? 20 : 12);
        } else {
          // A data descriptor is looked for as far as an end marker would be (one member, not the archive).
          const std::uint64_t last =
              std::min(deviceBytes, dataStart + ScanOptions::Instance().maxSearchLength);
          next = DescriptorEnd(r, dataStart, last);
          if (next == 0)
            break;
        }
      } else {
        next = dataStart + packed;
      }
    } else if (sig == kCentral) {
      next = x + 46 + Le16(h, 28) + Le16(h, 30) + Le16(h, 32);
    } else if (sig == kEnd) {
      next = x + 22 + Le16(h, 20);
      ended = true;
    } else if (sig == kZip64End) {
      const std::uint64_t length = Le64(h, 4);
      if (length < 44 || length > deviceBytes)
        break;
      next = x + 12 + length;
    } else if (sig == kZip64Locator) {
      next = x + 20;
    } else if (sig == kSignature) {
      next = x + 6 + Le16(h, 4);
    } else if (sig == kExtraData) {
      next = x + 8 + Le32(h, 4);
    } else {
      break;
    }
    if (next > deviceBytes) {
      // A record that runs past the device: an end record's comment is cut to what remains.
      if (!ended)
        break;
      next = deviceBytes;
    }
    x = next;
  }
  if (!ended || locals.empty()) {
    info.size = 0;  // no end record: the find is kept but not shown
    return 1;
  }
  // The last Office name decides; from an inner member on, the last one from there does.
  std::uint32_t type = doc_type::kZip;
  walk.members.resize(locals.size() - 1);
  for (std::size_t i = locals.size(); i-- > 0;) {
    if (type == doc_type::kZip && locals[i].second)
      type = locals[i].second;
    if (i > 0)
      walk.members[i - 1] = {locals[i].first, x, type};
  }
  info.type = type;
  info.size = x;
  // Inside: everything up to the end record; a stored member (a JPEG in a DOCX) is the archive's own.
  info.enclosedBytes = x;
  walk.size = x;
  if (!walk.members.empty() && sectorSize)
    Memo().Remember(device, sectorSize, std::move(walk));
  return 1;
}

}  // namespace korvex
