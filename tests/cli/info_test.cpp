// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli info on the fixture images: what a script sees of `--json`, and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/run_cli.h"
#include "fat/fat_images.h"
#include "fixtures.h"
#include "ntfs/ntfs_images.h"

namespace korvex {
namespace {

// image.type indexes this table, so type 1 expects "FAT12", 2 "FAT16" and 3 "FAT32". No
// --sector-size is passed, so every FAT image is read with 512-byte sectors, which the sectorSize
// check below expects.
TEST(CliInfo, ReportsWhatMkfsWasGiven) {
  const char* names[] = {"", "FAT12", "FAT16", "FAT32"};
  for (const auto& image : test::kFatImages) {
    SCOPED_TRACE(image.file);
    const CliRun run = RunCli("info --json " + test::FixturePath(image.file));
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["sectorSize"], 512);
    EXPECT_EQ(json["sectors"], image.totalSectors);
    EXPECT_EQ(json["volume"]["type"], names[image.type]);
    EXPECT_EQ(json["volume"]["totalSectors"], image.totalSectors);
    EXPECT_EQ(json["volume"]["label"], image.label);
  }
}

TEST(CliInfo, ReportsWhatMkntfsWasGiven) {
  for (const auto& image : test::kNtfsImages) {
    SCOPED_TRACE(image.file);
    // Only 4096-byte volumes get the flag. Every other image runs with the default, so its
    // image.sectorSize must equal what the CLI reports without the flag.
    const std::string sectorSize = image.sectorSize == 4096 ? "--sector-size 4096 " : "";
    const CliRun run = RunCli("info --json " + sectorSize + test::FixturePath(image.file));
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["sectorSize"], image.sectorSize);
    EXPECT_EQ(json["volume"]["type"], "NTFS");
    EXPECT_EQ(json["volume"]["totalSectors"], image.totalSectors);
    EXPECT_EQ(json["volume"]["label"], image.label);
  }
  // Read with 512-byte sectors, the 4096-byte volume's boot sector does not match the device.
  const CliRun wrong = RunCli("info --json " + test::FixturePath(test::kNtfsImages[2].file));
  // Not recognising a volume is not an error: the status stays 0 and "volume" is JSON null rather
  // than missing.
  ASSERT_EQ(wrong.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(wrong.out)["volume"].is_null());
}

TEST(CliInfo, ForeignFileHasNoVolume) {
  // KORVEX_CLI is the path of the CLI executable itself, a file with no volume in it. The
  // requested sector size is still echoed back.
  const CliRun run = RunCli("info --json --sector-size 4096 " + std::string(KORVEX_CLI));
  ASSERT_EQ(run.status, 0);
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["sectorSize"], 4096);
  EXPECT_TRUE(json["volume"].is_null());
}

TEST(CliInfo, ExitStatus) {
  // 1 means the path could not be read. 2 means the command line was rejected: no PATH, a sector
  // size of 1000 that is not accepted, or an unknown command.
  EXPECT_EQ(RunCli("info /nonexistent/korvex.img").status, 1);
  EXPECT_EQ(RunCli("info").status, 2) << "missing PATH";
  EXPECT_EQ(RunCli("info --sector-size 1000 x").status, 2);
  EXPECT_EQ(RunCli("frobnicate").status, 2);
  EXPECT_EQ(RunCli("--help").status, 0);
  // Without --json the report is text, and the card's label appears in it verbatim.
  const CliRun text = RunCli("info " + test::FixturePath("fat/card.img"));
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("KORVEX CARD"), std::string::npos) << text.out;
}

// Manners: a mistyped command is named, and output that cannot be written is a failure.
TEST(CliManners, UnknownCommandsAreNamedAndUnwritableOutputFails) {
  const CliRun unknown = RunCliStderr("scna x.img");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("unknown command 'scna'"), std::string::npos) << unknown.out;
  // An option before the command does not hide the mistyped command's name.
  const CliRun codePage = RunCliStderr("--codepage 850 scna");
  EXPECT_NE(codePage.out.find("unknown command 'scna'"), std::string::npos) << codePage.out;
  const std::string image = test::FixturePath("fat/fat32.img");
  // The same run succeeds first, so the failure below can only come from its output. Writes to
  // /dev/full fail, and that must turn into status 1.
  EXPECT_EQ(RunCli("info --json '" + image + "'").status, 0);
  EXPECT_EQ(RunCli("info --json '" + image + "' >/dev/full", " 2>/dev/null").status, 1);
}

// Manners: the version is asked for in the usual way, and a filter that matches nothing says which
// extensions there were.
TEST(CliManners, VersionAndTheExtensionsAFilterMissed) {
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 only matches at the start, so this checks the output begins with
  // "korvex-cli ".
  EXPECT_EQ(version.out.rfind("korvex-cli ", 0), 0u) << version.out;
  char folder[] = "/tmp/korvex-cli-manners-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const CliRun missed = RunCliStderr("recover '" + test::FixturePath("card/sample_card.img") +
                                     "' --ext docx --out '" + std::string(folder) + "'");
  // The folder is removed before any check, so it goes whatever the outcome.
  std::filesystem::remove_all(folder);
  // A filter that matches nothing still exits 0. The message lists the extensions that were found,
  // upper case and in alphabetical order.
  EXPECT_EQ(missed.status, 0);
  EXPECT_NE(missed.out.find("no file found matches the filter; the extensions found are GIF, JPG, MP4, PNG"),
            std::string::npos)
      << missed.out;
}

}  // namespace
}  // namespace korvex
