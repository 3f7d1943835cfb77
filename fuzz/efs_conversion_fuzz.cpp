// SPDX-License-Identifier: GPL-3.0-or-later
// The encrypted-file conversion: an intermediate file (66-byte header, $EFS stream, raw data) converted
// into the raw-import stream, and the $EFS stream read out of a FILE record. Input: the file's size
// as a little-endian u32, then the intermediate file, whose bytes after the header are also read as
// the sectors of a volume with a FILE record at sector 0.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "output/efs_layout.h"
#include "output/file_recover_callback.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (size < 4)
    return 0;
  const std::uint64_t fileSize = data[0] | data[1] << 8 | data[2] << 16 | std::uint64_t{data[3]} << 24;
  static const int in = memfd_create("korvex-efs-in", MFD_CLOEXEC);
  static const int out = memfd_create("korvex-efs-out", MFD_CLOEXEC);
  if (in < 0 || out < 0 || ftruncate(in, 0) != 0 || ftruncate(out, 0) != 0)
    std::abort();
  const std::size_t intermediate = size - 4;
  if (pwrite(in, data + 4, intermediate, 0) != static_cast<ssize_t>(intermediate) ||
      lseek(in, 0, SEEK_SET) != 0 || lseek(out, 0, SEEK_SET) != 0)
    std::abort();
  const std::uint32_t result = ConvertToRawImport(in, out, fileSize, nullptr);
  if (result != kWritten && result != kFailed)
    std::abort();
  // The stream is the header, at most the whole input as $EFS stream and data, the stream header and
  // one block header per 64 KB piece.
  const off_t written = lseek(out, 0, SEEK_END);
  const std::size_t pieces = intermediate / kEfsPieceSize + 1;
  if (written < 0 || static_cast<std::size_t>(written) >
                         kEfsHeaderSize + kEfsStreamHeaderSize + intermediate + pieces * kEfsBlockHeaderSize)
    std::abort();

  if (intermediate > kEfsHeaderSize) {
    std::vector<std::uint8_t> sectors(data + 4 + kEfsHeaderSize, data + size);
    sectors.resize((sectors.size() + 511) / 512 * 512, 0);
    CMemoryDevice device(sectors, 512);
    std::vector<std::uint8_t> value;
    const std::uint32_t sectorsPerCluster = 1u << (data[0] % 4);
    if (ReadEfsStream(device, 512, 1024, 0, 0, sectorsPerCluster, value) && value.size() > kMaxEfsStream)
      std::abort();
  }
  return 0;
}
