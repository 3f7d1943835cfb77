// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/exif_time.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace korvex {

namespace {

constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::size_t kDateLength = 19;  // "YYYY:MM:DD HH:MM:SS"

// The TIFF structure of an Exif block: its bytes and their byte order.
struct Tiff {
  ByteSpan bytes;
  bool bigEndian;
  std::uint16_t U16(std::uint64_t at) const { return bigEndian ? Be16(bytes, at) : Le16(bytes, at); }
  std::uint32_t U32(std::uint64_t at) const { return bigEndian ? Be32(bytes, at) : Le32(bytes, at); }

  // The 12-byte entry of `tag` in the IFD at `ifd`; nothing when the IFD or the tag is not there.
  std::optional<std::uint64_t> Entry(std::uint64_t ifd, std::uint16_t tag) const {
    if (!InBounds(bytes.size(), ifd, 2))
      return std::nullopt;
    const std::uint16_t count = U16(ifd);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = ifd + 2 + i * 12;
      if (!InBounds(bytes.size(), entry, 12))
        return std::nullopt;
      if (U16(entry) == tag)
        return entry;
    }
    return std::nullopt;
  }
};

// Two to four decimal digits at `text`, or -1.
int Digits(const std::uint8_t* text, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<FileTime> ParseDate(const std::uint8_t* text) {
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const int year = Digits(text, 4), month = Digits(text + 5, 2), day = Digits(text + 8, 2);
  const int hour = Digits(text + 11, 2), minute = Digits(text + 14, 2), second = Digits(text + 17, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds < 0)
    return std::nullopt;
  // 100-ns units since 1601.
  return (static_cast<FileTime>(seconds) + 11644473600ULL) * 10000000ULL;
}

}  // namespace

std::optional<FileTime> ExifDateTimeOriginal(ByteSpan jpeg) {
  if (Be16(jpeg, 0) != 0xFFD8)
    return std::nullopt;
  // Walk the markers before the image data for an APP1 block that starts "Exif\0\0".
  std::uint64_t at = 2;
  while (InBounds(jpeg.size(), at, 4) && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::uint16_t length = Be16(jpeg, at + 2);
    if (marker == 0xDA || marker == 0xD9 || length < 2)
      return std::nullopt;  // the image data, or a broken segment
    const std::uint64_t body = at + 4;
    const std::uint64_t bodyLength = length - 2u;
    if (marker == 0xE1 && bodyLength > 6 && InBounds(jpeg.size(), body, 6) &&
        std::equal(jpeg.begin() + static_cast<std::ptrdiff_t>(body),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(body + 6), "Exif\0\0")) {
      const std::uint64_t tiffStart = body + 6;
      const std::uint64_t tiffLength =
          std::min<std::uint64_t>(bodyLength - 6, jpeg.size() > tiffStart ? jpeg.size() - tiffStart : 0);
      const Tiff tiff{jpeg.subspan(tiffStart, tiffLength), Be16(jpeg, tiffStart) == 0x4D4D};
      if (Be16(jpeg, tiffStart) != 0x4D4D && Be16(jpeg, tiffStart) != 0x4949)
        return std::nullopt;
      if (tiff.U16(2) != 42)
        return std::nullopt;
      const auto exifPointer = tiff.Entry(tiff.U32(4), kExifIfdTag);
      if (!exifPointer)
        return std::nullopt;
      const auto date = tiff.Entry(tiff.U32(*exifPointer + 8), kDateTimeOriginalTag);
      if (!date || tiff.U16(*date + 2) != kAsciiType || tiff.U32(*date + 4) < kDateLength)
        return std::nullopt;
      // Twenty bytes with their NUL: never inside the entry (that holds four), always at its offset.
      const std::uint64_t text = tiff.U32(*date + 8);
      if (!InBounds(tiff.bytes.size(), text, kDateLength))
        return std::nullopt;
      return ParseDate(tiff.bytes.data() + text);
    }
    at = body + bodyLength;
  }
  return std::nullopt;
}

}  // namespace korvex
