// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures decoded through Qt's image readers: thumbnails for the found-files list and the whole
// picture for the preview's Image tab. Only QImageReader and QImage are used, so both calls are safe
// on a worker thread. A picture whose pixels would need more than the decoder's limit is refused from
// its header, before anything is decoded.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

#include "app/preview_files.h"

namespace korvex {

class CQtPictureDecoder : public IPictureDecoder {
 public:
  // 32-bit pixels of at most 256 MiB (a picture of 8192 × 8192).
  static constexpr std::uint64_t kDefaultLimitBytes = 256ull << 20;

  explicit CQtPictureDecoder(std::uint64_t limitBytes = kDefaultLimitBytes);

  // The picture decoded straight at a size that fits `side` × `side` (never enlarged), as ARGB pixels;
  // false when it cannot be decoded or is beyond the limit.
  bool Decode(const std::string& path, std::uint32_t side, Thumbnail& out) override;
  // The picture at its natural size as 32-bit ARGB, owning its pixels; a null image when it cannot be
  // decoded, is beyond the limit or has a width or height of 0.
  QImage DecodeFull(const std::string& path) const;

  std::uint64_t LimitBytes() const { return limitBytes_; }

 private:
  std::uint64_t limitBytes_;
};

}  // namespace korvex
