// SPDX-License-Identifier: GPL-3.0-or-later
// NTFS-compressed files written through LZNT1, byte for byte against what ntfs-3g was given, and the
// geometries on which compressed files fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/stored_run_list.h"
#include "ntfs/ntfs_images.h"
#include "output/lznt1.h"
#include "output/recovered_file_writer.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The content the fixture script wrote: payload(size, seed) of make_ntfs_images.sh.
Bytes Payload(std::size_t size, const std::string& seed) {
  // Repeats the unit with a counter and a newline until the size is reached, then cuts it off, so
  // the last line may be partial; with seed "c" the first line is "c korvex ntfs fixture c 0\n".
  const std::string unit = seed + " korvex ntfs fixture " + seed + " ";
  std::string out;
  for (std::size_t n = 0; out.size() < size; ++n)
    out += unit + std::to_string(n) + "\n";
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// The runs of the unnamed data attribute of record n.
std::unique_ptr<IDataRunList> DataRuns(test::OpenNtfs& ntfs, std::uint64_t n, std::uint64_t& size) {
  // A record that fails its fixup, or whose unnamed data attribute is resident or not flagged
  // compressed, gives nullptr; `size` is then left untouched, and the caller's ASSERT_TRUE stops
  // the image.
  std::vector<std::uint8_t> record = ntfs.Record(n);
  if (!ApplyFixup(record))
    return nullptr;
  const std::optional<NtfsAttribute> data = FindAttribute(record, attribute::kData, 0);
  if (!data || !data->IsNonResident() || !(data->Flags() & attribute::kCompressed))
    return nullptr;
  // The caller compares this real size with the written size before trusting the runs.
  size = data->RealSize();
  auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
  // Decoding starts at the attribute's first VCN; each decoded run is pushed in the order the
  // mapping pairs list it.
  for (const MappingPairsRun& r : DecodeRuns(data->MappingPairs(), data->FirstVcn()))
    runs->Push(r.run);
  return runs;
}

TEST(CompressedFile, WrittenByteForByteOnEveryImageThatAllowsIt) {
  for (const auto& image : test::kNtfsImages) {
    // ntfs-3g compresses on clusters of at most 4 KiB.
    if (!image.filled || image.sectorSize * image.sectorsPerCluster > 4096)
      continue;
    SCOPED_TRACE(image.file);
    const std::vector<test::WrittenFile> files = test::WrittenFiles(image);
    const auto f =
        std::find_if(files.begin(), files.end(), [](auto& w) { return w.name == "compressed.txt"; });
    ASSERT_NE(f, files.end());
    const Bytes expected = Payload(f->size, "c");
    // Checks that Payload reproduces the bytes whose CRC was recorded, so a later mismatch points
    // at the writer and not at the expected content.
    ASSERT_EQ(crc32(0, expected.data(), static_cast<uInt>(expected.size())), f->crc);

    test::OpenNtfs ntfs(image);
    std::uint64_t size = 0;
    std::unique_ptr<IDataRunList> runs = DataRuns(ntfs, f->record, size);
    ASSERT_TRUE(runs);
    ASSERT_EQ(size, f->size);

    // The root carries the volume geometry, and the file node is attached below it; the writer is
    // given only the node.
    auto* root = new CFileSystemNode;
    root->properties = CFATFileAttribute::MakeSyntheticFolder("NTFS", 0).release();
    root->SetVolumeGeometry(0, 0, image.sectorsPerCluster);
    auto properties = std::make_unique<CFATFileAttribute>();
    properties->SetName("compressed.txt");
    properties->SetSize(size);
    properties->SetAttributes(file_attr::kArchive | file_attr::kCompressed);
    // The runs are converted to the stored form before they are attached to the file's properties.
    properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(*runs)));
    auto* node = new CFileNode;
    node->properties = properties.release();
    AddChild(root, node);

    const std::string path = ::testing::TempDir() + "/korvex-compressed.txt";
    // Any output left by an earlier image is removed first so that each image writes a new file.
    std::remove(path.c_str());
    RecoveredFileWriter writer(nullptr, &ntfs.device);
    const std::uint32_t result = writer.WriteFileData(node, path);
    // On 4096-byte sectors too: a 4 KiB cluster is one sector there.
    ASSERT_EQ(result, kWritten);
    std::ifstream in(path, std::ios::binary);
    // The whole output is read back and compared with the payload: the size first, then every
    // byte.
    const Bytes written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    // Sixteen sectors per cluster make units larger than the decoder takes.
    root->SetVolumeGeometry(0, 0, 16);
    EXPECT_EQ(RecoveredFileWriter(nullptr, &ntfs.device).WriteFileData(node, path), kFailed);
    std::remove(path.c_str());
    // The nodes made with new above are released together through the root.
    ReleaseTree(root);
  }
}

TEST(ResidentFile, WrittenFromItsRecordOnEverySectorSize) {
  for (const auto& image : test::kNtfsImages) {
    if (!image.filled)
      continue;
    SCOPED_TRACE(image.file);
    const std::vector<test::WrittenFile> files = test::WrittenFiles(image);
    const auto f = std::find_if(files.begin(), files.end(), [](auto& w) { return w.name == "small.txt"; });
    ASSERT_NE(f, files.end());
    test::OpenNtfs ntfs(image);
    // The record's sector address is also the single one-sector run below.
    const std::optional<std::uint64_t> lba = ntfs.RecordLba(f->record);
    ASSERT_TRUE(lba);
    std::vector<std::uint8_t> record = ntfs.ReadAt(*lba);
    ASSERT_TRUE(ApplyFixup(record));
    const std::optional<NtfsAttribute> data = FindAttribute(record, attribute::kData, 0);
    ASSERT_TRUE(data && !data->IsNonResident());
    // The writer is pointed at the record sector itself, with the resident offset giving where the
    // data value begins inside it.
    CResidentNTFSDataRunList runs;
    runs.Push({static_cast<std::int64_t>(*lba), 1});
    runs.SetResidentOffset(static_cast<std::uint32_t>(data->ResidentValueOffset()));

    auto* root = new CFileSystemNode;
    root->properties = CFATFileAttribute::MakeSyntheticFolder("NTFS", 0).release();
    root->SetVolumeGeometry(0, 0, image.sectorsPerCluster);
    auto properties = std::make_unique<CFATFileAttribute>();
    properties->SetName("small.txt");
    properties->SetSize(f->size);
    properties->SetAttributes(file_attr::kArchive);
    properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(runs)));
    auto* node = new CFileNode;
    node->properties = properties.release();
    AddChild(root, node);

    const std::string path = ::testing::TempDir() + "/korvex-small.txt";
    std::remove(path.c_str());
    ASSERT_EQ(RecoveredFileWriter(nullptr, &ntfs.device).WriteFileData(node, path), kWritten);
    std::ifstream in(path, std::ios::binary);
    // Seed "a" is the content written to small.txt, so the whole resident value must match it.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), Payload(f->size, "a"));
    std::remove(path.c_str());
    ReleaseTree(root);
  }
}

TEST(Lznt1, ChunksOfEveryKind) {
  // A stored chunk (bit 15 clear): 4 bytes; a compressed chunk: "abc" then a back-reference of
  // displacement 3, length 6; a reference before the chunk start gives zeros.
  const Bytes unit = {0x03, 0x30, 'w',  'x',  'y',  'z',              // stored
                      0x05, 0xB0, 0x08, 'a',  'b',  'c', 0x03, 0x20,  // "abc" + (3, 6)
                      0x02, 0xB0, 0x01, 0x00, 0x00,                   // (1, 3) at 0: zeros
                      0x00, 0x00};
  // Sixteen bytes in all: 4 stored, then 3 literals plus 6 copied, then 3 zeros.
  const Bytes expected = {'w', 'x', 'y', 'z', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 0, 0, 0};
  EXPECT_EQ(DecompressLznt1Unit(unit), expected);
  // A unit whose first header is 0 is stored data.
  const Bytes stored = {0, 0, 1, 2, 3};
  // The whole input, including its two zero header bytes, comes back unchanged.
  EXPECT_EQ(DecompressLznt1Unit(stored), stored);
}

}  // namespace
}  // namespace korvex
