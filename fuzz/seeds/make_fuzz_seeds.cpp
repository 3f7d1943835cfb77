// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the LZNT1 and encrypted-file fuzzers, cut out of the NTFS fixture images of tests/data: the
// compression units of the file that ntfs-3g wrote compressed, and intermediate files of an encrypted
// file whose $EFS stream is a real FILE record and whose data are real clusters. Seeds of the split
// picture search: the small photos of the fragment fixtures, split around a few sectors of other bytes.
// Usage: make_fuzz_seeds FOLDER (its lznt1/, efs_conversion/ and jpeg_gap/ are made afresh).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ntfs/ntfs_images.h"
#include "output/efs_layout.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace korvex;

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The units of `image`'s compressed.txt that are stored compressed (fewer real clusters than 16).
std::vector<Bytes> CompressedUnits(const test::NtfsImage& image, test::OpenNtfs& ntfs) {
  std::vector<Bytes> units;
  for (const test::WrittenFile& f : test::WrittenFiles(image)) {
    if (f.name != "compressed.txt")
      continue;
    Bytes record = ntfs.Record(f.record);
    if (!ApplyFixup(record))
      continue;
    const std::optional<NtfsAttribute> data = FindAttribute(record, attribute::kData, 0);
    if (!data || !data->IsNonResident())
      continue;
    const std::uint64_t clusterBytes = std::uint64_t{ntfs.geometry.sectorsPerCluster} * image.sectorSize;
    // Each unit's real clusters, in order, with the runs' sparse tails left out.
    std::vector<Bytes> byUnit;
    for (const MappingPairsRun& r : DecodeRuns(data->MappingPairs(), data->FirstVcn())) {
      for (std::uint64_t i = 0; i < r.run.length; ++i) {
        const std::uint64_t unit = (r.vcn + i) / 16;
        if (byUnit.size() <= unit)
          byUnit.resize(unit + 1);
        if (r.run.IsSparse())
          continue;
        const std::uint64_t at = (static_cast<std::uint64_t>(r.run.start) + i) * clusterBytes;
        if (at + clusterBytes <= ntfs.device.Bytes().size())
          byUnit[unit].insert(byUnit[unit].end(),
                              ntfs.device.Bytes().begin() + static_cast<std::ptrdiff_t>(at),
                              ntfs.device.Bytes().begin() + static_cast<std::ptrdiff_t>(at + clusterBytes));
      }
    }
    for (Bytes& unit : byUnit) {
      if (!unit.empty() && unit.size() < 16 * clusterBytes)
        units.push_back(std::move(unit));
    }
  }
  return units;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
    return 2;
  }
  const fs::path lznt1 = fs::path(argv[1]) / "lznt1", efs = fs::path(argv[1]) / "efs_conversion";
  const fs::path gap = fs::path(argv[1]) / "jpeg_gap";
  for (const fs::path& folder : {lznt1, efs, gap}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  int seeds = 0;
  for (const test::NtfsImage& image : test::kNtfsImages) {
    if (!image.filled)
      continue;
    test::OpenNtfs ntfs(image);
    const std::string name = fs::path(image.file).stem().string();
    const std::vector<Bytes> units = CompressedUnits(image, ntfs);
    for (std::size_t i = 0; i < units.size() && i < 4; ++i, ++seeds)
      Write(lznt1 / (name + "_unit" + std::to_string(i)), units[i]);

    // An intermediate file: the file's size, the header, a FILE record as the stream, then data.
    for (const std::uint64_t n : {0u, 5u}) {
      const Bytes record = ntfs.Record(n);
      if (record.empty())
        continue;
      const Bytes data = units.empty() ? Bytes(1024, 0x5A) : Bytes(units[0].begin(), units[0].begin() + 1024);
      Bytes seed = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8), 0,
                    0};
      const auto header = EfsHeader(static_cast<std::uint32_t>(record.size()));
      seed.insert(seed.end(), header.begin(), header.end());
      seed.insert(seed.end(), record.begin(), record.end());
      seed.insert(seed.end(), data.begin(), data.end());
      seed.resize(4 + header.size() + record.size() + (data.size() + 511) / 512 * 512, 0);
      Write(efs / (name + "_record" + std::to_string(n)), seed);
      ++seeds;
    }
  }
  // The first four sectors of a photo, four sectors of other bytes, then the rest, within 64 KiB.
  for (const auto& entry :
       fs::directory_iterator(fs::path(KORVEX_TEST_DATA_DIR) / "fragments" / "split_truth")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes photo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (photo.size() <= 2048 || photo.size() > 60000)
      continue;
    Bytes seed(photo.begin(), photo.begin() + 2048);
    seed.resize(seed.size() + 2048, 0x5A);
    seed.insert(seed.end(), photo.begin() + 2048, photo.end());
    Write(gap / entry.path().filename(), seed);
    ++seeds;
  }
  std::printf("%d seeds in %s\n", seeds, argv[1]);
  return seeds > 0 ? 0 : 1;
}
