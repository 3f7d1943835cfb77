// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli scan on an image of real picture files laid at sector offsets with noise between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "cli/run_cli.h"
#include "fixtures.h"

namespace korvex {
namespace {

// The image begins with 64 sectors of noise, so the first sample sits at sector 64. The noise
// bytes are drawn from 0x80 to 0xBF.
TEST(CliScan, ListsEverySampleAtItsSectorWithItsSize) {
  // Each sample starts a sector; noise that no analyser takes for a header, and no text, fills the rest.
  std::mt19937 random(3);
  std::vector<std::uint8_t> image(64 * 512);
  for (auto& b : image)
    b = static_cast<std::uint8_t>(random() % 64 + 0x80);
  std::map<std::uint64_t, std::pair<std::string, std::size_t>> placed;  // sector → name, size
  for (const char* name :
       {"baseline.jpg", "progressive.jpg", "plain.png", "still89a.gif", "v3.bmp", "little.tif"}) {
    const std::vector<std::uint8_t> bytes = test::ReadFixture(std::string("pictures/") + name);
    // The key is exact because the image's size is a whole number of sectors before each insert.
    placed[image.size() / 512] = {name, bytes.size()};
    image.insert(image.end(), bytes.begin(), bytes.end());
    // The image is rounded up to the next sector, then 32 sectors of 0x91 filler are added. For
    // example, a 1000-byte sample at sector 64 ends inside sector 65, so the image reaches 66
    // sectors plus 32, and the next sample starts at sector 98.
    image.resize((image.size() + 511) / 512 * 512 + 32 * 512, 0x91);
  }
  const std::string path = (std::filesystem::temp_directory_path() / "korvex-scan-test.img").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  const CliRun run = RunCli("scan --json " + path);
  // The image is removed before any assertion can return, so a failing run leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(run.status, 0);
  const auto json = nlohmann::json::parse(run.out);
  // Without --volume or --gap, the scan covers the whole drive.
  EXPECT_EQ(json["scanned"], "the whole drive");
  std::map<std::uint64_t, std::uint64_t> found;  // sector → size
  for (const auto& f : json["files"])
    found[f["startSector"]] = f["size"];
  // Equal counts mean the noise and filler produced no extra finds.
  EXPECT_EQ(found.size(), placed.size());
  for (const auto& [sector, sample] : placed) {
    ASSERT_TRUE(found.count(sector)) << sample.first << " at sector " << sector;
    EXPECT_EQ(found[sector], sample.second) << sample.first;
  }
}

TEST(CliScan, VolumesGapsAndUsage) {
  const std::string mbr = test::FixturePath("partitions/mbr.img");
  const CliRun volume = RunCli("scan --json --volume 4 " + mbr);
  ASSERT_EQ(volume.status, 0);
  EXPECT_EQ(nlohmann::json::parse(volume.out)["scanned"], "(FAT32)LOGICAL2");
  EXPECT_EQ(nlohmann::json::parse(volume.out)["sectors"], 69632);
  const CliRun gap = RunCli("scan --json --gap 2 " + mbr);
  ASSERT_EQ(gap.status, 0);
  EXPECT_EQ(nlohmann::json::parse(gap.out)["sectors"], 146048);
  // A volume that does not exist and two targets at once are usage errors with status 2, while a
  // source that cannot be opened gives status 1.
  EXPECT_EQ(RunCli("scan --volume 9 " + mbr).status, 2) << "no such volume";
  EXPECT_EQ(RunCli("scan --volume 1 --gap 1 " + mbr).status, 2) << "one target at a time";
  EXPECT_EQ(RunCli("scan /nonexistent/korvex.img").status, 1);
}

}  // namespace
}  // namespace korvex
