// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only sector devices: the drive itself (CDevice), a window onto a range of another device
// (CBasicDevice) and the one-block cache the scan reads through (CStorageDeviceWithCache).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/aligned_buffer.h"
#include "common/unique_fd.h"
#include "platform/block_device.h"

namespace korvex {

class IDevice {
 public:
  virtual ~IDevice() = default;
  // Reads `count` sectors of `bytesPerSector` bytes from `first` into `buffer`, which must hold
  // count × bytesPerSector bytes. Nonzero when the whole (possibly shortened) request was read.
  virtual int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) = 0;
  virtual std::uint64_t GetSectorCount() = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  // The size of the device's sectors (512 or 4096 for what is scanned), the unit of Read and of every
  // sector number; 0 while it is not known (a drive not yet opened).
  virtual std::uint32_t GetBytesPerSector() = 0;
};

// The sector count a drive has, chosen from what the platform could answer: the length when it is
// at least the geometric count, else a SCSI capacity at most one cylinder above the geometry, else
// the geometry. `ok` is false when the geometry query failed.
struct SectorCountChoice {
  bool ok = false;
  std::uint64_t sectorCount = 0;
  std::uint32_t bytesPerSector = 0;
};
SectorCountChoice ChooseSectorCount(const platform::DriveCapacityAnswers& answers);

// The sector sizes that scanning, the read window and the writer handle.
constexpr bool IsSupportedSectorSize(std::uint32_t bytes) {
  return bytes == 512 || bytes == 4096;
}

// One drive, opened read-only by its number in the platform's drive table.
class CDevice : public IDevice {
 public:
  // Drive numbers run from 0 over every block device and image of the drive table; unlike the
  // original's twenty physical drives there is no upper limit but the table's size.

  explicit CDevice(int driveIndex) : driveIndex_(driveIndex) {}
  // The drive with that number read through `descriptor`, which another process opened for us (the
  // node itself may not be opened by this one). Open works on a duplicate of it, so that Close and
  // Open behave as for a path; Open fails (EPERM) when the descriptor is open for writing.
  CDevice(int driveIndex, UniqueFd descriptor) : driveIndex_(driveIndex), given_(std::move(descriptor)) {}
  ~CDevice() override;
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) override;
  std::uint64_t GetSectorCount() override;
  int Open() override;
  int Close() override;
  std::uint32_t GetBytesPerSector() override;

  // The drive number, or -1 for a negative one.
  int GetDriveNumber() const { return driveIndex_ >= 0 ? driveIndex_ : -1; }
  std::uint64_t GetLastOffset() const { return lastOffset_; }
  // The errno of the last failed Open (ENODEV for a number the drive table does not hold), else 0.
  int GetOpenError() const { return openError_; }
  // Whether the drive is read through a descriptor given at construction rather than its path.
  bool ReadsGivenDescriptor() const { return static_cast<bool>(given_); }

 private:
  // Written by every capacity query, which a save thread may make while the window reads them.
  std::atomic<std::uint32_t> bytesPerSector_{0};
  int fd_ = -1;
  int driveIndex_;
  UniqueFd given_;  // the descriptor opened for us, when there is one
  std::atomic<std::uint64_t> sectorCount_{0};
  std::uint64_t lastOffset_ = 0;
  std::uint32_t imageSectorSize_ = 512;
  int openError_ = 0;
};

// A range of sectors of an inner device (a partition, volume or gap). Reads are relative to the
// range; sectors past the inner device's end come back as zeros.
class CBasicDevice : public IDevice {
 public:
  CBasicDevice(IDevice* inner, std::uint64_t startSector, std::uint64_t sectorCount,
               std::uint64_t innerSectorCount)
      : inner_(inner),
        startSector_(startSector),
        sectorCount_(sectorCount),
        innerSectorCount_(innerSectorCount) {}

  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) override;
  std::uint64_t GetSectorCount() override { return sectorCount_; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  // A range is counted in the sectors of the device that holds it.
  std::uint32_t GetBytesPerSector() override { return inner_ ? inner_->GetBytesPerSector() : 0; }

  IDevice* GetInner() const { return inner_; }
  std::uint64_t GetStartSector() const { return startSector_; }
  std::uint64_t GetInnerSectorCount() const { return innerSectorCount_; }

 private:
  IDevice* inner_;
  std::uint64_t startSector_;
  std::uint64_t sectorCount_;
  std::uint64_t innerSectorCount_;
};

// A cache of one 1000-sector block in front of the device being scanned, and of the blocks after it
// (the short last one too) that reads ahead of the scan (a find's size step walking its file) have
// already fetched: the scan
// takes those from memory when it reaches them, so each byte of the medium is read once.
class CStorageDeviceWithCache : public IDevice {
 public:
  static constexpr std::uint32_t kBlockSectors = 1000;
  static constexpr std::uint64_t kNothingCached = ~std::uint64_t{0};
  // Bytes of blocks kept ahead of the scan at most; a read further ahead goes to the device alone.
  static constexpr std::uint64_t kAheadBytes = std::uint64_t{64} << 20;

  void SetInner(IDevice* inner) { inner_ = inner; }
  IDevice* GetInner() const { return inner_; }

  // Allocates a zeroed cache of 1000 sectors of the inner device's sector size and forgets the cached
  // block; fails without an inner device or when its sector size is not known.
  int InitCache();
  // Loads block `index`, from the blocks kept ahead when a read has fetched it already; fails (cache
  // unchanged) without an inner device or past the last block. Blocks before it are forgotten. When
  // the block cannot be read whole it is read again in smaller pieces down to single sectors; sectors
  // that stay unreadable hold zeros and are counted in LastUnreadableSectors().
  int LoadBlock(std::uint64_t index);
  std::uint64_t LastUnreadableSectors() const { return lastUnreadable_; }

  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) override;
  std::uint64_t GetSectorCount() override { return inner_ ? inner_->GetSectorCount() : 0; }
  int Open() override { return inner_ ? 1 : 0; }
  int Close() override { return inner_ ? 1 : 0; }
  std::uint32_t GetBytesPerSector() override { return inner_ ? inner_->GetBytesPerSector() : 0; }

  std::uint64_t GetCachedBlock() const { return cachedBlock_; }
  const std::uint8_t* GetCache() const { return cache_.data(); }
  std::uint32_t GetBlockSectors() const { return blockSectors_; }
  // Blocks fetched ahead of the cached block and not yet loaded.
  std::size_t AheadBlocks() const { return ahead_.size(); }

 private:
  // The bytes of whole block `block` when the cache or the blocks kept ahead hold it, or when it lies
  // ahead of the cached block and can be fetched and kept now; null otherwise.
  const std::uint8_t* BlockBytes(std::uint64_t block);

  IDevice* inner_ = nullptr;
  AlignedBuffer cache_;
  std::map<std::uint64_t, AlignedBuffer> ahead_;  // by block index, all after cachedBlock_
  std::vector<AlignedBuffer> spare_;              // buffers of blocks given up, used again
  std::uint32_t blockSectors_ = kBlockSectors;
  std::uint32_t cacheSectorSize_ = 0;
  std::uint64_t cachedBlock_ = kNothingCached;
  std::uint64_t lastUnreadable_ = 0;
};

// Reads `count` sectors at `first` into `buffer`; where the whole request fails, halves it down to
// single sectors and fills the sectors that cannot be read with zeros. Returns how many those were.
std::uint64_t ReadSalvaging(IDevice& device, std::uint8_t* buffer, std::uint64_t first, std::uint64_t count,
                            std::uint32_t bytesPerSector);

}  // namespace korvex
