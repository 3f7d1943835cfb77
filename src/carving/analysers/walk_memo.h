// SPDX-License-Identifier: GPL-3.0-or-later
// WalkMemo: the last walks of an archive analyser (TAR, ZIP). Members of such archives often start on
// sector boundaries, so each member header is a find of its own whose walk ends where the archive's
// does; the memo answers those finds from the walk already made, with the result a fresh walk gives.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "carving/raw_file_info.h"
#include "storage/device.h"

namespace korvex {

class WalkMemo {
 public:
  // A walk from `startSector`: the archive's size, and for each member header after the first its
  // offset, and the end and type a walk from there gives (offsets from the archive's start).
  struct Member {
    std::uint64_t offset;
    std::uint64_t end;
    std::uint32_t type;
  };
  struct Walk {
    std::uint64_t startSector = 0;
    std::uint64_t size = 0;
    std::vector<Member> members;  // ascending offsets
  };

  // Keeps `walk`, made on `device` in sectors of `sectorSize`; the oldest of the kept walks goes.
  void Remember(IDevice& device, std::uint32_t sectorSize, Walk walk) {
    Entry entry{&device, device.GetSectorCount(), sectorSize, {}, std::move(walk)};
    if (!HeadOf(device, sectorSize, entry.walk.startSector, entry.head))
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[next_] = std::move(entry);
    next_ = (next_ + 1) % entries_.size();
  }

  // True when a kept walk on this device holds a member header at `info.startSector`: sets the size
  // and type a walk from there gives.
  bool Answer(IDevice& device, std::uint32_t sectorSize, CRawFileInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_) {
      if (e.device != &device || e.sectorSize != sectorSize || e.sectors != device.GetSectorCount() ||
          info.startSector <= e.walk.startSector || e.walk.members.empty())
        continue;
      const std::uint64_t sectorsIn = info.startSector - e.walk.startSector;
      if (sectorsIn > e.walk.size / sectorSize)
        continue;
      const std::uint64_t offset = sectorsIn * sectorSize;
      auto it = std::lower_bound(e.walk.members.begin(), e.walk.members.end(), offset,
                                 [](const Member& m, std::uint64_t o) { return m.offset < o; });
      if (it == e.walk.members.end() || it->offset != offset || it->end <= offset)
        continue;
      // The same device object may hold other bytes by now (a medium closed and another opened).
      std::array<std::uint8_t, kHead> head;
      if (!HeadOf(device, sectorSize, e.walk.startSector, head) || head != e.head)
        continue;
      info.size = it->end - offset;
      info.type = it->type;
      return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kHead = 64;
  struct Entry {
    const IDevice* device = nullptr;
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::array<std::uint8_t, kHead> head{};
    Walk walk;
  };

  static bool HeadOf(IDevice& device, std::uint32_t sectorSize, std::uint64_t sector,
                     std::array<std::uint8_t, kHead>& head) {
    if (sectorSize != 512 && sectorSize != 4096)
      return false;
    std::array<std::uint8_t, 4096> buffer;
    if (!device.Read(buffer.data(), sector, 1, sectorSize))
      return false;
    std::memcpy(head.data(), buffer.data(), head.size());
    return true;
  }

  std::mutex mutex_;
  std::array<Entry, 2> entries_;
  std::size_t next_ = 0;
};

}  // namespace korvex
