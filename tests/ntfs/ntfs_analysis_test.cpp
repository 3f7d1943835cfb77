// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS controller over the fixture images: the volume is placed by its traces, and its analysis
// gives every file ntfs-3g wrote (resident, fragmented, sparse, attribute-list and deleted ones) at its
// path with its size and content, also when the image is shifted or the scan is stopped and resumed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>

#include "model/byte_stream.h"
#include "model/data_run_reader.h"
#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "ntfs_images.h"

namespace korvex {
namespace {

using test::kNtfsImages;
using test::NtfsImage;
using test::WrittenFile;

constexpr std::uint32_t kBlock = 1000;

// Shows `device` to the controller block by block, from block `from` up to (not including) `to`.
void Scan(CNTFSSearchController& c, IDevice& device, std::uint32_t bps, std::uint64_t from,
          std::uint64_t to) {
  const std::uint64_t sectors = device.GetSectorCount();
  std::vector<std::uint8_t> block(std::size_t{kBlock} * bps);
  for (std::uint64_t b = from; b < to && b * kBlock < sectors; ++b) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, sectors - b * kBlock);
    ASSERT_TRUE(device.Read(block.data(), b * kBlock, n, bps));
    c.ProcessBlock(block.data(), b * kBlock, n, nullptr);
  }
}

struct Listed {
  std::uint64_t size = 0;
  bool folder = false;
  bool deleted = false;
  CFileNode* node = nullptr;
};

std::map<std::string, Listed> Paths(CFileNode* top) {
  std::map<std::string, Listed> out;
  std::map<CFileNode*, std::string> names;
  WalkTree(top, [&](CFileNode* n) {
    const std::string path =
        n == top ? n->properties->GetName() : names[n->parent] + "/" + n->properties->GetName();
    names[n] = path;
    if (n != top)
      out[path] = {n->properties->GetSize(), n->IsFolder(), (n->properties->GetState() & 1) != 0, n};
  });
  return out;
}

// The truth list's paths below "Normal Files".
std::map<std::string, const WrittenFile*> TruthPaths(const std::vector<WrittenFile>& files) {
  std::map<std::uint64_t, const WrittenFile*> byRecord;
  for (const WrittenFile& f : files)
    byRecord[f.record] = &f;
  std::map<std::string, const WrittenFile*> out;
  for (const WrittenFile& f : files) {
    std::string path = f.name;
    // A lost folder's parent record now holds another file: the path ends at the lost folder.
    for (std::uint64_t p = f.parent; byRecord.count(p) && byRecord[p]->Lost() == f.Lost();
         p = byRecord[p]->parent)
      path = byRecord[p]->name + "/" + path;
    out[(f.Lost() ? "Unnormal Files/" : "Normal Files/") + path] = &f;
  }
  return out;
}

// The bytes make_ntfs_images.sh writes for `seed`: numbered lines of "SEED korvex ntfs fixture SEED ".
std::string NtfsFixturePayload(std::size_t size, const std::string& seed) {
  std::string out;
  for (int n = 0; out.size() < size; ++n)
    out += seed + " korvex ntfs fixture " + seed + " " + std::to_string(n) + "\n";
  out.resize(size);
  return out;
}

// What a found file's runs deliver, read as the writer reads them.
std::optional<std::string> Content(IDevice& device, CFileNode* node, std::uint32_t bps,
                                   std::size_t recordSize) {
  std::unique_ptr<IDataRunList> runs = node->properties->CreateDataRunList();
  if (!runs)
    return std::nullopt;
  std::string bytes;
  const bool ok = ReadThroughRuns(
      device, *runs, {node->volumeBase, node->sectorsPerCluster}, node->properties->GetSize(), bps,
      [&](ByteSpan piece) {
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      },
      [&](std::uint64_t lba, std::uint32_t offset, std::vector<std::uint8_t>& value) {
        return ReadResidentData(device, bps, recordSize, lba, offset, value);
      });
  return ok ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

std::optional<std::uint32_t> Crc(IDevice& device, CFileNode* node, std::uint32_t bps,
                                 std::size_t recordSize) {
  const std::optional<std::string> bytes = Content(device, node, bps, recordSize);
  if (!bytes)
    return std::nullopt;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes->data()), static_cast<uInt>(bytes->size()));
  return static_cast<std::uint32_t>(crc);
}

class NtfsAnalysis : public ::testing::Test {
 protected:
  // The image with `shift` zero sectors before it.
  static CMemoryDevice Shifted(const NtfsImage& image, std::uint32_t shift) {
    std::vector<std::uint8_t> bytes(std::size_t{shift} * image.sectorSize, 0);
    const std::vector<std::uint8_t> fixture = test::ReadFixture(image.file);
    bytes.insert(bytes.end(), fixture.begin(), fixture.end());
    return CMemoryDevice(std::move(bytes), image.sectorSize);
  }

  // Checks that the best candidate is the volume at `start` and that its tree holds every written file.
  static void ExpectWholeVolume(CNTFSSearchController& c, CMemoryDevice& device, const NtfsImage& image,
                                std::uint64_t start) {
    CandidateList candidates;
    c.CollectCandidates(candidates, &device);
    RankCandidates(candidates);
    ASSERT_FALSE(candidates.empty());
    auto& best = static_cast<CSearchedNTFSPartitionInfo&>(*candidates.front());
    EXPECT_EQ(best.clusterBase, start);
    EXPECT_EQ(best.sectorsPerCluster, image.sectorsPerCluster);
    EXPECT_EQ(best.totalSectors, image.totalSectors);
    EXPECT_EQ(best.evidenceFlags & 0x07, 0x07u) << "boot sector, its backup, the MFT and its mirror";
    // The index records of the folder of forty pictures lie where its index allocation puts them.
    EXPECT_TRUE(best.evidenceFlags & 0x20);
    EXPECT_GE(best.matchCount, 1);
    // mkntfs writes the standard $AttrDef (resident in a 4 KiB record, so no sectors of its own), and an
    // upper-case table that differs from the one the sector test knows in a few slices (counted in
    // 512-byte units).
    EXPECT_EQ(best.attrDefCount >= 5, image.recordSize == 1024);
    EXPECT_GT(best.upCaseCount, 200u);
    EXPECT_LE(best.upCaseCount, 256u);

    const TreeRoots roots = c.BuildTree(&best, &device, nullptr, {}).roots;
    ASSERT_TRUE(roots.first);
    auto listed = Paths(roots.first.get());
    listed.merge(Paths(roots.second.get()));
    const std::vector<WrittenFile> written = test::WrittenFiles(image);
    const auto truth = TruthPaths(written);
    std::size_t expectedFiles = 0;
    for (const auto& [path, f] : truth) {
      SCOPED_TRACE(path);
      const auto it = listed.find(path);
      ASSERT_NE(it, listed.end());
      EXPECT_EQ(it->second.folder, f->Folder());
      EXPECT_EQ(it->second.deleted, f->Deleted());
      if (f->Folder())
        continue;
      ++expectedFiles;
      EXPECT_EQ(it->second.size, f->size);
      const bool compressed = it->second.node->properties->GetAttributes() & file_attr::kCompressed;
      // ntfs-3g compresses on clusters of 4 KiB at most.
      EXPECT_EQ(compressed,
                f->name == "compressed.txt" && image.sectorSize * image.sectorsPerCluster <= 4096);
      const bool readOnly = it->second.node->properties->GetAttributes() & file_attr::kReadOnly;
      EXPECT_EQ(readOnly, f->name == "readonly.txt");
      if (!compressed) {
        EXPECT_EQ(Crc(device, it->second.node, image.sectorSize, image.recordSize), f->crc);
      }
    }
    // streams.bin carries sixty named streams of 100 bytes: each listed beside it with its bytes.
    std::size_t streams = 0;
    for (int i = 0; i < 60; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "stream%02d", i);
      const auto it = listed.find("Normal Files/streams.bin:" + std::string(name));
      if (it == listed.end()) {
        ADD_FAILURE() << name << " is not listed";
        continue;
      }
      ++streams;
      EXPECT_EQ(Content(device, it->second.node, image.sectorSize, image.recordSize),
                NtfsFixturePayload(100, "x" + std::to_string(i)))
          << name;
    }
    std::size_t files = 0;
    for (const auto& [path, l] : listed)
      files += l.folder ? 0 : 1;
    EXPECT_EQ(files, expectedFiles + streams) << "no file beyond those written";
  }
};

TEST_F(NtfsAnalysis, EveryWrittenFileAtItsPathAlsoWhenShifted) {
  for (const NtfsImage& image : kNtfsImages) {
    if (!image.filled)
      continue;
    // A shift of one sector puts 1 KiB records across block ends.
    for (const std::uint32_t shift : {0u, 1u, 8u}) {
      if (shift && image.sectorSize != 512)
        continue;
      SCOPED_TRACE(std::string(image.file) + " shifted by " + std::to_string(shift));
      CMemoryDevice device = Shifted(image, shift);
      CNTFSSearchController c(image.sectorSize);
      c.Attach(&device);
      c.Begin(false);
      Scan(c, device, image.sectorSize, 0, UINT64_MAX);
      c.Finish(nullptr);
      ExpectWholeVolume(c, device, image, shift);
    }
  }
}

TEST_F(NtfsAnalysis, StoppedAndResumedScanGivesTheSameVolume) {
  const NtfsImage& image = kNtfsImages[0];
  CMemoryDevice device = Shifted(image, 0);
  CNTFSSearchController c(image.sectorSize);
  c.Attach(&device);
  c.Begin(false);
  Scan(c, device, image.sectorSize, 0, 3);
  c.Finish(nullptr);
  c.Begin(true);
  Scan(c, device, image.sectorSize, 3, UINT64_MAX);
  c.Finish(nullptr);
  ExpectWholeVolume(c, device, image, 0);
}

TEST_F(NtfsAnalysis, SavedTracesAnalyseTheVolumeAgain) {
  // What a recovery state keeps (the $MFT entries and the record places) is enough for the analysis.
  const NtfsImage& image = kNtfsImages[1];
  CMemoryDevice device = Shifted(image, 0);
  CNTFSSearchController scanned(image.sectorSize);
  scanned.Attach(&device);
  scanned.Begin(false);
  Scan(scanned, device, image.sectorSize, 0, UINT64_MAX);
  scanned.Finish(nullptr);
  CandidateList candidates;
  scanned.CollectCandidates(candidates, &device);

  CMemoryByteStream stream;
  scanned.Save(stream);
  CNTFSSearchController loaded(image.sectorSize);
  loaded.Attach(&device);
  loaded.Load(stream);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_EQ(loaded.Traces().records.size(), scanned.Traces().records.size());
  RankCandidates(candidates);
  const TreeRoots a = scanned.BuildTree(candidates.front().get(), &device, nullptr, {}).roots;
  const TreeRoots b = loaded.BuildTree(candidates.front().get(), &device, nullptr, {}).roots;
  ASSERT_TRUE(a.first && b.first);
  auto sizes = [](const TreeRoots& roots) {
    std::map<std::string, std::uint64_t> out;
    for (CFileNode* top :
         {static_cast<CFileNode*>(roots.first.get()), static_cast<CFileNode*>(roots.second.get())})
      for (const auto& [path, l] : Paths(top))
        out[path] = l.size;
    return out;
  };
  EXPECT_EQ(sizes(a), sizes(b));
  EXPECT_GT(sizes(a).size(), 50u);
}

// ntfs-3g wrote named streams through its user.* attributes: each is listed beside its file as
// "file:stream" with the bytes written, resident or not, of a live or a deleted file.
TEST(NtfsStreams, EveryNamedStreamIsListedBesideItsFileWithItsBytes) {
  CMemoryDevice device(test::ReadFixture("ntfsstreams/streams.img"), 512);
  CNTFSSearchController c;
  c.Attach(&device);
  c.Begin(false);
  Scan(c, device, 512, 0, (device.GetSectorCount() + kBlock - 1) / kBlock);
  CandidateList candidates;
  c.CollectCandidates(candidates, &device);
  RankCandidates(candidates);
  ASSERT_FALSE(candidates.empty());
  const TreeRoots roots = c.BuildTree(candidates.front().get(), &device, nullptr, {}).roots;
  ASSERT_TRUE(roots.first);
  auto listed = Paths(roots.first.get());
  listed.merge(Paths(roots.second.get()));

  std::string thumbnail;
  for (const std::string unit = "big korvex stream data big"; thumbnail.size() < 20000;)
    thumbnail += unit;
  thumbnail.resize(20000);
  const struct {
    const char* path;
    std::string bytes;
    bool deleted;
    const char* extension;
  } cases[] = {
      {"Normal Files/report.txt", "the main text\n", false, ".TXT"},
      // The shell's command substitution dropped the value's last line feed.
      {"Normal Files/report.txt:Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r", false, ".IDENTIFIER"},
      {"Normal Files/photo.jpg:notes", "short notes", false, ""},
      {"Normal Files/photo.jpg:thumbnail", thumbnail, false, ""},  // non-resident
      {"Normal Files/hidden.dat", "", false, ".DAT"},
      {"Normal Files/hidden.dat:payload", "a whole file kept in a stream", false, ""},
      {"Normal Files/gone.txt", "soon gone\n", true, ".TXT"},
      {"Normal Files/gone.txt:secret", "the stream of a deleted file", true, ""},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.path);
    const auto it = listed.find(e.path);
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->second.size, e.bytes.size());
    EXPECT_EQ(it->second.deleted, e.deleted);
    const char* extension = it->second.node->properties->GetExtension();
    EXPECT_STREQ(extension ? extension : "", e.extension);
    EXPECT_EQ(Content(device, it->second.node, 512, 1024), e.bytes);
  }
  std::size_t streams = 0;
  for (const auto& [path, l] : listed)
    streams += path.find(':') != std::string::npos;
  EXPECT_EQ(streams, 5u) << "no stream beyond those written";
}

}  // namespace
}  // namespace korvex
