// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/foreign_volume.h"

#include <blkid/blkid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/device.h"

namespace korvex {

namespace {

struct ForeignType {
  std::string_view blkidType;
  FileSystemCode code;
};

// Maps the TYPE strings that libblkid reports to this program's file-system codes. Any type not
// listed counts as unknown.
constexpr std::array<ForeignType, 9> kForeignTypes{{
    {"ext2", kFsExt2},
    {"ext3", kFsExt3},
    {"ext4", kFsExt4},
    {"btrfs", kFsBtrfs},
    {"xfs", kFsXfs},
    {"swap", kFsSwap},
    {"crypto_LUKS", kFsLuks},
    {"LVM2_member", kFsLvm},
    {"linux_raid_member", kFsLinuxRaid},
}};

// A memory file closed when it goes out of scope: libblkid probes file descriptors only.
class MemoryFile {
 public:
  // The descriptor is -1 when memfd_create fails, and Write then reports failure.
  MemoryFile() : fd_(memfd_create("korvex-probe", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0)
      close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      // Short writes are retried at the next offset until every byte is in the file, so the file
      // length equals the bytes read.
      const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

std::string LookupValue(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  std::size_t length = 0;
  // A missing value and a failed lookup both give an empty string. ForeignTypeCode maps an empty
  // string to kFsUnknown.
  if (blkid_probe_lookup_value(probe, name, &value, &length) != 0 || value == nullptr)
    return {};
  // The length counts the terminating NUL.
  return std::string(value, strnlen(value, length));
}

}  // namespace

FileSystemCode ForeignTypeCode(const std::string& blkidType) {
  const auto* found = std::find_if(kForeignTypes.begin(), kForeignTypes.end(),
                                   [&](const ForeignType& t) { return t.blkidType == blkidType; });
  return found != kForeignTypes.end() ? found->code : kFsUnknown;
}

ForeignVolume ProbeForeignVolume(IDevice& drive, std::uint64_t startSector, std::uint64_t sectorCount) {
  const std::uint32_t bytesPerSector = drive.GetBytesPerSector();
  if (bytesPerSector == 0 || sectorCount == 0)
    return {};
  // Only the head of the volume is probed. A volume smaller than kForeignProbeBytes is read whole,
  // and a larger one only up to that size.
  const std::uint64_t sectors = std::min(sectorCount, kForeignProbeBytes / bytesPerSector);
  std::vector<std::uint8_t> bytes(sectors * bytesPerSector, 0);
  if (!drive.Read(bytes.data(), startSector, sectors, bytesPerSector))
    return {};
  MemoryFile file;
  if (!file.Write(bytes))
    return {};
  std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter> probe(blkid_new_probe());
  // The probe covers exactly the bytes copied into the memory file, starting at offset 0, so
  // offsets are relative to the volume's start.
  if (!probe ||
      blkid_probe_set_device(probe.get(), file.Fd(), 0, static_cast<blkid_loff_t>(bytes.size())) != 0)
    return {};
  // Only superblock probing is enabled, with partition tables off, so a partition table inside the
  // volume cannot be reported as its type.
  blkid_probe_set_sectorsize(probe.get(), bytesPerSector);
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
  blkid_probe_enable_partitions(probe.get(), 0);
  // blkid_do_safeprobe returns nonzero when nothing is found, when signatures conflict, or on
  // error; all three give an empty result.
  if (blkid_do_safeprobe(probe.get()) != 0)
    return {};
  ForeignVolume volume;
  volume.type = ForeignTypeCode(LookupValue(probe.get(), "TYPE"));
  if (volume.type != kFsUnknown)
    volume.label = LookupValue(probe.get(), "LABEL");
  return volume;
}

}  // namespace korvex
