// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli image over a failing disk served through FUSE: every readable sector copied, the map marking
// exactly the bad ones (as ddrescuelog reads it), a run stopped or killed going on from its map to the same
// end, ddrescue and korvex-cli continuing each other's maps; and scan reading an image through its map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "faulty_disk_mount.h"
#include "fixtures.h"
#include "storage/mapfile.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::FaultyDisk;

// The sector size used throughout, in bytes. Fault ranges, map positions and image checks all
// convert sectors with it.
constexpr std::int64_t kSector = 512;
constexpr std::int64_t kMiB = 1 << 20;

// A run of sectors given by first sector and count, the form the cases use for bad areas.
struct SectorRange {
  std::int64_t first;
  std::int64_t count;
};

// Converts sector runs to the byte ranges over which the faulty disk fails reads: {5000, 1}
// becomes {2560000, 512}.
std::vector<FaultyDisk::Range> Bytes(const std::vector<SectorRange>& sectors) {
  std::vector<FaultyDisk::Range> bytes;
  for (const SectorRange& r : sectors)
    bytes.push_back({r.first * kSector, r.count * kSector});
  return bytes;
}

// Expands runs into single sector numbers: {3000, 1000} gives 3000 through 3999.
std::set<std::int64_t> SectorSet(const std::vector<SectorRange>& sectors) {
  std::set<std::int64_t> set;
  for (const SectorRange& r : sectors)
    for (std::int64_t s = r.first; s < r.first + r.count; ++s)
      set.insert(s);
  return set;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Noise, with up to a MiB of zeros at 2 MiB that the image should hold as a hole.
std::vector<char> WriteSource(const fs::path& path, std::int64_t size) {
  std::vector<char> bytes(static_cast<std::size_t>(size));
  // The fixed seed 7 makes the noise the same on every run.
  std::mt19937 random(7);
  // Setting the low bit keeps every noise byte non-zero, so zeros in a copy can come only from the
  // zero region or from unreadable sectors.
  for (char& b : bytes)
    b = static_cast<char>(random() | 1);
  // Only sources over 2 MiB get the zero region, and min stops it at the source's end; an 8 MiB
  // source is zero from 2 MiB to 3 MiB.
  if (size > 2 * kMiB)
    std::fill(bytes.begin() + 2 * kMiB, bytes.begin() + std::min(size, 3 * kMiB), 0);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The sectors a map does not mark as copied, as korvex reads the map and as ddrescuelog does.
std::set<std::int64_t> MapBadSectors(const fs::path& map) {
  std::set<std::int64_t> bad;
  const auto parsed = Mapfile::Parse(ReadText(map));
  EXPECT_TRUE(parsed) << map;
  if (!parsed)
    return bad;
  // Each not-finished block counts every sector it touches. A block from byte 1024 to 1536 gives
  // sector 2, and a block ending mid-sector includes that sector.
  for (const Block& b : NotFinishedRanges(*parsed))
    for (std::int64_t s = b.pos() / kSector; s * kSector < b.end(); ++s)
      bad.insert(s);
  return bad;
}

bool HaveTool(const char* name) {
  // `command -v` exits with 0 only when the shell finds the tool.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::set<std::int64_t> DdrescuelogBadSectors(const fs::path& map) {
  std::set<std::int64_t> bad;
  // The integers ddrescuelog prints with `-l- -b512` are read one at a time as sector numbers.
  // Reading stops at the first token that is not an integer, and a pipe that cannot be opened
  // gives an empty set.
  FILE* pipe = popen(("ddrescuelog -l- -b512 " + map.string() + " 2>/dev/null").c_str(), "r");
  if (!pipe)
    return bad;
  for (long long s; std::fscanf(pipe, "%lld", &s) == 1;)
    bad.insert(s);
  pclose(pipe);
  return bad;
}

// The map without its comments (which hold times): what must match between two runs.
std::string MapBody(const fs::path& map) {
  std::stringstream in(ReadText(map));
  std::string body;
  // Empty lines and lines starting with '#' are dropped; every other line is kept with a newline.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      body += line + "\n";
  return body;
}

// Every good sector of the image holds the source's bytes, every bad one zeros.
void ExpectImage(const std::vector<char>& source, const fs::path& image, const std::set<std::int64_t>& bad) {
  const std::string copy = ReadText(image);
  // A copy of a different length fails at once, before any sector is compared.
  ASSERT_EQ(copy.size(), source.size());
  std::int64_t wrong = 0;
  for (std::int64_t s = 0; s * kSector < static_cast<std::int64_t>(source.size()); ++s) {
    const std::size_t at = static_cast<std::size_t>(s * kSector);
    // The last sector may be partial, so only the bytes the source holds are compared.
    const std::size_t n = std::min<std::size_t>(kSector, source.size() - at);
    const bool same = bad.count(s) ? copy.compare(at, n, std::string(n, '\0')) == 0
                                   : copy.compare(at, n, source.data() + at, n) == 0;
    // Mismatches are counted rather than asserted one by one, so a bad copy fails with one
    // message, not thousands.
    wrong += !same;
  }
  EXPECT_EQ(wrong, 0) << "sectors of the image that are not what they should be";
}

class CliImage : public CliOutFolderTest {
 protected:
  // The FUSE mount point lies inside the test's output folder.
  fs::path Mount() const { return out_ / "mnt"; }
};

TEST_F(CliImage, CopiesEveryReadableSectorAndMapsExactlyTheBadOnes) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::vector<SectorRange> bad;
  };
  // At 512 bytes a sector, 8 MiB is 16384 sectors, so {16384 - 16, 16} covers the last 16. The
  // last case adds 7 sectors past 8 MiB, and its second bad run lies in them.
  const Case cases[] = {
      {"one bad sector", 8 * kMiB, {{5000, 1}}},
      {"a bad area of 1000 sectors", 8 * kMiB, {{3000, 1000}}},
      {"bad areas at the very start and the very end", 8 * kMiB, {{0, 16}, {16384 - 16, 16}}},
      {"a size that is not a multiple of the block", 8 * kMiB + 7 * kSector, {{2050, 3}, {16384 + 5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char> source = WriteSource(out_ / "backing", c.size);
    FaultyDisk disk(out_ / "backing", Mount(), Bytes(c.bad));
    if (!disk.Ready())
      GTEST_SKIP() << "FUSE is not available here";
    const fs::path image = out_ / "copy.img";
    const CliRun run = RunCli("image --json " + disk.Path() + " " + image.string());
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.out);
    const std::set<std::int64_t> bad = SectorSet(c.bad);
    const std::int64_t badBytes = static_cast<std::int64_t>(bad.size()) * kSector;
    EXPECT_TRUE(json["finished"]);
    // With 1000 bad sectors, for example, the run must report 8388608 - 512000 = 7876608 bytes
    // rescued.
    EXPECT_EQ(json["rescued"], c.size - badBytes);
    EXPECT_EQ(json["badSector"], badBytes);
    // Each listed run counts as one bad area, since no two runs in a case touch.
    EXPECT_EQ(json["badAreas"], c.bad.size());
    ExpectImage(source, image, bad);
    const fs::path map = out_ / "copy.img.map";
    EXPECT_EQ(MapBadSectors(map), bad);
    if (HaveTool("ddrescuelog")) {
      EXPECT_EQ(DdrescuelogBadSectors(map), bad) << "ddrescuelog reads the same map";
    }
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    // st_blocks counts 512-byte units, so the image must take at least 512 KiB less space on disk
    // than its size.
    EXPECT_LE(st.st_blocks * 512, c.size - kMiB / 2) << "the MiB of zeros is a hole";
    // Both files are removed so the next case starts a fresh copy; an existing image without its
    // map is refused, as a later test shows.
    fs::remove(image);
    fs::remove(map);
  }
}

TEST_F(CliImage, AStoppedOrKilledRunGoesOnFromItsMapToTheSameEnd) {
  const std::vector<SectorRange> badSectors = {{100, 1}, {3000, 1000}, {9000, 2}, {16383, 1}};
  const std::vector<char> source = WriteSource(out_ / "backing", 8 * kMiB);
  // Every read slowed, so that the run is still going when it is interrupted.
  FaultyDisk disk(out_ / "backing", Mount(), Bytes(badSectors), 1000);
  if (!disk.Ready())
    GTEST_SKIP() << "FUSE is not available here";
  const fs::path whole = out_ / "whole.img";
  // An uninterrupted copy serves as the result that each cut-short run, once continued, must
  // equal.
  ASSERT_EQ(RunCli("image " + disk.Path() + " " + whole.string()).status, 0);

  struct Case {
    const char* name;
    const char* signal;
    int status;  // of the interrupted run
  };
  // An interrupted run exits with 128 plus the signal number: 130 for SIGINT and 137 for SIGKILL.
  const Case cases[] = {{"Ctrl-C", "INT", 130}, {"killed", "KILL", 128 + 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = out_ / (std::string(c.signal) + ".img");
    // timeout sends the signal after half a second, and `--preserve-status` makes its exit status
    // the interrupted command's.
    const std::string prefix = std::string("timeout --preserve-status -s ") + c.signal + " 0.5 ";
    // Saving the map every 0.05 seconds leaves even a killed run a recent map to go on from.
    const CliRun cut = RunCli("image --map-interval 0.05 " + disk.Path() + " " + image.string(),
                              " 2>/dev/null", prefix.c_str());
    ASSERT_EQ(cut.status, c.status);
    const auto saved = Mapfile::Parse(ReadText(image.string() + ".map"));
    ASSERT_TRUE(saved) << "the map is whole even after a kill";
    EXPECT_NE(saved->currentPhase, MapPhase::kFinished) << "the run was cut short";
    // A second run on the same image and map finishes the rescue. Its image, and its map with
    // comments aside, must equal those of the uninterrupted run.
    ASSERT_EQ(RunCli("image " + disk.Path() + " " + image.string()).status, 0);
    EXPECT_EQ(ReadText(image), ReadText(whole));
    EXPECT_EQ(MapBody(image.string() + ".map"), MapBody(whole.string() + ".map"));
  }
  ExpectImage(source, whole, SectorSet(badSectors));
}

TEST_F(CliImage, DdrescueAndKorvexContinueEachOthersMaps) {
  if (!HaveTool("ddrescue"))
    GTEST_SKIP() << "ddrescue is not installed";
  const std::vector<SectorRange> badSectors = {{2000, 500}, {7000, 1}};
  const std::vector<char> source = WriteSource(out_ / "backing", 4 * kMiB);
  FaultyDisk disk(out_ / "backing", Mount(), Bytes(badSectors), 2000);
  if (!disk.Ready())
    GTEST_SKIP() << "FUSE is not available here";
  struct Case {
    const char* name;
    std::string first;   // leaves the map unfinished
    std::string second;  // finishes it
  };
  const std::string image = (out_ / "copy.img").string();
  const std::string map = (out_ / "copy.map").string();
  // Both tools write the same image and the same map file, so each can take up where the other
  // left off.
  const std::string korvex =
      std::string(KORVEX_CLI) + " image " + disk.Path() + " " + image + " --map " + map;
  const std::string ddrescue = "ddrescue -q " + disk.Path() + " " + image + " " + map;
  // In the first case ddrescue runs with -n, which skips scraping. In the second, korvex-cli is
  // stopped with SIGINT after 0.3 seconds.
  const Case cases[] = {
      {"ddrescue without scraping, then korvex-cli", ddrescue + " -n", korvex},
      {"korvex-cli stopped, then ddrescue", "timeout --preserve-status -s INT 0.3 " + korvex, ddrescue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(image);
    fs::remove(map);
    // The first run must succeed exactly when it is not under timeout; an interrupted korvex-cli
    // must exit non-zero.
    ASSERT_EQ(std::system((c.first + " >/dev/null 2>&1").c_str()) == 0,
              c.first.find("timeout") == std::string::npos);
    const auto left = Mapfile::Parse(ReadText(map));
    ASSERT_TRUE(left);
    // Some non-tried, non-trimmed or non-scraped bytes must remain, or the second run would have
    // nothing to continue.
    ASSERT_GT(left->Totals().nonTried + left->Totals().nonTrimmed + left->Totals().nonScraped, 0)
        << "the first run left work to do";
    ASSERT_EQ(std::system((c.second + " >/dev/null 2>&1").c_str()), 0);
    // After the second tool finishes, the map must mark exactly the faulty sectors bad, and the
    // image must hold the source's bytes everywhere else.
    EXPECT_EQ(MapBadSectors(map), SectorSet(badSectors));
    ExpectImage(source, image, SectorSet(badSectors));
  }
}

TEST_F(CliImage, RefusesWhatWouldLoseDataOrCannotFit) {
  WriteSource(out_ / "source.img", 1 * kMiB);
  const std::string source = (out_ / "source.img").string();
  const fs::path other = out_ / "other.img";
  // An image that already holds data and has no map beside it.
  std::ofstream(other) << "not empty";
  std::ofstream(out_ / "bad.map") << "0 ?\n0 10 x\n";
  // 0x200000 bytes is 2 MiB, twice the size of the 1 MiB source.
  std::ofstream(out_ / "big.map") << "0 ?\n0 0x200000 +\n";
  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case cases[] = {
      {"an existing image without its map", source + " " + other.string()},
      {"the source as its own image", source + " " + source + " --map " + (out_ / "s.map").string()},
      {"the source as the map", source + " " + (out_ / "new.img").string() + " --map " + source},
      {"a malformed map",
       source + " " + (out_ / "new.img").string() + " --map " + (out_ / "bad.map").string()},
      {"a map larger than the source",
       source + " " + (out_ / "new.img").string() + " --map " + (out_ / "big.map").string()},
  };
  // Every refusal exits with 1, leaves the source and the existing image as they were, and creates
  // no new image.
  const std::string before = ReadText(source);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCli("image " + c.arguments).status, 1);
  }
  EXPECT_EQ(ReadText(source), before) << "the source is never written";
  EXPECT_EQ(ReadText(other), "not empty");
  EXPECT_FALSE(fs::exists(out_ / "new.img"));
}

// The summary says what ddrescue's status says: the pass, what was rescued, the bad areas and errors,
// the rates, the time since the last good read and what remains.
TEST_F(CliImage, SummarisesTheRescueAsDdrescueDoes) {
  WriteSource(out_ / "source.img", 1 * kMiB);
  // RunCliStderr captures standard error, where the summary is written.
  const CliRun run =
      RunCliStderr("image " + (out_ / "source.img").string() + " " + (out_ / "copy.img").string());
  ASSERT_EQ(run.status, 0);
  for (const char* part : {"finished pass 1: rescued 1.0 MB (100.00%)", "bad areas 0 (0 B)", "read errors 0",
                           "/s now", "/s average", "last good read", "remaining 0s", "Finished in"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part << " in " << run.out;
}

// A map of `image` at `path` that marks the `bad` sectors bad and the rest rescued.
void WriteMap(const fs::path& image, const fs::path& path, const std::vector<SectorRange>& bad) {
  // The whole image is first marked finished, then each bad run is overwritten as bad sectors; in
  // the reverse order no sector would stay marked bad.
  Mapfile map(static_cast<std::int64_t>(fs::file_size(image)));
  map.SetStatus({0, map.Size()}, BlockStatus::kFinished);
  for (const SectorRange& r : bad)
    map.SetStatus({r.first * kSector, r.count * kSector}, BlockStatus::kBadSector);
  std::ofstream(path) << map.Format();
}

// The sectors the map marks bad read as unreadable, and only those, wherever the scanned target starts.
TEST_F(CliImage, ScanCountsTheSectorsTheMapMarksBadAsUnreadable) {
  const fs::path mbr = test::FixturePath("partitions/mbr.img");  // volume 4 starts at sector 172032
  const fs::path card = test::FixturePath("card/sample_card.img");
  // Sector 5 lies before volume 4, and sectors 172132 through 172141 inside it. So the whole drive
  // counts 11 and volume 4 alone counts 10: the map's positions run from the image's start, not
  // the volume's.
  const std::vector<SectorRange> mbrBad = {{5, 1}, {172032 + 100, 10}};
  WriteMap(mbr, out_ / "mbr.map", mbrBad);
  // A map found beside the image without being named.
  fs::create_symlink(card, out_ / "card.img");
  // Named after the symlink with ".map" appended, so scanning "card.img" finds it and counts 1 +
  // 1000 = 1001 unreadable sectors.
  WriteMap(card, out_ / "card.img.map", {{100, 1}, {30000, 1000}});
  struct Case {
    const char* name;
    std::string arguments;
    std::uint64_t unreadable;
  };
  const Case cases[] = {
      {"the whole drive", mbr.string() + " --map " + (out_ / "mbr.map").string(), 11},
      {"a volume starting inside the image",
       "--volume 4 " + mbr.string() + " --map " + (out_ / "mbr.map").string(), 10},
      {"no map", mbr.string(), 0},
      {"the map beside the image", (out_ / "card.img").string(), 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json json = Run("scan --json " + c.arguments);
    // The default of 99999 makes a missing field fail the check, even where 0 is expected.
    EXPECT_EQ(json.value("unreadableSectors", std::uint64_t{99999}), c.unreadable);
  }
  EXPECT_EQ(RunCli("scan --json " + mbr.string() + " --map " + (out_ / "missing.map").string()).status, 1)
      << "a map asked for must be there";
}

// recover IMAGE --map MAP: the files over sectors the map marks bad are damaged with their count, and only
// those; a bad sector outside every file damages nothing.
TEST_F(CliImage, RecoverMarksTheFilesOverMappedBadSectorsDamaged) {
  const fs::path card = test::FixturePath("card/sample_card.img");
  // A first recovery without a map gives each file's start sector and size, from which the bad
  // sectors are placed.
  const nlohmann::json clean =
      Run("recover --json --from raw " + card.string() + " --out " + (out_ / "a").string());
  std::vector<std::int64_t> pictures;
  std::int64_t end = 0;
  for (const auto& file : clean["files"]) {
    const auto start = file["startSector"].get<std::int64_t>();
    const auto size = file["size"].get<std::int64_t>();
    // Rounds the size up to whole sectors, so a 1000-byte file covers 2 sectors; `end` becomes the
    // first sector after the last file.
    end = std::max(end, start + (size + kSector - 1) / kSector);
    // Only files over 8 sectors are used, so offsets 3, 5 and 6 fall inside them.
    if (size > 8 * kSector)
      pictures.push_back(start);
  }
  ASSERT_GE(pictures.size(), 2u);
  // The card must reach past end + 10, so that end + 5 lies inside the card yet outside every
  // file.
  ASSERT_LT(end + 10, static_cast<std::int64_t>(fs::file_size(card)) / kSector);
  // One bad sector at offset 3 of the first file, two at offsets 5 and 6 of the second, and one at
  // end + 5, past all files.
  WriteMap(card, out_ / "card.map", {{pictures[0] + 3, 1}, {pictures[1] + 5, 2}, {end + 5, 1}});
  const nlohmann::json mapped = Run("recover --json --from raw " + card.string() + " --map " +
                                    (out_ / "card.map").string() + " --out " + (out_ / "b").string());
  EXPECT_EQ(mapped["unreadableSectors"], 3) << "the bad sectors the saved files hold";
  const auto sector = [](std::int64_t s) { return static_cast<std::uint64_t>(s); };
  // Exactly these two files must be marked damaged, with counts 1 and 2; the bad sector past the
  // files damages none.
  ExpectDamagedExactly(mapped, {{sector(pictures[0]), "unreadable sectors: 1"},
                                {sector(pictures[1]), "unreadable sectors: 2"}});
}

}  // namespace
}  // namespace korvex
