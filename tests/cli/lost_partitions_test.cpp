// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli on file systems: the trees of a quick-formatted card and of filled FAT images in `scan`
// and `recover`, and the search for the partitions of a drive whose partition table was wiped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "fixtures.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so recovered and truth files compare byte for byte.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gets Run, which returns the parsed JSON of a command, and out_, the folder given to --out, from
// CliOutFolderTest.
class CliFileSystems : public CliOutFolderTest {};

TEST_F(CliFileSystems, QuickFormattedCardGivesItsFilesBackInTheirFolder) {
  const nlohmann::json result = Run("recover '" + test::FixturePath("card/sample_card.img") +
                                    "' --from fs --json --out '" + out_.string() + "'");
  // File paths in the result are relative to this folder and are joined to it below.
  const fs::path folder = result["outputFolder"].get<std::string>();
  // The ten pictures and the video, every file of the truth folder.
  std::size_t truth = 0;
  // Each entry of the truth folder is one file the recovery must return.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(test::FixturePath("card/truth")))
    ++truth;
  ASSERT_EQ(result["files"].size(), truth);
  EXPECT_EQ(result["written"], truth);
  for (const auto& file : result["files"]) {
    const fs::path path = file["path"].get<std::string>();
    // Every recovered file must sit directly in 100KORVX.
    EXPECT_EQ(path.parent_path().filename(), "100KORVX") << path;
    // A deleted picture has lost its first letter with its entry's first byte.
    std::string name = path.filename().string();
    // A recovered name "_X…" is compared with the truth file "IX…", so deleted files are matched
    // too.
    if (name[0] == '_')
      name[0] = 'I';
    EXPECT_EQ(ReadAll(folder / path), ReadAll(test::FixturePath("card/truth/" + name))) << path;
  }
}

TEST_F(CliFileSystems, ScanListsEveryFileOfAFilledImageAtItsPath) {
  const nlohmann::json result = Run("scan --json --from fs '" + test::FixturePath("fat/fat16.img") + "'");
  // Keyed by path, so a duplicate path would collapse into one entry and fail the size check
  // below.
  std::map<std::string, nlohmann::json> byPath;
  for (const auto& f : result["files"]) {
    EXPECT_EQ(f["source"], "fat");
    byPath[f["path"].get<std::string>()] = f;
  }
  // The fixture's files hold text, which the RAW search carves into the first root: the file system's
  // tree is the second.
  const std::map<std::string, std::pair<std::uint64_t, bool>> expected = {
      {"Found Files(2)/Normal Files/README.TXT", {300, false}},
      {"Found Files(2)/Normal Files/DCIM/100CANON/IMG_0001.JPG", {70000, false}},
      {"Found Files(2)/Normal Files/DCIM/100CANON/IMG_0003.JPG", {70000, false}},
      {"Found Files(2)/Normal Files/Documents/Deep/A long file name.bin", {900000, false}},
      {"Found Files(2)/Normal Files/Documents/_otes.txt", {300, true}},
  };
  // Exactly the five expected files, all with source "fat": no carved file may appear under --from
  // fs.
  ASSERT_EQ(byPath.size(), expected.size());
  for (const auto& [path, want] : expected) {
    ASSERT_TRUE(byPath.count(path)) << path;
    EXPECT_EQ(byPath[path]["size"], want.first) << path;
    EXPECT_EQ(byPath[path]["deleted"], want.second) << path;
  }
  // --deleted keeps only deleted entries, and of the five only _otes.txt is deleted.
  const nlohmann::json deleted =
      Run("scan --json --from fs --deleted '" + test::FixturePath("fat/fat16.img") + "'");
  ASSERT_EQ(deleted["files"].size(), 1u);
  EXPECT_EQ(deleted["files"][0]["name"], "_otes.txt");
}

TEST_F(CliFileSystems, WipedPartitionTableIsFoundAgainAndItsFilesSaved) {
  struct Want {
    std::string type;
    std::uint64_t start, sectors;
    std::string label;
  };
  // The first partition ends where the second starts (2048 + 16384 = 18432). The second ends at
  // 88064, 2048 sectors before the third.
  const std::vector<Want> three = {
      {"FAT16", 2048, 16384, "PART16"}, {"FAT32", 18432, 69632, "PART32"}, {"FAT12", 90112, 8192, "LOGIC12"}};
  const nlohmann::json found = Run("partitions --json '" + test::FixturePath("lost/wiped.img") + "'");
  // Three found partitions, numbered Partition1 to Partition3 in disk order, then the Raw
  // Partition last.
  ASSERT_EQ(found["partitions"].size(), 4u);
  for (std::size_t i = 0; i < three.size(); ++i) {
    const auto& p = found["partitions"][i];
    EXPECT_EQ(p["name"], "Partition" + std::to_string(i + 1));
    EXPECT_EQ(p["type"], three[i].type);
    EXPECT_EQ(p["startSector"], three[i].start);
    EXPECT_EQ(p["sectors"], three[i].sectors);
    EXPECT_EQ(p["label"], three[i].label);
  }
  EXPECT_EQ(found["partitions"][3]["name"], "Raw Partition");

  const nlohmann::json backup =
      Run("partitions --json '" + test::FixturePath("lost/wiped_fat32_backup.img") + "'");
  // Order is not checked here: any entry with the FAT32 partition's start and size will do.
  bool fat32 = false;
  for (const auto& p : backup["partitions"])
    fat32 |= p["type"] == "FAT32" && p["startSector"] == 18432 && p["sectors"] == 69632;
  EXPECT_TRUE(fat32) << "found from its backup boot sector alone";

  const nlohmann::json saved = Run("recover '" + test::FixturePath("lost/wiped.img") +
                                   "' --partition all --json --out '" + out_.string() + "'");
  const fs::path folder = saved["outputFolder"].get<std::string>();
  std::set<std::string> paths;
  for (const auto& file : saved["files"]) {
    EXPECT_EQ(file["result"], "written");
    paths.insert(file["path"].get<std::string>());
  }
  // Partition i's files hold FixturePayload content built with seed seeds[i].
  const char seeds[] = {'p', 'q', 'r'};
  for (int i = 0; i < 3; ++i) {
    // Each partition's tree is saved under Partition<n>/Normal Files.
    const fs::path top = folder / ("Partition" + std::to_string(i + 1)) / "Normal Files";
    EXPECT_EQ(ReadAll(top / "Read me.txt"), test::FixturePayload(1000, seeds[i]));
    EXPECT_EQ(ReadAll(top / "Photos/Trip/BIG.BIN"), test::FixturePayload(50000, seeds[i]));
    EXPECT_EQ(ReadAll(top / "Old/Inner/_ONE.BIN"), test::FixturePayload(3000, seeds[i]))
        << "in the deleted folder tree";
  }
  // 3 partitions × 5 files = 15 distinct paths. Three files per partition are compared by content;
  // the other two are only counted.
  EXPECT_EQ(paths.size(), 3u * 5);
  // Only four partitions are listed, so number 7 is rejected as a usage error with status 2.
  EXPECT_EQ(RunCli("recover '" + test::FixturePath("lost/wiped.img") + "' --partition 7 --out '" +
                   out_.string() + "'")
                .status,
            2);
}

TEST_F(CliFileSystems, LostExtVolumesAreListedWithTheirMountCommandAndTheirCarvedFilesSaved) {
  const std::string image = test::FixturePath("ext/wiped_gpt.img");
  const nlohmann::json found = Run("partitions --json '" + image + "'");
  // numberOf keeps each type's 1-based position in the list, the number --partition takes. A
  // repeated type would overwrite, which the size check catches.
  std::map<std::string, nlohmann::json> byType;
  std::map<std::string, std::size_t> numberOf;
  for (std::size_t i = 0; i < found["partitions"].size(); ++i) {
    const auto& p = found["partitions"][i];
    byType[p["type"].get<std::string>()] = p;
    numberOf[p["type"].get<std::string>()] = i + 1;
  }
  ASSERT_EQ(byType.size(), 4u) << "FAT32, ext4, ext3 and the Raw Partition";
  struct Want {
    std::string type;
    std::uint64_t start, sectors;
    std::string label;
  };
  // The offset is start × 512. For ext4 that is 71680 × 512 = 36700160, the number in the text
  // check below.
  for (const Want& want : {Want{"ext4", 71680, 49152, "homevol"}, Want{"ext3", 120832, 8192, "oldvol"}}) {
    SCOPED_TRACE(want.type);
    const auto& p = byType[want.type];
    EXPECT_EQ(p["startSector"], want.start);
    EXPECT_EQ(p["sectors"], want.sectors);
    EXPECT_EQ(p["label"], want.label);
    EXPECT_EQ(p["filesAnalysed"], false);
    EXPECT_EQ(p["offsetBytes"], want.start * 512);
    EXPECT_EQ(p["mountCommand"],
              "mount -o ro,offset=" + std::to_string(want.start * 512) + " " + image + " /mnt");
  }
  // The FAT32 volume's files are analysed, so it gets no mount command.
  EXPECT_EQ(byType["FAT32"]["filesAnalysed"], true);
  EXPECT_FALSE(byType["FAT32"].contains("mountCommand"));

  // The text lists the type and label in the table and says below it what is not analysed.
  const CliRun text = RunCli("partitions '" + image + "'");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find(" ext4 "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("homevol"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("ext4 'homevol', 49152 sectors from sector 71680: its files are not analysed"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  mount -o ro,offset=36700160 " + image + " /mnt\n"), std::string::npos)
      << text.out;

  // Recovering the ext volumes saves the files carved inside each: its picture, byte for byte.
  const std::string chosen = std::to_string(numberOf["ext4"]) + "," + std::to_string(numberOf["ext3"]);
  const nlohmann::json saved =
      Run("recover '" + image + "' --partition " + chosen + " --json --out '" + out_.string() + "'");
  const fs::path folder = saved["outputFolder"].get<std::string>();
  std::map<std::string, std::vector<std::string>> pictures;  // partition → its JPEG files
  for (const auto& file : saved["files"]) {
    EXPECT_EQ(file["result"], "written");
    const fs::path path = file["path"].get<std::string>();
    // The first path component is the partition's folder. Only files with the upper-case extension
    // .JPG are collected.
    if (path.extension() == ".JPG")
      pictures[path.begin()->string()].push_back(ReadAll(folder / path));
  }
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Partition" + std::to_string(numberOf["ext4"]),
       {ReadAll(test::FixturePath("ext/truth/home_holiday.jpg"))}},
      {"Partition" + std::to_string(numberOf["ext3"]),
       {ReadAll(test::FixturePath("ext/truth/old_holiday.jpg"))}},
  };
  // Map equality requires each ext partition to hold exactly one JPEG, equal byte for byte to its
  // truth picture.
  EXPECT_EQ(pictures, expected);
}

TEST_F(CliFileSystems, LostExtVolumeFromItsBackupSuperblocksMountsThroughABackup) {
  const std::string image = test::FixturePath("ext/wiped_gpt_backups.img");
  const nlohmann::json found = Run("partitions --json '" + image + "'");
  std::map<std::string, nlohmann::json> byType;
  for (const auto& p : found["partitions"])
    byType[p["type"].get<std::string>()] = p;
  ASSERT_TRUE(byType.count("ext4"));
  EXPECT_EQ(byType["ext4"]["startSector"], 71680);
  EXPECT_EQ(byType["ext4"]["sectors"], 49152);
  EXPECT_EQ(byType["ext4"]["label"], "homevol");
  // Same offset as the wiped_gpt ext4 volume, with an sb= option added so mount reads a backup
  // superblock.
  EXPECT_EQ(byType["ext4"]["mountCommand"], "mount -o ro,offset=36700160,sb=8192 " + image + " /mnt");
}

}  // namespace
}  // namespace korvex
