// SPDX-License-Identifier: GPL-3.0-or-later
// A device read through the map of its rescue: the sectors that the map does not mark as copied fail
// to read, as they did on the medium the image was taken from, so that everything above (the scan's
// count of unreadable sectors, the writer) treats them as it treats a failing disk's sectors.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/device.h"
#include "storage/mapfile.h"

namespace korvex {

class CMappedDevice : public IDevice {
 public:
  // `inner` is read from `startSector` of the imaged medium on (a volume's or gap's start; 0 for the
  // whole image); the map's byte positions are those of the whole medium.
  // Bytes past the map's end were never tried, so they fail too.
  CMappedDevice(IDevice* inner, const Mapfile& map, std::uint64_t startSector = 0);

  // Fails when any of the sectors asked for holds a byte the map does not mark as copied.
  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector) override;
  std::uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  int Open() override { return inner_->Open(); }
  int Close() override { return inner_->Close(); }
  std::uint32_t GetBytesPerSector() override { return inner_->GetBytesPerSector(); }

  IDevice* GetInner() const { return inner_; }

 private:
  IDevice* inner_;
  std::vector<Block> missing_;
  std::uint64_t startSector_;
};

}  // namespace korvex
