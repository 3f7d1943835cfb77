// SPDX-License-Identifier: GPL-3.0-or-later
// The partial checks: a JPEG decoded until its bytes run out (libjpeg-turbo warns when they do, and
// warns otherwise only for a corrupt stream), and a PNG's chunk chain with the CRCs of the chunks it
// holds whole and its image data inflated as far as it goes.
#include "carving/partial_checks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/content_checks.h"
#include "carving/turbo_jpeg.h"

namespace korvex {

namespace {

bool IsJpeg(std::string_view extension) {
  return extension == "JPG" || extension == "JPEG" || extension == "JPE";
}

// --- JPEG -------------------------------------------------------------------------------------------

// libjpeg-turbo's warning when the data ends before the picture does: the one outcome a start of a
// file is expected to give.
bool RanOut(void* handle) {
  return std::string(tjGetErrorStr2(handle)).find("Premature end of JPEG file") != std::string::npos;
}

enum class Header { kBroken, kEndsEarly, kScanBegins };

// The marker segments from the start-of-image marker to the first start of scan.
Header HeaderWalk(ByteSpan data) {
  constexpr std::uint8_t kSoi[] = {0xFF, 0xD8};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i == data.size())
      return Header::kEndsEarly;
    if (data[i] != kSoi[i])
      return Header::kBroken;
  }
  std::uint64_t at = 2;
  for (;;) {
    // Fill bytes (0xFF) may stand before a marker.
    while (at < data.size() && data[at] == 0xFF && at + 1 < data.size() && data[at + 1] == 0xFF)
      ++at;
    if (at + 4 > data.size())
      return at < data.size() && data[at] != 0xFF ? Header::kBroken : Header::kEndsEarly;
    if (data[at] != 0xFF)
      return Header::kBroken;
    const std::uint8_t marker = data[at + 1];
    // Only markers with a length may stand between the start of the image and its first scan.
    if (marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) ||
        marker == 0xFF)
      return Header::kBroken;
    const std::uint16_t length = Be16(data, at + 2);
    if (length < 2)
      return Header::kBroken;
    // The decoder takes over once the scan's header is there whole, and some of its data.
    if (marker == 0xDA)
      return at + 2 + length < data.size() ? Header::kScanBegins : Header::kEndsEarly;
    at += 2 + std::uint64_t{length};
  }
}

bool JpegStartLooksRight(ByteSpan data) {
  TurboJpegHandle handle(tjInitDecompress());
  if (!handle)
    return true;
  auto* bytes = const_cast<unsigned char*>(data.data());  // the API is not const-correct; it only reads
  const auto size = static_cast<unsigned long>(data.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Until the scan begins, the marker segments are walked here: the decoder cannot tell headers that
  // end early from broken ones.
  switch (HeaderWalk(data)) {
    case Header::kBroken:
      return false;
    case Header::kEndsEarly:
      return true;
    case Header::kScanBegins:
      break;
  }
  if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colorspace) != 0)
    return RanOut(handle.get());
  // The first warning stops the decode: running out is what a start gives, any other is an error.
  if (DecodeAtSmallestScale(handle.get(), bytes, size, width, height, colorspace) != 0)
    return tjGetErrorCode(handle.get()) == TJERR_WARNING && RanOut(handle.get());
  return true;
}

// --- PNG --------------------------------------------------------------------------------------------

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The image data's zlib stream, inflated as it comes: false once it is broken.
class ImageStream {
 public:
  ImageStream() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~ImageStream() {
    if (ok_)
      inflateEnd(&stream_);
  }
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  bool Feed(ByteSpan input) {
    while (ok_ && !ended_ && !input.empty()) {
      const std::size_t n = std::min<std::size_t>(input.size(), 1U << 30);
      stream_.next_in = const_cast<Bytef*>(input.data());
      stream_.avail_in = static_cast<uInt>(n);
      int result = Z_OK;
      do {
        stream_.next_out = scratch_.data();
        stream_.avail_out = static_cast<uInt>(scratch_.size());
        result = inflate(&stream_, Z_NO_FLUSH);
      } while (result == Z_OK && (stream_.avail_in > 0 || stream_.avail_out == 0));
      if (result == Z_STREAM_END)
        ended_ = true;
      else if (result != Z_OK && !(result == Z_BUF_ERROR && stream_.avail_in == 0))
        return false;
      input = input.subspan(n);
    }
    return true;
  }

 private:
  z_stream stream_{};
  std::array<Bytef, 32768> scratch_{};
  bool ok_ = false;
  bool ended_ = false;
};

bool PngStartLooksRight(ByteSpan data) {
  const std::size_t signature = std::min(data.size(), kPngSignature.size());
  if (!std::equal(kPngSignature.begin(), kPngSignature.begin() + static_cast<std::ptrdiff_t>(signature),
                  data.begin()))
    return false;
  constexpr std::uint32_t kIHDR = 0x49484452, kIDAT = 0x49444154, kIEND = 0x49454E44;
  ImageStream image;
  bool first = true;
  for (std::uint64_t at = kPngSignature.size(); InBounds(data.size(), at, 8);) {
    const std::uint64_t length = Be32(data, at);
    const std::uint32_t type = Be32(data, at + 4);
    if ((first && type != kIHDR) || length > 0x7FFFFFFF)
      return false;
    first = false;
    // Every byte of a chunk's type is a letter.
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t c = data[at + 4 + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return false;
    }
    const bool whole = InBounds(data.size(), at + 8, length + 4);
    if (type == kIDAT) {
      const std::uint64_t have = std::min<std::uint64_t>(length, data.size() - (at + 8));
      if (!image.Feed(data.subspan(at + 8, have)))
        return false;
    }
    if (!whole)
      return true;
    if (Crc32(data.subspan(at + 4, length + 4)) != Be32(data, at + 8 + length))
      return false;
    if (type == kIEND)
      return true;
    at += 12 + length;
  }
  return true;
}

}  // namespace

bool HasPartialCheck(std::string_view extension) {
  return IsJpeg(extension) || extension == "PNG";
}

bool PartialLooksRight(std::string_view extension, ByteSpan data) {
  if (IsJpeg(extension))
    return JpegStartLooksRight(data);
  if (extension == "PNG")
    return PngStartLooksRight(data);
  return true;
}

}  // namespace korvex
