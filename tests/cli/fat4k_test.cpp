// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli on FAT volumes of drives with 4096-byte sectors (tests/fixtures/make_fat4k_images.sh):
// `scan --json` lists every live and deleted file at its path with its size, `recover` writes them byte
// for byte (SHA-256 as the fixture lists it), as it does the lost folders of a card formatted again,
// `info` names the volume, and `partitions` finds the FAT16
// and FAT32 partitions of a 4Kn drive whose partition table was zeroed, in 4096-byte sectors, whose
// files `recover --partition all` then saves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/run_cli.h"
#include "file_manifest.h"
#include "fixtures.h"
#include "sha256.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes and returns its SHA-256 in hex, the form of the manifest's digest.
std::string Sha256Of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return test::Sha256Hex(std::string(std::istreambuf_iterator<char>(in), {}));
}

class CliFat4k : public CliOutFolderTest {};

// What `info` must report for each image read in 4096-byte sectors: the FAT type, the volume's
// total sectors and its label.
const struct {
  const char* image;
  const char* type;
  std::uint64_t sectors;
  const char* label;
} kImages[] = {
    {"fat4k/fat32_4k.img", "FAT32", 68000, "KORVEX 4K32"},
    {"fat4k/fat16_4k.img", "FAT16", 8192, "KORVEX 4K16"},
    {"fat4k/fat12_4k.img", "FAT12", 992, "KORVEX 4K12"},  // mkfs.fat rounds the 1000 sectors down
};

TEST_F(CliFat4k, ScanListsEveryLiveAndDeletedFileAtItsPath) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.image);
    const nlohmann::json result =
        Run("scan '" + test::FixturePath(image.image) + "' --sector-size 4096 --from fs --json");
    std::map<std::string, nlohmann::json> listed;
    for (const auto& f : result["files"]) {
      EXPECT_EQ(f["source"], "fat");
      const std::string path = f["path"].get<std::string>();
      // Every path must lie under "/Normal Files/", and the rest of it after those 14 characters
      // is the key the manifest uses.
      ASSERT_NE(path.find("/Normal Files/"), std::string::npos) << path;
      listed[path.substr(path.find("/Normal Files/") + 14)] = f;
    }
    const auto expected = test::ReadFileManifest(image.image);
    // Equal counts plus every manifest path found mean exactly the manifest's live and deleted
    // files are listed.
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& [path, e] : expected) {
      ASSERT_TRUE(listed.contains(path)) << path;
      EXPECT_EQ(listed[path]["size"], e.size) << path;
      EXPECT_EQ(listed[path]["deleted"], e.kind == "deleted") << path;
    }
  }
}

// Each listed file, deleted ones too, must be written, and each copy must match the manifest's
// size and SHA-256.
TEST_F(CliFat4k, RecoverWritesEveryFileByteForByte) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.image);
    const fs::path out = out_ / fs::path(image.image).filename();
    fs::create_directories(out);
    const nlohmann::json result = Run("recover '" + test::FixturePath(image.image) +
                                      "' --sector-size 4096 --from fs --json --out '" + out.string() + "'");
    const fs::path folder = result["outputFolder"].get<std::string>();
    std::map<std::string, fs::path> written;
    for (const auto& f : result["files"]) {
      EXPECT_EQ(f["result"], "written") << f["path"];
      const std::string path = f["path"].get<std::string>();
      written[path.substr(path.find("/Normal Files/") + 14)] = folder / path;
    }
    const auto expected = test::ReadFileManifest(image.image);
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& [path, e] : expected) {
      ASSERT_TRUE(written.contains(path)) << path;
      EXPECT_EQ(fs::file_size(written[path]), e.size) << path;
      EXPECT_EQ(Sha256Of(written[path]), e.digest) << path;
    }
  }
}

// The card was formatted again, so every saved file must lie in a lost folder under "/Unnormal
// Files/"; the assertion below fails on any other path.
TEST_F(CliFat4k, LostFoldersOfACardFormattedAgainAreSavedByteForByte) {
  const std::string card = test::FixturePath("fat4k/card4k.img");
  const nlohmann::json saved =
      Run("recover '" + card + "' --sector-size 4096 --from fs --json --out '" + out_.string() + "'");
  const fs::path folder = saved["outputFolder"].get<std::string>();
  std::map<std::string, fs::path> written;  // by the path below the lost folder
  for (const auto& f : saved["files"]) {
    EXPECT_EQ(f["result"], "written") << f["path"];
    const std::string path = f["path"].get<std::string>();
    const std::size_t lost = path.find("/Unnormal Files/Folder");
    ASSERT_NE(lost, std::string::npos) << path;
    // "/Unnormal Files/" is 16 characters, so lost + 16 points at the lost folder's own name. The
    // key is what follows the slash after that name: ".../Unnormal Files/FolderN/x/y.jpg" gives
    // "x/y.jpg".
    written[path.substr(path.find('/', lost + 16) + 1)] = folder / path;
  }
  const auto expected = test::ReadFileManifest("fat4k/card4k.img");
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [path, e] : expected) {
    // The old root named the top folder ("DCIM", "Notes"); the new root does not.
    const std::string below = path.substr(path.find('/') + 1);
    ASSERT_TRUE(written.contains(below)) << path;
    EXPECT_EQ(fs::file_size(written[below]), e.size) << path;
    EXPECT_EQ(Sha256Of(written[below]), e.digest) << path;
  }
}

// The image's sector count is its file size divided by 4096. The volume's type, total sectors and
// label come from the table above, e.g. 992 sectors for the FAT12 image.
TEST_F(CliFat4k, InfoNamesTheVolumeInItsSectors) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.image);
    const nlohmann::json info =
        Run("info --json --sector-size 4096 '" + test::FixturePath(image.image) + "'");
    EXPECT_EQ(info["sectorSize"], 4096);
    EXPECT_EQ(info["sectors"], fs::file_size(test::FixturePath(image.image)) / 4096);
    EXPECT_EQ(info["volume"]["type"], image.type);
    EXPECT_EQ(info["volume"]["totalSectors"], image.sectors);
    EXPECT_EQ(info["volume"]["label"], image.label);
  }
}

TEST_F(CliFat4k, VolumesOfA4KnDriveAreListedAndScannedInItsSectors) {
  const std::string drive = test::FixturePath("fat4k/table4k.img");
  // The ":4096" suffix gives the image's sector size, so starts and sizes below count 4096-byte
  // sectors.
  const nlohmann::json listed = Run("drives --images-only --image '" + drive + ":4096' --json");
  ASSERT_EQ(listed["drives"].size(), 1u);
  const nlohmann::json& volumes = listed["drives"][0]["volumes"];
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]["fsType"], "FAT16");
  EXPECT_EQ(volumes[0]["start"], 256);
  EXPECT_EQ(volumes[0]["sectors"], 8192);
  EXPECT_EQ(volumes[0]["label"], "PART4K16");
  EXPECT_EQ(volumes[1]["fsType"], "FAT32");
  // The FAT32 volume starts at 8448, which is 256 + 8192: right where the FAT16 volume ends.
  EXPECT_EQ(volumes[1]["start"], 8448);
  EXPECT_EQ(volumes[1]["sectors"], 68000);
  EXPECT_EQ(volumes[1]["label"], "PART4K32");

  // The second volume alone: its files, and none of the first's.
  const nlohmann::json scanned = Run("scan '" + drive + "' --sector-size 4096 --volume 2 --from fs --json");
  std::map<std::string, nlohmann::json> files;
  for (const auto& f : scanned["files"]) {
    const std::string path = f["path"].get<std::string>();
    // The manifest names each file with its partition folder, so the scanned paths get a
    // "Partition2/" prefix to compare with it.
    files["Partition2/" + path.substr(path.find("/Normal Files/") + 14)] = f;
  }
  // Counts the manifest's files of the second partition. Matching this count against the files
  // found shows that none of the first partition's files were listed.
  std::size_t second = 0;
  for (const auto& [path, e] : test::ReadFileManifest("fat4k/table4k.img")) {
    if (!path.starts_with("Partition2/"))
      continue;
    ++second;
    ASSERT_TRUE(files.contains(path)) << path;
    EXPECT_EQ(files[path]["size"], e.size) << path;
    EXPECT_EQ(files[path]["deleted"], e.kind == "deleted") << path;
  }
  EXPECT_EQ(files.size(), second);
}

TEST_F(CliFat4k, WipedTableOfA4KnDriveIsFoundAgainAndItsFilesSaved) {
  const std::string drive = test::FixturePath("fat4k/wiped4k.img");
  // Searching in 4096-byte sectors finds both volumes at the starts and sizes the intact table
  // gives, then a "Raw Partition" entry.
  const nlohmann::json found = Run("partitions --json --sector-size 4096 '" + drive + "'");
  EXPECT_EQ(found["sectorSize"], 4096);
  ASSERT_EQ(found["partitions"].size(), 3u);
  struct Want {
    const char* type;
    std::uint64_t start, sectors;
    const char* label;
  };
  const Want two[] = {{"FAT16", 256, 8192, "PART4K16"}, {"FAT32", 8448, 68000, "PART4K32"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& p = found["partitions"][i];
    EXPECT_EQ(p["name"], "Partition" + std::to_string(i + 1));
    EXPECT_EQ(p["type"], two[i].type);
    EXPECT_EQ(p["startSector"], two[i].start);
    EXPECT_EQ(p["sectors"], two[i].sectors);
    // Both volumes have one 4096-byte sector per cluster.
    EXPECT_EQ(p["sectorsPerCluster"], 1);
    EXPECT_EQ(p["label"], two[i].label);
  }
  EXPECT_EQ(found["partitions"][2]["name"], "Raw Partition");

  const nlohmann::json saved =
      Run("recover '" + drive + "' --sector-size 4096 --partition all --json --out '" + out_.string() + "'");
  const fs::path folder = saved["outputFolder"].get<std::string>();
  std::map<std::string, fs::path> written;
  for (const auto& f : saved["files"]) {
    EXPECT_EQ(f["result"], "written") << f["path"];
    std::string path = f["path"].get<std::string>();
    const std::size_t normal = path.find("/Normal Files/");
    ASSERT_NE(normal, std::string::npos) << path;
    // Cutting out "/Normal Files" keeps the folder before it, so "P/Normal Files/a/b.txt" becomes
    // "P/a/b.txt", the form of the manifest's paths.
    written[path.substr(0, normal) + "/" + path.substr(normal + 14)] = folder / path;
  }
  const auto expected = test::ReadFileManifest("fat4k/wiped4k.img");
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [path, e] : expected) {
    ASSERT_TRUE(written.contains(path)) << path;
    EXPECT_EQ(fs::file_size(written[path]), e.size) << path;
    EXPECT_EQ(Sha256Of(written[path]), e.digest) << path;
  }
}

TEST_F(CliFat4k, The4KnDriveReadIn512ByteSectorsStillGivesItsPartitions) {
  // An image of a 4Kn drive taken without its sector size: the volumes' sectors are 8 of the device's.
  const nlohmann::json found = Run("partitions --json '" + test::FixturePath("fat4k/wiped4k.img") + "'");
  // Read in the default 512-byte sectors, each 4096-byte value is multiplied by 8. The FAT16
  // volume starts at 2048 and spans 65536 sectors, and its one-sector cluster counts as 8.
  EXPECT_EQ(found["sectorSize"], 512);
  // Only the first two entries are checked, so any list of three or more passes this size check.
  ASSERT_GE(found["partitions"].size(), 3u);
  EXPECT_EQ(found["partitions"][0]["type"], "FAT16");
  EXPECT_EQ(found["partitions"][0]["startSector"], 256 * 8);
  EXPECT_EQ(found["partitions"][0]["sectors"], 8192 * 8);
  EXPECT_EQ(found["partitions"][0]["sectorsPerCluster"], 8);
  EXPECT_EQ(found["partitions"][1]["type"], "FAT32");
  EXPECT_EQ(found["partitions"][1]["startSector"], 8448 * 8);
  EXPECT_EQ(found["partitions"][1]["sectors"], 68000 * 8);
  EXPECT_EQ(found["partitions"][1]["label"], "PART4K32");
}

}  // namespace
}  // namespace korvex
