// SPDX-License-Identifier: GPL-3.0-or-later
// FAT volumes of drives with 4096-byte sectors (tests/fixtures/make_fat4k_images.sh: `mkfs.fat -S 4096`
// volumes filled through mtools): the boot sector's bytes-per-sector against the device's, the geometry
// and tables in the device's sectors, and the controller end to end (traces, candidates, trees and the
// bytes the runs deliver) on a device of 4096-byte sectors, and on one of 512-byte sectors that holds
// the same volume.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fat/directory_sector.h"
#include "fat/fat_candidates.h"
#include "fat/fat_search_controller.h"
#include "fat/fat_table.h"
#include "fat/fat_volume.h"
#include "file_manifest.h"
#include "fixtures.h"
#include "model/data_run_reader.h"
#include "model/file_node.h"
#include "output/content_check.h"
#include "sha256.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

struct Image4k {
  const char* file;
  std::int32_t type;
  std::uint64_t sectors;  // the volume's 4096-byte sectors (mkfs.fat rounds FAT12's 1000 down to 992)
  const char* label;
};
constexpr Image4k kImages[] = {
    {"fat4k/fat32_4k.img", kFsFat32, 68000, "KORVEX 4K32"},
    {"fat4k/fat16_4k.img", kFsFat16, 8192, "KORVEX 4K16"},
    {"fat4k/fat12_4k.img", kFsFat12, 992, "KORVEX 4K12"},
};

struct FoundFile {
  std::uint64_t size = 0;
  bool deleted = false;
  std::string sha256;
};

// Every file below `top` by its path below the top folder, its bytes read through its runs.
std::map<std::string, FoundFile> Files(IDevice& device, CFileNode* top, std::uint32_t sectorSize) {
  std::map<std::string, FoundFile> found;
  std::map<CFileNode*, std::string> paths;
  WalkTree(top, [&](CFileNode* n) {
    const std::string path =
        n == top ? "" : (n->parent == top ? "" : paths[n->parent] + "/") + n->properties->GetName();
    paths[n] = path;
    if (!n->IsFile())
      return;
    FoundFile f;
    f.size = n->properties->GetSize();
    f.deleted = (n->properties->GetState() & file_state::kDeleted) != 0;
    std::uint64_t base = 0;
    std::uint32_t spc = 0;
    EXPECT_TRUE(n->GetVolumeGeometry(base, spc)) << path;
    auto runs = n->properties->CreateDataRunList();
    EXPECT_TRUE(runs) << path;
    std::string bytes;
    if (runs) {
      EXPECT_TRUE(ReadThroughRuns(device, *runs, {base, spc}, f.size, sectorSize, [&](ByteSpan piece) {
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      })) << path;
    }
    f.sha256 = test::Sha256Hex(bytes);
    found[path] = std::move(f);
  });
  return found;
}

// The controller over a whole image read in sectors of `sectorSize`.
struct Scan {
  Scan(std::vector<std::uint8_t> bytes, std::uint32_t sectorSize)
      : size(sectorSize), device(std::move(bytes), sectorSize), controller(Check(), {}, sectorSize) {
    controller.Attach(&device);
    controller.Begin(false);
    // In blocks of 100 sectors, as the search machine hands them over.
    const std::uint64_t n = device.GetSectorCount();
    for (std::uint64_t lba = 0; lba < n; lba += 100)
      controller.ProcessBlock(device.Bytes().data() + lba * size, lba, std::min<std::uint64_t>(100, n - lba),
                              nullptr);
    controller.CollectCandidates(candidates, &device);
    RankCandidates(candidates);
  }
  static ContentCheck Check() {
    return [](IDevice& d, CFileNode* f, std::string_view extension, std::uint64_t base, std::uint32_t spc) {
      return VerifyFileContentAt(d, f, extension, base, spc) != 0;
    };
  }
  CFATSearchedPartitionInfo& Fat(std::size_t i) {
    return static_cast<CFATSearchedPartitionInfo&>(*candidates[i]);
  }
  // The files of `c`'s two result folders, "Normal Files/…" and "Unnormal Files/…".
  std::map<std::string, FoundFile> Build(CSearchedPartitionInfo& c) {
    auto [normal, unnormal] = controller.BuildTree(&c, &device, nullptr, {}).roots;
    std::map<std::string, FoundFile> all;
    if (normal) {
      label = normal->label;
      for (auto& [path, f] : Files(device, normal.get(), size))
        all["Normal Files/" + path] = f;
    }
    if (unnormal) {
      for (auto& [path, f] : Files(device, unnormal.get(), size))
        all["Unnormal Files/" + path] = f;
    }
    return all;
  }

  std::uint32_t size;
  CMemoryDevice device;
  CFATSearchController controller;
  CandidateList candidates;
  std::string label;
};

// The volume's files as the manifest lists them, each under "Normal Files".
void ExpectEveryFile(const std::map<std::string, FoundFile>& found, const std::string& image) {
  const auto expected = test::ReadFileManifest(image);
  ASSERT_EQ(expected.size(), 6u);
  for (const auto& [path, e] : expected) {
    const auto it = found.find("Normal Files/" + path);
    ASSERT_NE(it, found.end()) << path;
    EXPECT_EQ(it->second.size, e.size) << path;
    EXPECT_EQ(it->second.sha256, e.digest) << path;
    EXPECT_EQ(it->second.deleted, e.kind == "deleted") << path;
  }
  EXPECT_EQ(found.size(), expected.size());
}

TEST(Fat4k, SectorScaleOfTheBootSectorAgainstTheDevice) {
  std::vector<std::uint8_t> boot(512, 0);
  auto say = [&](std::uint16_t bytes) {
    boot[fat_boot::kBytesPerSector] = static_cast<std::uint8_t>(bytes & 0xFF);
    boot[fat_boot::kBytesPerSector + 1] = static_cast<std::uint8_t>(bytes >> 8);
    return SectorView(boot.data(), 512);
  };
  EXPECT_EQ(FatSectorScale(say(4096), 4096), 1u);
  EXPECT_EQ(FatSectorScale(say(512), 4096), 0u) << "smaller volume sectors than the device's";
  EXPECT_EQ(FatSectorScale(say(2048), 4096), 0u);
  EXPECT_EQ(FatSectorScale(say(0), 4096), 0u);
  EXPECT_EQ(FatSectorScale(say(512), 512), 1u);
  EXPECT_EQ(FatSectorScale(say(1024), 512), 2u);
  EXPECT_EQ(FatSectorScale(say(2048), 512), 4u);
  EXPECT_EQ(FatSectorScale(say(4096), 512), 8u);
  EXPECT_EQ(FatSectorScale(say(0), 512), 1u) << "the field is not read on 512-byte sectors otherwise";
  EXPECT_EQ(FatSectorScale(say(8192), 512), 1u);
  EXPECT_EQ(FatSectorScale(say(4096), 2048), 0u);
}

TEST(Fat4k, GeometryInTheDevicesSectors) {
  const std::vector<std::uint8_t> fat16 = test::ReadFixture("fat4k/fat16_4k.img", 4096);
  const SectorView boot(fat16.data(), 512);
  ASSERT_EQ(FatTypeOfBootSector(boot), kFsFat16);
  // mkfs.fat: 1 reserved sector, two FATs of 4 sectors (8,181 entries × 2 bytes), 512 root entries
  // (4 sectors of 4096 bytes), 1 sector per cluster: 8,179 clusters, as fsck.fat counts them.
  FatGeometry g = FatGeometry::FromBootSector(boot, 10, kFsFat16, 4096);
  EXPECT_EQ(g.bytesPerSector, 4096u);
  EXPECT_EQ(g.reservedSectors, 1u);
  EXPECT_EQ(g.rootEntries, 512u);
  EXPECT_EQ(g.RootDirSectors(), 4u);
  EXPECT_EQ(g.sectorsPerCluster, 1u);
  EXPECT_EQ(g.totalSectors, 8192u);
  EXPECT_EQ(g.fatSectors, 4u);
  EXPECT_EQ(g.DataLba(), 10u + 1 + 2 * 4 + 4);
  EXPECT_EQ(8192 - (g.DataLba() - 10), 8179u);
  // Read in 512-byte sectors, every count is 8 times larger.
  const FatGeometry small = FatGeometry::FromBootSector(boot, 80, kFsFat16, 512);
  EXPECT_EQ(small.sectorsPerCluster, 8u);
  EXPECT_EQ(small.reservedSectors, 8u);
  EXPECT_EQ(small.fatSectors, 8 * g.fatSectors);
  EXPECT_EQ(small.RootDirSectors(), 32u);
  EXPECT_EQ(small.totalSectors, 8 * 8192u);
  EXPECT_EQ(small.DataLba(), 80 + 8 * (g.DataLba() - 10));
  // A 512-byte volume on a 4096-byte device is not read.
  const std::vector<std::uint8_t> fat16_512 = test::ReadFixture("fat/fat16.img", 512);
  EXPECT_EQ(FatGeometry::FromBootSector(SectorView(fat16_512.data(), 512), 0, kFsFat16, 4096).type,
            kFsUnknown);
  EXPECT_EQ(CandidateFromBootSector(SectorView(fat16_512.data(), 512), 0, false, 1u << 20, 4096), nullptr);
  // FAT sizes in 4096-byte sectors: 2,048 FAT16 entries to a sector.
  EXPECT_EQ(FatSectorsFor(8179, 4, 4096), 4u);
  EXPECT_EQ(FatSectorsFor(2046, 4, 4096), 1u);
  EXPECT_EQ(FatSectorsFor(2046, 4), 8u);
}

TEST(Fat4k, VolumeTypeSizeAndLabel) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.file);
    const std::vector<std::uint8_t> bytes = test::ReadFixture(image.file);
    CMemoryDevice device4k(bytes, 4096);
    CFatVolumeAnalyze volume(&device4k, 0, 4096);
    EXPECT_EQ(volume.GetVolumeType(), image.type);
    EXPECT_EQ(volume.GetTotalSectors(), image.sectors);
    EXPECT_EQ(volume.Label(), image.label);
    // The form without a sector size reads in the device's.
    EXPECT_EQ(CFatVolumeAnalyze(&device4k, 0).Label(), image.label);
    // The same bytes in 512-byte sectors: 8 of them to each of the volume's.
    CMemoryDevice device512(bytes, 512);
    CFatVolumeAnalyze small(&device512, 0, 512);
    EXPECT_EQ(small.GetVolumeType(), image.type);
    EXPECT_EQ(small.GetTotalSectors(), image.sectors * 8);
    EXPECT_EQ(small.Label(), image.label);
  }
}

TEST(Fat4k, TablesLoadInWholeSectorsOfTheDevice) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.file);
    const std::vector<std::uint8_t> bytes = test::ReadFixture(image.file);
    const FatGeometry g = FatGeometry::FromBootSector(SectorView(bytes.data(), 512), 0, image.type, 4096);
    CMemoryDevice device(bytes, 4096);
    auto first = MakeFatTable(&device, image.type, g.FirstFatLba(), g.fatSectors, 4096);
    auto second = MakeFatTable(&device, image.type, g.SecondFatLba(), g.fatSectors, 4096);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both copies hold the same chains.
    for (std::uint32_t c = 2; c < 400; ++c)
      EXPECT_EQ(first->GetEntry(c), second->GetEntry(c)) << c;
  }
  // FAT12's largest table (4,084 clusters, 6,126 bytes) needs two 4096-byte sectors; three are too many.
  std::vector<std::uint8_t> table(3 * 4096, 0);
  table[0] = 0xF8;
  table[1] = 0xFF;
  table[2] = 0xFF;
  CMemoryDevice device(table, 4096);
  EXPECT_EQ(CFAT12Table(&device, 0, 2, 4096).Validate(), 1);
  EXPECT_EQ(CFAT12Table(&device, 0, 3, 4096).Validate(), 0);
  EXPECT_EQ(CFAT12Table(&device, 0, 12, 512).Validate(), 1);
  // FAT16 tables: 12..256 sectors of 512 bytes are 2..32 of 4096.
  std::vector<std::uint8_t> fat16(33 * 4096, 0);
  for (int i = 0; i < 4; ++i)
    fat16[i] = i == 0 ? 0xF8 : 0xFF;
  fat16[4095 * 2] = 5;  // the last entry of two sectors
  fat16[4096 * 2] = 6;  // the first entry of the third
  CMemoryDevice device16(fat16, 4096);
  EXPECT_EQ(CFAT16Table(&device16, 0, 1, 4096).Validate(), 0);
  EXPECT_EQ(CFAT16Table(&device16, 0, 2, 4096).Validate(), 1);
  EXPECT_EQ(CFAT16Table(&device16, 0, 32, 4096).Validate(), 1);
  EXPECT_EQ(CFAT16Table(&device16, 0, 33, 4096).Validate(), 0);
  CFAT16Table sixteen(&device16, 0, 2, 4096);
  EXPECT_EQ(sixteen.GetEntry(4095), 5u);
  EXPECT_EQ(sixteen.GetEntry(4096), 0u) << "past the copy";
  EXPECT_EQ(CFAT16Table(&device16, 0, 3, 4096).GetEntry(4096), 6u);
}

TEST(Fat4k, DirectorySectorOf4096BytesIsClassifiedWhole) {
  const std::vector<std::uint8_t> bytes = test::ReadFixture("fat4k/fat16_4k.img");
  const FatGeometry g = FatGeometry::FromBootSector(SectorView(bytes.data(), 512), 0, kFsFat16, 4096);
  // The root: the label, DCIM, Documents, README.TXT and the deleted Old, with long-name pieces.
  const DirectorySectorInfo root =
      ClassifyDirectorySector(ByteSpan(bytes.data() + g.RootDirLba() * 4096, 4096));
  EXPECT_EQ(root.kind, DirectorySectorKind::kPlain);
  EXPECT_EQ(root.entries, 5u);
  // DCIM's first cluster: a subdirectory head.
  const DirectorySectorInfo dcim =
      ClassifyDirectorySector(ByteSpan(bytes.data() + ClusterToLba(g, 3) * 4096, 4096));
  EXPECT_EQ(dcim.kind, DirectorySectorKind::kSubdirectoryHead);
  EXPECT_EQ(dcim.dotCluster, 3u);

  // 20 file entries: the walk goes on past the first 512 bytes, and the entry that ends it must be zeros.
  std::vector<std::uint8_t> sector(4096, 0);
  for (std::uint32_t i = 0; i < 20; ++i) {
    std::uint8_t* e = sector.data() + 32 * i;
    std::memcpy(e, "FILE       ", 11);
    e[4] = static_cast<std::uint8_t>('A' + i);
    e[fat_entry::kAttribute] = 0x20;
    e[fat_entry::kClusterLow] = static_cast<std::uint8_t>(10 + i);
    e[fat_entry::kFileSize] = 100;
  }
  DirectorySectorInfo many = ClassifyDirectorySector(sector);
  EXPECT_EQ(many.kind, DirectorySectorKind::kPlain);
  EXPECT_EQ(many.entries, 20u);
  EXPECT_EQ(many.largestCluster, 29u) << "an entry past the first 512 bytes";
  sector[32 * 20] = 0x01;  // a name byte no entry has, where the walk ends
  EXPECT_EQ(ClassifyDirectorySector(sector).kind, DirectorySectorKind::kNone);
  // The first 512 bytes alone are still a directory sector of their own.
  EXPECT_EQ(ClassifyDirectorySector(ByteSpan(sector.data(), 512)).entries, 16u);
}

TEST(Fat4k, EveryFileOfEachImageAtItsPathWithItsBytes) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.file);
    Scan scan(test::ReadFixture(image.file), 4096);
    ASSERT_FALSE(scan.candidates.empty());
    CFATSearchedPartitionInfo& best = scan.Fat(0);
    EXPECT_EQ(best.type, static_cast<std::uint32_t>(image.type));
    EXPECT_EQ(best.partitionStart, 0u);
    EXPECT_EQ(best.totalSectors, image.sectors);
    EXPECT_EQ(best.sectorsPerCluster, 1u);
    EXPECT_EQ(best.flags & fat_evidence::kBothFatsSeen, fat_evidence::kBothFatsSeen);
    EXPECT_EQ(best.bootScore, 100) << "boot sector (and FAT32 backup) and both FAT copies seen";
    const auto found = scan.Build(best);
    EXPECT_EQ(scan.label, image.label);
    ExpectEveryFile(found, image.file);
  }
}

TEST(Fat4k, AVolumeOf4096ByteSectorsReadIn512ByteSectors) {
  // A 4Kn disk imaged and scanned without its sector size: the geometry is taken 8 times over.
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.file);
    Scan scan(test::ReadFixture(image.file), 512);
    ASSERT_FALSE(scan.candidates.empty());
    CFATSearchedPartitionInfo& best = scan.Fat(0);
    EXPECT_EQ(best.partitionStart, 0u);
    EXPECT_EQ(best.totalSectors, image.sectors * 8);
    EXPECT_EQ(best.sectorsPerCluster, 8u);
    EXPECT_EQ(best.flags & fat_evidence::kBothFatsSeen, fat_evidence::kBothFatsSeen);
    EXPECT_EQ(best.bootScore, 100);
    ExpectEveryFile(scan.Build(best), image.file);
  }
}

TEST(Fat4k, FoldersOfACardFormattedAgainComeBackAsLostFolders) {
  // The root is new and empty: each old folder is found from its own clusters, below "Unnormal Files"
  // as FolderN, without the name the old root gave it; the pictures pass the content check.
  Scan scan(test::ReadFixture("fat4k/card4k.img"), 4096);
  ASSERT_FALSE(scan.candidates.empty());
  CFATSearchedPartitionInfo& best = scan.Fat(0);
  EXPECT_EQ(best.partitionStart, 0u);
  EXPECT_EQ(best.totalSectors, 68000u);
  const auto found = scan.Build(best);
  const auto expected = test::ReadFileManifest("fat4k/card4k.img");
  ASSERT_EQ(expected.size(), 4u);
  for (const auto& [path, e] : expected) {
    // "DCIM/100KORVX/IMG_0001.JPG" is found as "Unnormal Files/FolderN/100KORVX/IMG_0001.JPG".
    const std::string tail = "/" + path.substr(path.find('/') + 1);
    std::size_t matches = 0;
    for (const auto& [where, f] : found) {
      if (!where.ends_with(tail))
        continue;
      ++matches;
      EXPECT_TRUE(where.starts_with("Unnormal Files/Folder")) << where;
      EXPECT_EQ(where.find('/', 15), where.size() - tail.size()) << "right below the lost folder: " << where;
      EXPECT_EQ(f.size, e.size) << where;
      EXPECT_EQ(f.sha256, e.digest) << where;
      EXPECT_FALSE(f.deleted) << where;
    }
    EXPECT_EQ(matches, 1u) << path;
  }
  EXPECT_EQ(found.size(), expected.size());
}

TEST(Fat4k, TheFat32BackupBootSectorAlonePlacesTheVolume) {
  std::vector<std::uint8_t> bytes = test::ReadFixture("fat4k/fat32_4k.img");
  std::fill(bytes.begin(), bytes.begin() + 6 * 4096, 0);
  Scan scan(std::move(bytes), 4096);
  ASSERT_FALSE(scan.candidates.empty());
  CFATSearchedPartitionInfo& best = scan.Fat(0);
  EXPECT_EQ(best.partitionStart, 0u);
  EXPECT_EQ(best.flags & (fat_evidence::kFat32Boot | fat_evidence::kFat32Backup), fat_evidence::kFat32Backup);
  ExpectEveryFile(scan.Build(best), "fat4k/fat32_4k.img");
}

TEST(Fat4k, A512ByteVolumeOnA4096ByteDeviceGivesNoWrongFiles) {
  // Read in 4096-byte sectors, a volume whose boot sector says 512 gives no candidate of its own, and
  // no candidate that its directory traces derive hands out files: its clusters are not where such a
  // candidate would put them.
  for (const char* file : {"fat/fat16.img", "fat/fat32.img", "fat/fat12_2k.img", "card/sample_card.img"}) {
    SCOPED_TRACE(file);
    Scan scan(test::ReadFixture(file), 4096);
    for (std::size_t i = 0; i < scan.candidates.size(); ++i) {
      EXPECT_EQ(scan.Fat(i).flags & fat_evidence::kBootSectors, 0u);
      for (const auto& found : scan.Build(*scan.candidates[i]))
        ADD_FAILURE() << "a file of a volume read in the wrong sectors: " << found.first;
    }
  }
}

}  // namespace
}  // namespace korvex
