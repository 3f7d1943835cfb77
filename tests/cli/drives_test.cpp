// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli drives on the fixture images: the volumes and gaps a script sees in `--json`, the parts of a
// large drive, the text form and the exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/run_cli.h"
#include "fixtures.h"
#include "storage/partition_images.h"
#include "storage/volume.h"

namespace korvex {
namespace {

// Builds the `--image` argument for a fixture: the path alone for 512-byte sectors, and the path
// with ":4096" appended for any other sector size.
std::string ImageArgument(const test::PartitionImage& image) {
  return "--image " + test::FixturePath(image.file) + (image.sectorSize == 512 ? "" : ":4096");
}

// Each fixture image runs on its own, so the single drive listed always has index 0 and carries
// the image's path, sector count and sector size as the fixture table records them.
TEST(CliDrives, ListsWhatSfdiskWrote) {
  for (const test::PartitionImage& image : test::PartitionImages()) {
    SCOPED_TRACE(image.file);
    const CliRun run = RunCli("drives --images-only --json " + ImageArgument(image));
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["drives"].size(), 1u);
    const auto& drive = json["drives"][0];
    EXPECT_EQ(drive["index"], 0);
    EXPECT_EQ(drive["path"], test::FixturePath(image.file));
    EXPECT_EQ(drive["sectors"], image.sectors);
    EXPECT_EQ(drive["sectorSize"], image.sectorSize);
    EXPECT_EQ(drive["busType"], 15);
    EXPECT_EQ(drive["removable"], true);
    // The text field names only the file, not its folders: "partitions/mbr.img" shows as "mbr.img
    // Disk Image File", with two spaces between.
    const std::string file = std::filesystem::path(image.file).filename().string();
    EXPECT_EQ(drive["text"], file + "  Disk Image File");

    ASSERT_EQ(drive["volumes"].size(), image.volumes.size());
    for (std::size_t i = 0; i < image.volumes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& v = drive["volumes"][i];
      const test::ExpectedVolume& e = image.volumes[i];
      EXPECT_EQ(v["start"], e.start);
      EXPECT_EQ(v["gptName"], e.gptName);
      // For NTFS volumes the reported sector count may be the partition's or one less, and the
      // type, label and name checks are skipped.
      if (e.ntfs) {
        EXPECT_TRUE(v["sectors"] == e.sectors || v["sectors"] == e.sectors - 1) << v["sectors"];
        continue;
      }
      EXPECT_EQ(v["sectors"], e.sectors);
      EXPECT_EQ(v["fsType"], FileSystemShortName(e.fsType));
      EXPECT_EQ(v["label"], e.label);
      // The shown name falls back to the GPT name when the label is empty.
      const std::string shown = std::string(e.label).empty() ? e.gptName : e.label;
      const std::string type = e.fsType == 0 ? "" : "(" + FileSystemName(e.fsType) + ")";
      // `==` binds before `?:`, so the expected name is the bracketed type followed by the shown
      // name, e.g. "(FAT32)LOGICAL2", and is "Partition" only when both are empty.
      EXPECT_EQ(v["name"], type + shown == "" ? "Partition" : type + shown);
    }
    // Gaps must match in count and in order, each by name, start and size.
    ASSERT_EQ(drive["gaps"].size(), image.gaps.size());
    for (std::size_t i = 0; i < image.gaps.size(); ++i) {
      EXPECT_EQ(drive["gaps"][i]["name"], image.gaps[i].name);
      EXPECT_EQ(drive["gaps"][i]["start"], image.gaps[i].start);
      EXPECT_EQ(drive["gaps"][i]["sectors"], image.gaps[i].sectors);
    }
    // None of these fixture images is listed with parts.
    EXPECT_TRUE(drive["parts"].empty());
  }
}

// The GPT image holds these five partitions in this order. The last has no recognised file system,
// so its name has no bracketed type and its fsType is "Unidentified", yet its partition type is
// still given.
TEST(CliDrives, LinuxPartitionsSayWhatTheyHoldAndWhatTheyWereMadeFor) {
  const CliRun run =
      RunCli("drives --images-only --json --image '" + test::FixturePath("linux/gpt_linux.img") + "'");
  ASSERT_EQ(run.status, 0);
  const auto volumes = nlohmann::json::parse(run.out)["drives"][0]["volumes"];
  const struct {
    const char* name;
    const char* fsType;
    const char* partitionType;
  } expected[] = {
      {"(FAT32)LINUXFAT", "FAT32", "Linux filesystem"},
      {"(exFAT)LINUXEXFAT", "exFAT", "Linux filesystem"},
      {"(EXT4)home", "EXT4", "Linux home"},
      {"(swap)SWAP", "swap", "Linux swap"},
      {"lvm", "Unidentified", "Linux LVM"},
  };
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(volumes[i]["name"], expected[i].name);
    EXPECT_EQ(volumes[i]["fsType"], expected[i].fsType);
    EXPECT_EQ(volumes[i]["partitionType"], expected[i].partitionType);
  }
}

TEST(CliDrives, GapsNumberedWithinTheirDrivePartsOfLargeDrives) {
  // A sparse image of two terabytes: one gap over all of it, and two parts.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-large-XXXXXX").string();
  // mkstemp writes a unique name over the XXXXXX in `pattern` and creates the file. Only the name
  // is needed, so the descriptor is closed at once.
  const int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  close(fd);
  // Growing the empty file to 2,000,000,000,000 bytes gives it that size without writing data. At
  // 512 bytes a sector that is the 3906250000 sectors checked below.
  std::filesystem::resize_file(pattern, 2000000000000ull);
  const CliRun run = RunCli("drives --images-only --json --image " + test::FixturePath("partitions/mbr.img") +
                            " --image " + test::FixturePath("partitions/gpt.img") + " --image " + pattern);
  // The file is removed before any assertion, so a failing check cannot leave it behind in the
  // temporary folder.
  std::filesystem::remove(pattern);
  ASSERT_EQ(run.status, 0);
  const auto json = nlohmann::json::parse(run.out);
  ASSERT_EQ(json["drives"].size(), 3u);
  EXPECT_EQ(json["drives"][1]["index"], 1);
  // The second drive's gaps are numbered from 1, as `scan --gap N` of that image numbers them.
  const auto& gpt = json["drives"][1]["gaps"];
  ASSERT_FALSE(gpt.empty());
  EXPECT_EQ(gpt[0]["name"], "(Unallocated1)");
  // Scanning gap 1 of the GPT image alone reports the same name the listing gave that drive's
  // first gap, though that drive is second of three.
  const CliRun scanned = RunCli("scan --json --gap 1 " + test::FixturePath("partitions/gpt.img"));
  ASSERT_EQ(scanned.status, 0);
  EXPECT_EQ(nlohmann::json::parse(scanned.out)["scanned"], gpt[0]["name"]);
  const auto& large = json["drives"][2];
  EXPECT_TRUE(large["volumes"].empty());
  ASSERT_EQ(large["gaps"].size(), 1u);
  EXPECT_EQ(large["gaps"][0]["name"], "(Unallocated1)");
  EXPECT_EQ(large["gaps"][0]["start"], 0);
  EXPECT_EQ(large["gaps"][0]["sectors"], 3906250000ull);
  // Only the large drive is split: Part 2 starts at Part 1's size of 2155872256 and holds the
  // remaining 1750377744 sectors, so the two sum to all 3906250000.
  ASSERT_EQ(large["parts"].size(), 2u);
  EXPECT_EQ(large["parts"][0]["name"], "Part 1");
  EXPECT_EQ(large["parts"][0]["sectors"], 2155872256ull);
  EXPECT_EQ(large["parts"][1]["name"], "Part 2");
  EXPECT_EQ(large["parts"][1]["start"], 2155872256ull);
  EXPECT_EQ(large["parts"][1]["sectors"], 3906250000ull - 2155872256ull);
}

TEST(CliDrives, TextAndExitStatus) {
  const std::string mbr = test::FixturePath("partitions/mbr.img");
  const CliRun text = RunCli("drives --images-only --image " + mbr);
  EXPECT_EQ(text.status, 0);
  // Without `--json` the text form is checked only for these fragments appearing somewhere in it;
  // a failure prints the whole output.
  for (const char* shown :
       {"Drive 0: mbr.img  Disk Image File", "(FAT32)LOGICAL2", "34.82 MB", "(Unallocated2)"})
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown << "\n" << text.out;

  // A path that cannot be opened exits with 1, while malformed arguments exit with 2: a sector
  // size of 1000, an `--image` without a value, and an unknown option.
  EXPECT_EQ(RunCli("drives --images-only --image /nonexistent/korvex.img").status, 1);
  EXPECT_EQ(RunCli("drives --images-only --image " + mbr + ":1000").status, 2);
  EXPECT_EQ(RunCli("drives --images-only --image").status, 2);
  EXPECT_EQ(RunCli("drives --frobnicate").status, 2);
  // With `--images-only` and no image the listing is empty, yet the command still succeeds with
  // status 0.
  const CliRun none = RunCli("drives --images-only --json");
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(none.out)["drives"].empty());
}

}  // namespace
}  // namespace korvex
