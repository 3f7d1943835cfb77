// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/data_run_reader.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

// Pieces cap each device read and each zero-fill buffer at 1 MiB, however long a run is.
constexpr std::uint64_t kPieceBytes = 1024 * 1024;

bool ReadResident(IDataRunList& runs, std::uint64_t size, const DataSink& sink,
                  const ResidentDataSource& resident) {
  // A resident list's first run holds the LBA of the FILE record, not a cluster number, so a
  // negative start or a missing source gives false.
  const DataRun* run = runs.First();
  if (!run || !resident || run->start < 0)
    return false;
  std::vector<std::uint8_t> value;
  if (!resident(static_cast<std::uint64_t>(run->start), runs.GetResidentOffset(), value))
    return false;
  // Only `size` bytes are passed on; the result is true only when the value covered all of them.
  // For example, a 300-byte value and size 200 deliver 200 bytes and return true, while a 100-byte
  // value delivers 100 and returns false.
  const std::uint64_t n = std::min<std::uint64_t>(value.size(), size);
  if (n > 0 && !sink(ByteSpan(value.data(), static_cast<std::size_t>(n))))
    return false;
  return n == size;
}

}  // namespace

bool ReadThroughRuns(IDevice& device, IDataRunList& runs, const RunGeometry& geometry, std::uint64_t size,
                     std::uint32_t bytesPerSector, const DataSink& sink, const ResidentDataSource& resident) {
  if (runs.IsResident())
    return ReadResident(runs, size, sink, resident);
  // Both values divide or multiply below; zero would make every unit empty.
  if (bytesPerSector == 0 || geometry.sectorsPerCluster == 0)
    return false;

  const std::uint64_t unitBytes = std::uint64_t{geometry.sectorsPerCluster} * bytesPerSector;
  // With 512-byte sectors a piece is 2048 sectors; a sector larger than 1 MiB still reads one at a
  // time.
  const std::uint64_t pieceSectors = std::max<std::uint64_t>(1, kPieceBytes / bytesPerSector);
  std::vector<std::uint8_t> buffer;
  std::uint64_t delivered = 0;

  for (const DataRun* run = runs.First(); run && delivered < size; run = runs.Next()) {
    const std::uint64_t need = size - delivered;
    // Units are rounded up to cover what is still needed. For example, with 5000 bytes left and
    // 4096-byte units, this takes 2 units (8192 bytes), which the next lines cut back to 5000.
    const std::uint64_t units = std::min(run->length, need / unitBytes + (need % unitBytes != 0));
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(units, unitBytes, &bytes))
      return false;
    bytes = std::min(bytes, need);

    if (run->IsSparse()) {
      buffer.assign(static_cast<std::size_t>(std::min(bytes, kPieceBytes)), 0);
      for (std::uint64_t left = bytes; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, buffer.size());
        if (!sink(ByteSpan(buffer.data(), static_cast<std::size_t>(n))))
          return false;
        left -= n;
      }
      delivered += bytes;
      continue;
    }

    // The run's first LBA is start times sectorsPerCluster plus volumeBase; any overflow ends the
    // read with false.
    std::uint64_t lba = 0;
    if (run->start < 0 ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(run->start), geometry.sectorsPerCluster, &lba) ||
        __builtin_add_overflow(lba, geometry.volumeBase, &lba))
      return false;
    // Rounds up, so 5000 bytes with 512-byte sectors read 10 sectors.
    const std::uint64_t sectors = bytes / bytesPerSector + (bytes % bytesPerSector != 0);
    std::uint64_t lastSector = 0;
    // Only checks that the run's last sector number fits in 64 bits; the sum itself is not used.
    if (__builtin_add_overflow(lba, sectors, &lastSector))
      return false;

    for (std::uint64_t done = 0; done < sectors;) {
      const std::uint64_t n = std::min(pieceSectors, sectors - done);
      buffer.assign(static_cast<std::size_t>(n * bytesPerSector), 0);
      if (!device.Read(buffer.data(), lba + done, n, bytesPerSector))
        return false;
      // Drops the tail of the last sector that lies past the bytes this run contributes.
      const std::uint64_t useful = std::min<std::uint64_t>(buffer.size(), bytes - done * bytesPerSector);
      if (!sink(ByteSpan(buffer.data(), static_cast<std::size_t>(useful))))
        return false;
      done += n;
    }
    delivered += bytes;
  }
  // False when the runs ran out before `size` bytes were delivered.
  return delivered == size;
}

}  // namespace korvex
