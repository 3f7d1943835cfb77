// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a JPEG's second piece: the longest start that decodes gives the first piece (the
// decoder stops at the foreign data, or a little after it), then every sector after it is tried as the
// second piece's beginning, nearest first, with a short look at the decode before the whole is checked.
#include "carving/jpeg_gap_carver.h"

#include <algorithm>
#include <vector>

#include "carving/content_checks.h"
#include "carving/partial_checks.h"
#include "storage/device.h"

namespace korvex {

namespace {

// How much of the second piece the short look decodes.
constexpr std::uint64_t kLookSectors = 2;

class CGapSearch {
 public:
  CGapSearch(std::vector<std::uint8_t> window, std::uint32_t sectorSize,
             std::chrono::steady_clock::time_point deadline)
      : window_(std::move(window)), unit_(sectorSize), deadline_(deadline) {}

  std::optional<TwoPieces> Run(std::uint64_t startSector) {
    const std::uint64_t units = window_.size() / unit_;
    if (units < 3)
      return std::nullopt;
    // The longest start, in whole sectors, that still decodes: a start that fails stays failing as
    // it grows, so the boundary is found by halving. Coded data never fills a sector with one byte
    // value, while an erased or zeroed gap does, and decodes without a fault: the first such sector
    // ends every start.
    std::uint64_t bad = units;
    for (std::uint64_t u = 1; u < units; ++u) {
      const auto sector = window_.begin() + static_cast<std::ptrdiff_t>(u * unit_);
      if (std::all_of(sector, sector + unit_, [&](std::uint8_t b) { return b == *sector; })) {
        bad = u + 1;
        break;
      }
    }
    std::uint64_t good = 0;
    while (bad - good > 1 && Allowed()) {
      const std::uint64_t mid = good + (bad - good) / 2;
      (Starts(mid) ? good : bad) = mid;
    }
    if (good == 0)
      return std::nullopt;
    // The break lies at or before where the decode failed; the nearest lengths are tried first.
    for (std::uint64_t back = 0; back < gap_limits::kMaxSplitsTried && back < good && Allowed(); ++back) {
      const std::uint64_t first = good - back;
      for (std::uint64_t second = first + 1; second + 1 < units && Allowed(); ++second) {
        if (const std::optional<std::uint64_t> end = Joins(first, second))
          return TwoPieces{first * unit_, startSector + second, first * unit_ + (*end - second * unit_)};
      }
    }
    return std::nullopt;
  }

 private:
  bool Allowed() const {
    return checks_ < gap_limits::kMaxChecks && std::chrono::steady_clock::now() < deadline_;
  }

  bool Starts(std::uint64_t units) {
    ++checks_;
    return PartialLooksRight("JPG", ByteSpan(window_.data(), units * unit_));
  }

  // The end (one past its end-of-image marker, in the window) of the picture made of `first` sectors
  // and the data from sector `second` on, when it decodes whole.
  std::optional<std::uint64_t> Joins(std::uint64_t first, std::uint64_t second) {
    const std::uint64_t from = second * unit_;
    const std::uint64_t look = std::min<std::uint64_t>(kLookSectors * unit_, window_.size() - from);
    joined_.assign(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(first * unit_));
    joined_.insert(joined_.end(), window_.begin() + static_cast<std::ptrdiff_t>(from),
                   window_.begin() + static_cast<std::ptrdiff_t>(from + look));
    ++checks_;
    // The picture may end inside the short look: a start that decodes to its end counts too.
    const std::optional<std::uint64_t> end = EndMarker(from);
    if (!end || *end > from + look) {
      if (!PartialLooksRight("JPG", joined_))
        return std::nullopt;
    }
    if (!end)
      return std::nullopt;
    joined_.resize(first * unit_);
    joined_.insert(joined_.end(), window_.begin() + static_cast<std::ptrdiff_t>(from),
                   window_.begin() + static_cast<std::ptrdiff_t>(*end));
    ++checks_;
    if (CheckFileContent("JPG", joined_).condition != FileCondition::kIntact)
      return std::nullopt;
    return end;
  }

  // One past the first FF D9 from `from` on: inside entropy-coded data an FF is followed only by 00
  // or a restart marker, so the first FF D9 ends the picture.
  std::optional<std::uint64_t> EndMarker(std::uint64_t from) {
    if (!endsFound_) {
      endsFound_ = true;
      for (std::uint64_t i = 0; i + 1 < window_.size(); ++i)
        if (window_[i] == 0xFF && window_[i + 1] == 0xD9)
          ends_.push_back(i + 2);
    }
    const auto at = std::lower_bound(ends_.begin(), ends_.end(), from + 2);
    return at == ends_.end() ? std::nullopt : std::optional<std::uint64_t>(*at);
  }

  std::vector<std::uint8_t> window_;
  std::uint32_t unit_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint32_t checks_ = 0;
  std::vector<std::uint8_t> joined_;
  std::vector<std::uint64_t> ends_;  // one past each FF D9 of the window
  bool endsFound_ = false;
};

}  // namespace

std::optional<TwoPieces> FindJpegPieces(IDevice& device, std::uint64_t startSector, std::uint32_t sectorSize,
                                        std::chrono::steady_clock::time_point deadline) {
  const std::uint64_t sectors = device.GetSectorCount();
  if (sectorSize == 0 || startSector >= sectors)
    return std::nullopt;
  const std::uint64_t count =
      std::min<std::uint64_t>(sectors - startSector, gap_limits::kMaxWindowBytes / sectorSize);
  std::vector<std::uint8_t> window(count * sectorSize);
  constexpr std::uint64_t kPiece = 1024;
  for (std::uint64_t done = 0; done < count; done += kPiece) {
    const std::uint64_t n = std::min(kPiece, count - done);
    if (device.Read(window.data() + done * sectorSize, startSector + done, n, sectorSize) == 0) {
      window.resize(done * sectorSize);
      break;
    }
  }
  const auto limit = std::min(deadline, std::chrono::steady_clock::now() + gap_limits::kMaxTime);
  return CGapSearch(std::move(window), sectorSize, limit).Run(startSector);
}

}  // namespace korvex
