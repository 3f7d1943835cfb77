// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli on NTFS: every file ntfs-3g wrote to the filled images saved byte-identical under its path
// by `recover --from fs` (512- and 4096-byte sectors, 1 to 64 KiB clusters), and the NTFS partition of a
// drive whose MBR was wiped found at its place and saved, also without its boot sector, its backup or
// its first MFT records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/run_cli.h"
#include "ntfs/ntfs_images.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

std::uint32_t FileCrc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Where the truth list's files are saved below the result root: the root's tree, or a lost folder
// under "Unnormal Files" when its parent folder's record went to another file.
std::map<std::string, const test::WrittenFile*> ExpectedPaths(const std::vector<test::WrittenFile>& files) {
  std::map<std::uint64_t, const test::WrittenFile*> byRecord;
  for (const auto& f : files)
    byRecord[f.record] = &f;
  std::map<std::string, const test::WrittenFile*> out;
  for (const auto& f : files) {
    if (f.Folder())
      continue;
    std::string path = f.name;
    for (std::uint64_t p = f.parent; byRecord.count(p) && byRecord[p]->Lost() == f.Lost();
         p = byRecord[p]->parent)
      path = byRecord[p]->name + "/" + path;
    out[(f.Lost() ? "Unnormal Files/" : "Normal Files/") + path] = &f;
  }
  return out;
}

class CliNtfs : public CliOutFolderTest {
 protected:
  // Saves what `recover` finds and checks it against the truth list: every file, under its path below
  // `top`, with the content written.
  void ExpectSaved(const std::string& arguments, const test::NtfsImage& image, const std::string& top) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    const nlohmann::json saved = Run(arguments + " --json --out '" + out_.string() + "'");
    const fs::path folder = saved["outputFolder"].get<std::string>();
    std::map<std::string, std::string> results;
    for (const auto& f : saved["files"])
      results[f["path"].get<std::string>()] = f["result"].get<std::string>();
    const std::vector<test::WrittenFile> written = test::WrittenFiles(image);
    const auto expected = ExpectedPaths(written);
    // streams.bin's sixty named streams of 100 bytes are saved beside it as streams.bin:streamNN.
    std::size_t streams = 0;
    for (const auto& [path, result] : results) {
      if (path.find("/streams.bin:stream") == std::string::npos)
        continue;
      ++streams;
      EXPECT_EQ(result, "written") << path;
      EXPECT_EQ(fs::file_size(folder / path), 100u) << path;
    }
    EXPECT_EQ(streams, 60u);
    EXPECT_EQ(results.size(), expected.size() + streams);
    for (const auto& [path, f] : expected) {
      SCOPED_TRACE(path);
      ASSERT_EQ(results[top + path], "written");
      EXPECT_EQ(fs::file_size(folder / (top + path)), f->size);
      EXPECT_EQ(FileCrc(folder / (top + path)), f->crc);
    }
  }
};

TEST_F(CliNtfs, EveryFileOfEveryFilledImageIsSavedUnderItsPath) {
  for (const auto& image : test::kNtfsImages) {
    if (!image.filled)
      continue;
    SCOPED_TRACE(image.file);
    ExpectSaved("recover '" + test::FixturePath(image.file) + "' --sector-size " +
                    std::to_string(image.sectorSize) + " --from fs",
                image, "Found Files(2)/");  // the carved files (its texts among them) come first
  }
}

TEST_F(CliNtfs, ScanListsDeletedAndLostFilesWithTheirSource) {
  const nlohmann::json result =
      Run("scan --json --from fs '" + test::FixturePath(test::kNtfsImages[0].file) + "'");
  std::map<std::string, bool> deleted;
  for (const auto& f : result["files"]) {
    EXPECT_EQ(f["source"], "ntfs");
    deleted[f["path"].get<std::string>()] = f["deleted"];
  }
  EXPECT_TRUE(deleted.at("Found Files(2)/Normal Files/Trash/Deep/old.bin"));
  EXPECT_TRUE(deleted.at("Found Files(2)/Unnormal Files/Box/letter.txt"));
  EXPECT_FALSE(deleted.at("Found Files(2)/Normal Files/readonly.txt"));
  EXPECT_FALSE(deleted.at("Found Files(2)/Normal Files/what?.txt"));
}

TEST_F(CliNtfs, WipedPartitionIsFoundFirstFromWhatSurvives) {
  const test::NtfsImage& image = test::kWipedNtfs;
  for (const char* variant : {"", "_noboot", "_nobackup", "_nomft"}) {
    const std::string path = test::FixturePath("ntfs/wiped_ntfs" + std::string(variant) + ".img");
    SCOPED_TRACE(path);
    const nlohmann::json found = Run("partitions --json '" + path + "'");
    ASSERT_GE(found["partitions"].size(), 2u);
    const auto& first = found["partitions"][0];
    EXPECT_EQ(first["name"], "Partition1");
    EXPECT_EQ(first["type"], "NTFS");
    EXPECT_EQ(first["startSector"], image.start);
    EXPECT_EQ(first["sectors"], image.totalSectors);
    EXPECT_EQ(first["sectorsPerCluster"], image.sectorsPerCluster);
    ExpectSaved("recover '" + path + "' --partition 1", image, "Partition1/");
  }
}

}  // namespace
}  // namespace korvex
