// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS analysis at scale: a synthetic volume of N FILE records (default 1,000,000; a folder under
// the root for every 1000, resident files in them) is scanned by the NTFS controller and its tree built.
// Prints the time of the scan and of BuildTree and the peak memory per file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "record_builder.h"

namespace {

using korvex::test::RecordBuilder;

// Record n fills LBAs 16 + 2n and 17 + 2n. Sectors below 16 and past the last record read as
// zeros.
constexpr std::uint64_t kFirstLba = 16;

// Records made on demand from their LBA, so that a million of them need no gigabyte of memory.
class SyntheticNtfs : public korvex::IDevice {
 public:
  explicit SyntheticNtfs(std::uint64_t records) : records_(records) {}
  int Read(void* buffer, std::uint64_t first, std::uint64_t count, std::uint32_t bps) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t lba = first + i;
      std::uint8_t* sector = out + i * bps;
      // This covers both lba < 16 and an LBA past the 2 × records_ record sectors.
      if (lba < kFirstLba || lba - kFirstLba >= 2 * records_) {
        std::memset(sector, 0, bps);
        continue;
      }
      // For example, LBA 21 gives n = (21 − 16) / 2 = 2, and (21 − 16) % 2 = 1 selects the
      // record's second 512-byte half.
      const std::uint64_t n = (lba - kFirstLba) / 2;
      // A record is rebuilt only when n changes, so the two sectors of a record read in order
      // build it once.
      if (n != cached_)
        Make(n);
      std::memcpy(sector, record_.data() + (lba - kFirstLba) % 2 * 512, 512);
    }
    return 1;
  }
  // 1024 zero sectors follow the last record.
  std::uint64_t GetSectorCount() override { return kFirstLba + 2 * records_ + 1024; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  std::uint32_t GetBytesPerSector() override { return 512; }

 private:
  void Make(std::uint64_t n) {
    // Every thousandth record is a folder under record 5, the NTFS root. The others point at the
    // folder that opens their thousand. For n = 1234, the parent is 64 + 1000 = 1064, which is
    // record 1000's number.
    const bool folder = n % 1000 == 0;
    const std::uint64_t number = 64 + n;
    const std::uint64_t parent = folder ? 5 : 64 + n / 1000 * 1000;
    char name[32];
    std::snprintf(name, sizeof name, folder ? "d%07llu" : "f%07llu.txt", static_cast<unsigned long long>(n));
    // The ASCII name is widened to UTF-16 one character at a time.
    const std::u16string wide(name, name + std::strlen(name));
    RecordBuilder b;
    b.Set(korvex::file_record::kRecordNumber, number, 4);
    b.Set(0x10, 1, 2);
    // In NTFS, 1 means in use and 3 means in use plus directory.
    b.Set(korvex::file_record::kFlags, folder ? 3 : 1, 2);
    b.Resident(korvex::attribute::kStandardInformation, RecordBuilder::StandardInformation(0x20));
    // The upper 16 bits of a file reference hold the sequence number. Setting it to 1 matches the
    // sequence written at offset 0x10.
    std::vector<std::uint8_t> fn = RecordBuilder::FileName(parent | std::uint64_t{1} << 48, 1, wide, 16);
    if (folder)
      fn[korvex::file_name::kFlags + 3] = 0x10;
    b.Resident(korvex::attribute::kFileName, fn);
    if (!folder)
      b.Resident(korvex::attribute::kData, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(n)));
    record_ = b.Protected();
    cached_ = n;
  }

  std::uint64_t records_;
  // All ones matches no record number, so the first read always builds.
  std::uint64_t cached_ = ~std::uint64_t{0};
  std::vector<std::uint8_t> record_;
};

// VmHWM is the peak resident set in KiB. The function returns 0 if the line is absent.
std::uint64_t PeakKib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  SyntheticNtfs device(records);
  korvex::CNTFSSearchController controller(512);
  controller.Attach(&device);
  controller.Begin(false);
  const std::uint64_t before = PeakKib();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> block(1000 * 512);
  // For 1,000,000 records the device has 16 + 2,000,000 + 1024 = 2,001,040 sectors. That gives
  // 2002 blocks, the last of 40 sectors.
  for (std::uint64_t first = 0; first < device.GetSectorCount(); first += 1000) {
    const std::uint64_t n = std::min<std::uint64_t>(1000, device.GetSectorCount() - first);
    device.Read(block.data(), first, n, 512);
    controller.ProcessBlock(block.data(), first, n, nullptr);
  }
  controller.Finish(nullptr);
  const double scan = Since(start);
  // The growth from before to afterScan is the memory the scan's traces took.
  const std::uint64_t afterScan = PeakKib();

  korvex::CSearchedNTFSPartitionInfo partition;
  partition.sectorsPerCluster = 8;
  partition.totalSectors = device.GetSectorCount();
  start = std::chrono::steady_clock::now();
  korvex::TreeRoots roots = controller.BuildTree(&partition, &device, nullptr, {}).roots;
  const double build = Since(start);
  const std::uint64_t afterBuild = PeakKib();
  std::uint64_t files = 0;
  korvex::WalkTree(roots.first.get(), [&](korvex::CFileNode* n) { files += n->IsFile() ? 1 : 0; });
  // The tree is freed only after its peak was read and its files counted.
  roots = {};
  std::printf(
      "%llu records: scan %.2f s (traces %llu KiB), BuildTree %.2f s, %llu files, peak %.0f bytes per file\n",
      static_cast<unsigned long long>(records), scan, static_cast<unsigned long long>(afterScan - before),
      build, static_cast<unsigned long long>(files),
      files ? 1024.0 * static_cast<double>(afterBuild - before) / static_cast<double>(files) : 0.0);
  // Records 0, 1000, 2000 and so on are folders, ⌈records / 1000⌉ of them. For 1,000,000 records
  // that leaves 999,000 files; any other count exits with 1.
  return files == records - (records + 999) / 1000 ? 0 : 1;
}
