// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli on exFAT images (tests/fixtures/make_exfat_images.sh): `scan --json` lists every file at its
// path with source "exfat", `recover` writes every live file and every deleted one whose clusters were not
// reused byte for byte, and `partitions` finds the exFAT partition of a drive whose MBR was zeroed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/run_cli.h"
#include "fixtures.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// One manifest row: its kind, its size in bytes and its CRC-32 as eight lower-case hex digits, the
// form CrcOf produces.
struct Expected {
  std::string kind;
  std::uint64_t size = 0;
  std::string crc;
};

// Reads "<image>.files" beside the fixture, one tab-separated row per line: kind, size, CRC, then
// the path running to the end of the line, so a path may hold spaces. Only "file" and "deleted"
// rows are kept, keyed by path; a file that cannot be opened yields an empty map.
std::map<std::string, Expected> Manifest(const std::string& image) {
  std::ifstream in(test::FixturePath(image + ".files"));
  std::map<std::string, Expected> items;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Expected e;
    std::string path;
    std::getline(fields, e.kind, '\t');
    fields >> e.size;
    // Skips the tab after the size, which `>>` leaves in the stream.
    fields.ignore(1);
    std::getline(fields, e.crc, '\t');
    std::getline(fields, path);
    if (e.kind == "file" || e.kind == "deleted")
      items[path] = e;
  }
  return items;
}

std::string CrcOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Nine chars hold eight hex digits and the terminating NUL. "%08lx" pads with zeros, so a CRC of
  // 0x1234 reads "00001234".
  char text[9];
  std::snprintf(text, sizeof text, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

class CliExFat : public CliOutFolderTest {};

// Extra options each image needs: the 4096-byte image names its sector size, and the image with a
// wiped MBR goes through the partition search with `--partition 1`.
const struct {
  const char* image;
  const char* options;
} kImages[] = {
    {"exfat/exfat512.img", ""},
    {"exfat/exfat4096.img", "--sector-size 4096"},
    {"exfat/exfat_128k.img", ""},
    {"exfat/exfat_wiped_mbr.img", "--partition 1"},
};

TEST_F(CliExFat, ScanListsEveryFileAtItsPath) {
  for (const auto& image : kImages) {
    if (std::string(image.options).starts_with("--partition"))
      continue;  // a partition search, not a scan
    SCOPED_TRACE(image.image);
    const nlohmann::json result =
        Run("scan '" + test::FixturePath(image.image) + "' " + image.options + " --from fs --json");
    std::map<std::string, nlohmann::json> listed;
    for (const auto& f : result["files"]) {
      EXPECT_EQ(f["source"], "exfat");
      const std::string path = f["path"].get<std::string>();
      // Files are keyed by the path after "/Normal Files/", 14 characters long, so ".../Normal
      // Files/docs/a.txt" becomes "docs/a.txt", the form the manifest uses.
      listed[path.substr(path.find("/Normal Files/") + 14)] = f;
    }
    const auto expected = Manifest(image.image);
    // Equal counts plus every expected path present mean the scan lists exactly the manifest's
    // files, no more and no fewer.
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& [path, e] : expected) {
      ASSERT_TRUE(listed.contains(path)) << path;
      EXPECT_EQ(listed[path]["size"], e.size) << path;
      EXPECT_EQ(listed[path]["deleted"], e.kind == "deleted") << path;
    }
  }
}

// Every file reported must be "written", deleted ones included. Each copy is then located by its
// reported path and compared by size and CRC.
TEST_F(CliExFat, RecoverWritesEveryFileByteForByte) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.image);
    const fs::path out = out_ / fs::path(image.image).filename();
    fs::create_directories(out);
    const nlohmann::json result = Run("recover '" + test::FixturePath(image.image) + "' " + image.options +
                                      " --from fs --json --out '" + out.string() + "'");
    // Reported paths are joined to the output folder the result names, not to the `--out` folder
    // given.
    const fs::path folder = result["outputFolder"].get<std::string>();
    std::map<std::string, fs::path> written;
    for (const auto& f : result["files"]) {
      EXPECT_EQ(f["result"], "written") << f["path"];
      const std::string path = f["path"].get<std::string>();
      written[path.substr(path.find("/Normal Files/") + 14)] = folder / path;
    }
    const auto expected = Manifest(image.image);
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& [path, e] : expected) {
      ASSERT_TRUE(written.contains(path)) << path;
      EXPECT_EQ(fs::file_size(written[path]), e.size) << path;
      EXPECT_EQ(CrcOf(written[path]), e.crc) << path;
    }
  }
}

TEST_F(CliExFat, PartitionsFindsTheVolumeOfAWipedMbr) {
  const nlohmann::json result =
      Run("partitions '" + test::FixturePath("exfat/exfat_wiped_mbr.img") + "' --json");
  // The found exFAT volume comes first, followed by a "Raw Partition" entry.
  ASSERT_EQ(result["partitions"].size(), 2u);
  const nlohmann::json& p = result["partitions"][0];
  EXPECT_EQ(p["type"], "exFAT");
  EXPECT_EQ(p["startSector"], 6144);
  EXPECT_EQ(p["sectors"], 51200);
  EXPECT_EQ(p["label"], "LOSTEXFAT");
  EXPECT_EQ(result["partitions"][1]["name"], "Raw Partition");
  // 128 KiB clusters: 256 sectors, more than the candidate's byte holds.
  const nlohmann::json card = Run("partitions '" + test::FixturePath("exfat/exfat_128k.img") + "' --json");
  EXPECT_EQ(card["partitions"][0]["sectorsPerCluster"], 256);
}

}  // namespace
}  // namespace korvex
