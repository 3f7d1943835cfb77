// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/raw_read_window.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "common/aligned_buffer.h"
#include "scan/scan_options.h"
#include "storage/device.h"

namespace korvex {

namespace {

// The window buffer of this thread for a sector size, allocated once.
std::uint8_t* SharedWindowBuffer(std::uint32_t sectorSize) {
  thread_local AlignedBuffer small, large;
  AlignedBuffer& buffer = sectorSize == 512 ? small : large;
  if (buffer.empty())
    buffer.Assign(RawReadWindow::kWindowSectors * sectorSize + RawReadWindow::kTailBytes);
  return buffer.data();
}

}  // namespace

void RawReadWindow::Open(IDevice* device, std::uint64_t baseSector) {
  device_ = device;
  base_ = baseSector;
  remaining_ = 0;
  available_ = 0;
  window_ = kNone;
  windowFill_ = 0;
  atEnd_ = false;
  sectorSize_ = device ? device->GetBytesPerSector() : 0;
  windowBytes_ = sectorSize_ == 512 || sectorSize_ == 4096 ? kWindowSectors * sectorSize_ : 0;
  // The buffer is not cleared here: every window is cleared where a read may not fill it, and the
  // tail after the window is never written.
  buffer_ = windowBytes_ ? SharedWindowBuffer(sectorSize_) : nullptr;
}

const std::uint8_t* RawReadWindow::At(std::uint64_t offset, std::uint64_t need) {
  if (!device_ || !buffer_)
    return nullptr;
  const std::uint64_t n = offset / windowBytes_;
  const std::uint64_t inWindow = offset % windowBytes_;
  const std::uint64_t sector = inWindow / sectorSize_;
  // Sectors of the window from its start that hold the `need` bytes, or the whole window.
  const std::uint64_t needed =
      std::min(kWindowSectors, (inWindow + std::max<std::uint64_t>(need, 1) - 1) / sectorSize_ + 1);
  if (n != window_ || (!atEnd_ && needed > windowFill_)) {
    const std::uint64_t first = base_ + kWindowSectors * n;
    const std::uint64_t sectors = device_->GetSectorCount();
    if (n != window_) {
      window_ = kNone;
      windowFill_ = 0;
      atEnd_ = !(first < sectors && sectors - first >= kWindowSectors);
    }
    if (atEnd_) {
      // The window runs past the device's end: what is left of the device is read once, the rest
      // of the window staying zeros, so that the walks near the end of a medium read it no more
      // often than the rest (and no read passes by the scan's cache).
      std::memset(buffer_, 0, windowBytes_);
      if (first >= sectors || !device_->Read(buffer_, first, sectors - first, sectorSize_))
        return nullptr;
      windowFill_ = sectors - first;
    } else {
      // Inside the device the window grows from what it holds, at least doubling, so that a walk
      // going forward costs a copy of about twice the bytes it looks at and few reads.
      const std::uint64_t fill =
          std::min(kWindowSectors, std::max({needed, 2 * windowFill_, kFirstFillSectors}));
      if (!device_->Read(buffer_ + windowFill_ * sectorSize_, first + windowFill_, fill - windowFill_,
                         sectorSize_))
        return nullptr;
      windowFill_ = fill;
    }
    window_ = n;
  }
  remaining_ = windowFill_ > sector ? windowFill_ - sector : 0;
  // At the device's end the zeros after its last sector count as held, up to the window's end.
  available_ = atEnd_ ? windowBytes_ - inWindow : windowFill_ * sectorSize_ - inWindow;
  return buffer_ + inWindow;
}

bool FindEndMarker(CRawFileInfo& info, IDevice& device, const std::uint8_t* marker, std::size_t length,
                   std::uint64_t limit) {
  if (limit == 0)
    limit = ScanOptions::Instance().maxSearchLength;
  length = std::min<std::size_t>(length, 64);
  RawReadWindow window;
  window.Open(&device, info.startSector);
  const std::uint64_t windowBytes = window.WindowBytes();
  if (windowBytes == 0)
    return false;
  // Offset by offset, the marker is compared with the bytes from each offset on, where the bytes past
  // a window read as zeros; searching the held bytes of a window at once finds the same first offset.
  // Each pass tries the offsets whose marker bytes are held, or lie in the zeros after the window's
  // end; the next pass asks the window for more.
  const std::boyer_moore_horspool_searcher searcher(marker, marker + length);
  for (std::uint64_t start = 0; start <= limit;) {
    const std::uint8_t* bytes = window.At(start, length);
    if (!bytes)
      return false;
    const std::uint64_t windowEnd = (start / windowBytes + 1) * windowBytes;
    const std::uint64_t held = start + window.Available();
    // (At holds the marker's length from `start` on, or the window up to its end.)
    std::uint64_t last = held >= windowEnd ? windowEnd - 1 : held - length;
    last = std::min(limit, last);  // last offset to try in this pass
    const std::uint8_t* end = bytes + (last - start) + length;
    const std::uint8_t* hit = length ? std::search(bytes, end, searcher) : bytes;
    if (hit != end) {
      info.size = start + static_cast<std::uint64_t>(hit - bytes) + length;
      return true;
    }
    start = last + 1;
  }
  info.size = limit + 1;
  return true;
}

}  // namespace korvex
