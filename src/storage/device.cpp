// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/drive_table.h"

namespace korvex {

SectorCountChoice ChooseSectorCount(const platform::DriveCapacityAnswers& a) {
  SectorCountChoice choice;
  if (!a.geometryOk || a.bytesPerSector == 0)
    return choice;
  choice.ok = true;
  choice.bytesPerSector = a.bytesPerSector;
  const std::uint64_t perCylinder = std::uint64_t{a.tracksPerCylinder} * a.sectorsPerTrack;
  const std::uint64_t geometric = a.cylinders * perCylinder;

  if (a.lengthOk && a.lengthBytes / a.bytesPerSector >= geometric) {
    choice.sectorCount = a.lengthBytes / a.bytesPerSector;
    return choice;
  }
  choice.sectorCount = geometric;
  if (geometric < (std::uint64_t{1} << 32)) {
    for (std::uint64_t capacity : a.scsiCapacity) {
      if (capacity != 0 && geometric < capacity && capacity < geometric + perCylinder) {
        choice.sectorCount = capacity;
        break;
      }
    }
  }
  return choice;
}

CDevice::~CDevice() {
  Close();
}

int CDevice::Open() {
  openError_ = ENODEV;
  if (driveIndex_ < 0)
    return 0;
  Close();
  auto drive = platform::DriveTable::Instance().Lookup(driveIndex_);
  if (!drive)
    return 0;
  imageSectorSize_ = drive->imageSectorSize;
  if (given_) {
    // Checked again at every open: nothing writable is ever kept for a source.
    openError_ = platform::CheckReadOnlySource(given_.Get());
    if (openError_ != 0)
      return 0;
    fd_ = platform::DuplicateDescriptor(given_.Get());
  } else {
    fd_ = platform::OpenReadOnly(drive->path);
  }
  openError_ = fd_ >= 0 ? 0 : errno;
  return fd_ >= 0 ? 1 : 0;
}

int CDevice::Close() {
  platform::CloseDescriptor(fd_);
  fd_ = -1;
  return 1;
}

std::uint32_t CDevice::GetBytesPerSector() {
  // The size comes with the capacity query; a drive asked for it first answers it all the same.
  if (bytesPerSector_ == 0 && fd_ >= 0)
    GetSectorCount();
  return bytesPerSector_;
}

std::uint64_t CDevice::GetSectorCount() {
  if (fd_ < 0)
    return 0;
  SectorCountChoice choice = ChooseSectorCount(platform::QueryCapacity(fd_, imageSectorSize_));
  if (!choice.ok)
    return 0;
  bytesPerSector_ = choice.bytesPerSector;
  sectorCount_ = choice.sectorCount;
  return sectorCount_;
}

int CDevice::Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) {
  const std::uint64_t sectors = sectorCount_.load();
  if (fd_ < 0 || bytesPerSector == 0 || first >= sectors)
    return 0;
  count = std::min(count, sectors - first);
  const std::uint64_t offset = first * bytesPerSector;
  const std::int64_t got = platform::ReadAt(fd_, buffer, count * bytesPerSector, offset);
  lastOffset_ = offset;
  return got >= 0 && static_cast<std::uint64_t>(got) / bytesPerSector == count ? 1 : 0;
}

int CBasicDevice::Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) {
  if (!inner_ || count == 0)
    return 0;
  // A read may run past the range's end into the following sectors of the inner device (a volume's
  // backup boot sector lies there); it is shortened only at the inner device's end, and what could
  // not be read there comes back as zeros rather than as stale buffer contents.
  const std::uint64_t innerCount = inner_->GetSectorCount();
  const std::uint64_t available = innerCount > startSector_ ? innerCount - startSector_ : 0;
  if (first >= available)
    return 0;
  const std::uint64_t n = std::min(count, available - first);
  if (!inner_->Read(buffer, startSector_ + first, n, bytesPerSector))
    return 0;
  if (n < count) {
    std::memset(static_cast<std::uint8_t*>(buffer) + n * bytesPerSector, 0, (count - n) * bytesPerSector);
  }
  return 1;
}

std::uint64_t ReadSalvaging(IDevice& device, std::uint8_t* buffer, std::uint64_t first, std::uint64_t count,
                            std::uint32_t bytesPerSector) {
  if (count == 0 || device.Read(buffer, first, count, bytesPerSector))
    return 0;
  if (count == 1) {
    std::memset(buffer, 0, bytesPerSector);
    return 1;
  }
  // The recursion halves the request, so its depth stays near log2(count).
  const std::uint64_t half = count / 2;
  return ReadSalvaging(device, buffer, first, half, bytesPerSector) +
         ReadSalvaging(device, buffer + half * bytesPerSector, first + half, count - half, bytesPerSector);
}

int CStorageDeviceWithCache::InitCache() {
  blockSectors_ = kBlockSectors;
  cacheSectorSize_ = inner_ ? inner_->GetBytesPerSector() : 0;
  ahead_.clear();
  spare_.clear();
  if (cacheSectorSize_ == 0)
    return 0;
  cache_.Assign(std::size_t{blockSectors_} * cacheSectorSize_);
  cachedBlock_ = kNothingCached;
  return 1;
}

int CStorageDeviceWithCache::LoadBlock(std::uint64_t index) {
  if (!inner_ || cache_.empty())
    return 0;
  const std::uint64_t sectors = inner_->GetSectorCount();
  const std::uint64_t blocks = sectors / blockSectors_ + (sectors % blockSectors_ != 0 ? 1 : 0);
  if (index >= blocks)
    return 0;
  // The scan moves forward: blocks kept before this one are of no more use.
  while (!ahead_.empty() && ahead_.begin()->first < index) {
    spare_.push_back(std::move(ahead_.begin()->second));
    ahead_.erase(ahead_.begin());
  }
  if (auto kept = ahead_.find(index); kept != ahead_.end()) {
    std::swap(cache_, kept->second);
    spare_.push_back(std::move(kept->second));
    ahead_.erase(kept);
    lastUnreadable_ = 0;
    cachedBlock_ = index;
    return 1;
  }
  const std::uint64_t first = index * blockSectors_;
  const std::uint64_t n = std::min<std::uint64_t>(blockSectors_, sectors - first);
  lastUnreadable_ = ReadSalvaging(*inner_, cache_.data(), first, n, cacheSectorSize_);
  // The sectors of a short last block that lie past the device's end read as zeros, not as the
  // previous block's bytes.
  std::memset(cache_.data() + n * cacheSectorSize_, 0, cache_.size() - n * cacheSectorSize_);
  cachedBlock_ = index;
  return 1;
}

const std::uint8_t* CStorageDeviceWithCache::BlockBytes(std::uint64_t block) {
  if (block == cachedBlock_)
    return cache_.data();
  if (block < cachedBlock_)
    return nullptr;
  if (auto kept = ahead_.find(block); kept != ahead_.end())
    return kept->second.data();
  // Blocks are kept as the scan would load them (a short last block with zeros after the device's
  // end), and only as many as the budget allows; a nearer block takes the place of the furthest one,
  // which the scan would reach last.
  const std::uint64_t sectors = inner_->GetSectorCount();
  if (block >= sectors / blockSectors_ + (sectors % blockSectors_ != 0))
    return nullptr;
  const std::uint64_t n = std::min<std::uint64_t>(blockSectors_, sectors - block * blockSectors_);
  const std::uint64_t blockBytes = std::uint64_t{blockSectors_} * cacheSectorSize_;
  const std::size_t budget = static_cast<std::size_t>(std::max<std::uint64_t>(1, kAheadBytes / blockBytes));
  if (ahead_.size() >= budget) {
    auto furthest = std::prev(ahead_.end());
    if (furthest->first < block)
      return nullptr;
    spare_.push_back(std::move(furthest->second));
    ahead_.erase(furthest);
  }
  AlignedBuffer buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  } else {
    buffer.Assign(blockBytes);
  }
  if (!inner_->Read(buffer.data(), block * blockSectors_, n, cacheSectorSize_)) {
    // An unreadable block is left to the scan, which reads it again piece by piece.
    spare_.push_back(std::move(buffer));
    return nullptr;
  }
  std::memset(buffer.data() + n * cacheSectorSize_, 0, (blockSectors_ - n) * cacheSectorSize_);
  return ahead_.emplace(block, std::move(buffer)).first->second.data();
}

int CStorageDeviceWithCache::Read(void* buffer, std::uint64_t first, std::uint64_t count,
                                  std::uint32_t bytesPerSector) {
  if (count == 0 || !inner_)
    return 0;
  // A request in another sector size than the cache's, or one reaching past the device's end, is the
  // inner device's to answer.
  const std::uint64_t sectors = inner_->GetSectorCount();
  if (cachedBlock_ == kNothingCached || bytesPerSector != cacheSectorSize_ || first > sectors ||
      count > sectors - first)
    return inner_->Read(buffer, first, count, bytesPerSector);
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Block by block: from memory where a block is held or can be fetched whole, else from the device,
  // one read for each run of such blocks.
  std::uint64_t directFirst = first, directCount = 0;
  std::uint8_t* directOut = out;
  auto flush = [&] {
    const bool ok = directCount == 0 || inner_->Read(directOut, directFirst, directCount, bytesPerSector);
    directCount = 0;
    return ok;
  };
  while (count) {
    const std::uint64_t block = first / blockSectors_;
    const std::uint64_t inBlock = first % blockSectors_;
    const std::uint64_t n = std::min<std::uint64_t>(count, blockSectors_ - inBlock);
    if (const std::uint8_t* bytes = BlockBytes(block)) {
      if (!flush())
        return 0;
      std::memcpy(out, bytes + inBlock * bytesPerSector, n * bytesPerSector);
    } else {
      if (directCount == 0) {
        directFirst = first;
        directOut = out;
      }
      directCount += n;
    }
    out += n * bytesPerSector;
    first += n;
    count -= n;
  }
  return flush() ? 1 : 0;
}

}  // namespace korvex
