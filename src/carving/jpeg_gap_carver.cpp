// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a JPEG's second piece: the longest start that decodes gives the first piece (the
// decoder stops at the foreign data, or a little after it), then every sector after it is tried as the
// second piece's beginning, nearest first, with a short look at the decode before the whole is checked.
#include "carving/jpeg_gap_carver.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "carving/content_checks.h"
#include "carving/partial_checks.h"
#include "carving/turbo_jpeg.h"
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
      if (Uniform(u)) {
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
    // Coded data decodes past a wrong join now and then, and may even end at the marker: the joins
    // near the first that decodes are all collected, and the picture they make judged.
    std::vector<Join> joins;
    std::uint64_t lastTry = units;  // where the look for more joins ends
    std::uint64_t foundBack = 0;
    for (std::uint64_t back = 0; back < gap_limits::kMaxSplitsTried && back < good && Allowed(); ++back) {
      const std::uint64_t first = good - back;
      for (std::uint64_t second = first + 1; second + 1 < units && second < lastTry && Allowed(); ++second) {
        const std::optional<std::uint64_t> end = Joins(first, second);
        if (!end)
          continue;
        if (joins.empty()) {
          foundBack = back;
          lastTry = std::min(units, second + gap_limits::kAmbiguityLook);
        }
        joins.push_back({{first * unit_, startSector + second, first * unit_ + (*end - second * unit_)},
                         Roughness(joined_)});
        if (joins.size() > gap_limits::kMaxJoins)
          return std::nullopt;
      }
      if (!joins.empty() && back >= foundBack + gap_limits::kAmbiguitySplits)
        break;
    }
    if (joins.empty())
      return std::nullopt;
    // A wrong join leaves the rest of the picture shifted and noisy: of several joins the smoothest
    // picture is kept, and only when it is clearly the smoothest.
    std::sort(joins.begin(), joins.end(),
              [](const Join& a, const Join& b) { return a.roughness < b.roughness; });
    if (joins.size() > 1 && !(joins[0].roughness * 20 < joins[1].roughness * 19))
      return std::nullopt;
    return joins[0].pieces;
  }

 private:
  bool Allowed() const {
    return checks_ < gap_limits::kMaxChecks && std::chrono::steady_clock::now() < deadline_;
  }

  // Whether sector `u` of the window holds one byte value throughout.
  bool Uniform(std::uint64_t u) const {
    const auto sector = window_.begin() + static_cast<std::ptrdiff_t>(u * unit_);
    return std::all_of(sector, sector + unit_, [&](std::uint8_t b) { return b == *sector; });
  }

  bool Starts(std::uint64_t units) {
    ++checks_;
    return PartialLooksRight("JPG", ByteSpan(window_.data(), units * unit_));
  }

  // The end (one past its end-of-image marker, in the window) of the picture made of `first` sectors
  // and the data from sector `second` on, when it decodes whole.
  std::optional<std::uint64_t> Joins(std::uint64_t first, std::uint64_t second) {
    const std::uint64_t from = second * unit_;
    // An erased or zeroed sector is gap, never the second piece's beginning.
    if (Uniform(second))
      return std::nullopt;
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

  struct Join {
    TwoPieces pieces;
    double roughness;
  };

  // How rough the picture `jpeg` is: the mean difference between neighbouring pixels of its smallest
  // grey rendering (a block's average each), infinite when it does not decode.
  static double Roughness(const std::vector<std::uint8_t>& jpeg) {
    TurboJpegHandle handle(tjInitDecompress());
    auto* bytes = const_cast<unsigned char*>(jpeg.data());  // the API only reads
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    constexpr double kRough = 1e300;
    if (!handle ||
        tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colorspace) != 0)
      return kRough;
    const tjscalingfactor eighth{1, 8};
    const int w = TJSCALED(width, eighth);
    const int h = TJSCALED(height, eighth);
    if (w < 2 || h < 2 || colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
      return kRough;
    std::vector<unsigned char> grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (tjDecompress2(handle.get(), bytes, size, grey.data(), w, 0, h, TJPF_GRAY, TJFLAG_NOREALLOC) != 0)
      return kRough;
    double sum = 0;
    for (int y = 1; y < h; ++y)
      for (int x = 1; x < w; ++x) {
        const int p = grey[static_cast<std::size_t>(y * w + x)];
        sum += std::abs(p - grey[static_cast<std::size_t>(y * w + x - 1)]) +
               std::abs(p - grey[static_cast<std::size_t>((y - 1) * w + x)]);
      }
    return sum / (static_cast<double>(w - 1) * (h - 1));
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
