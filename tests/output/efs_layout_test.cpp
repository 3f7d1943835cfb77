// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted files: the raw-import stream that the writer leaves as "<name>.EFS", byte for byte, built
// from a FILE record whose $EFS stream it reads, and the raw bytes when the stream cannot be read.
#include "output/efs_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/stored_run_list.h"
#include "ntfs/record_builder.h"
#include "output/recovered_file_writer.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Adds up the byte counts that the writer reports as withdrawn; every other callback returns 0 and
// records nothing.
struct Withdrawals : IFileRecoverCallback {
  int Begin(std::uint32_t, std::uint64_t) override { return 0; }
  int FileDone(std::uint32_t) override { return 0; }
  int BytesWritten(std::uint64_t) override { return 0; }
  int BytesWithdrawn(std::uint32_t n) override {
    withdrawn += n;
    return 0;
  }
  int FileStarted(const char*) override { return 0; }
  int Poll() override { return 0; }
  std::uint64_t withdrawn = 0;
};

// Appends `v` little-endian in `width` bytes: Le(out, 0x1910, 2) appends 0x10 then 0x19.
void Le(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Widens each byte to two bytes, so the text must be ASCII.
void Utf16(Bytes& out, const char* text) {
  for (; *text; ++text)
    Le(out, static_cast<std::uint8_t>(*text), 2);
}

// The raw-import stream written out field by field from the layout's description.
Bytes ExpectedImport(const Bytes& efs, const Bytes& data, std::uint64_t size) {
  Bytes out;
  // Header fields in order; they add up to 4+8+4+4+4+8+4+4+4+4+2+4+8+4 = 66 bytes, which the check
  // below confirms.
  Le(out, 256, 4), Utf16(out, "ROBS"), Le(out, 0, 4), Le(out, 0, 4), Le(out, 30, 4), Utf16(out, "NTFS");
  // The $EFS block length counts the stream bytes plus 16.
  Le(out, 0, 4), Le(out, 0, 4), Le(out, 0, 4), Le(out, 2, 4), Le(out, 0x1910, 2), Le(out, efs.size() + 16, 4);
  Utf16(out, "GURE"), Le(out, 0, 4);
  EXPECT_EQ(out.size(), 66u);
  out.insert(out.end(), efs.begin(), efs.end());
  // The data stream header is 42 bytes long: 4+8+8+4+4 plus 14 for the seven UTF-16 characters of
  // "::$DATA".
  Le(out, 42, 4), Utf16(out, "NTFS"), Le(out, 0, 8), Le(out, 0, 4), Le(out, 14, 4), Utf16(out, "::$DATA");
  // Data is emitted in whole sectors: 1000 becomes 1024, and 70000 becomes 70144.
  const std::uint64_t padded = (size + 511) / 512 * 512;
  std::uint64_t left = size;
  // Blocks of up to 65536 bytes, each with a 512-byte header; for 70000 the pieces are 65536 and
  // 4608, with 65536 and 4464 valid bytes.
  for (std::uint64_t at = 0, block = 0; at < padded; at += 65536, ++block) {
    const std::uint64_t piece = std::min<std::uint64_t>(65536, padded - at);
    const std::uint64_t valid = std::min(piece, left);
    left -= valid;
    const std::size_t start = out.size();
    // The first field is the block's total length, its 512-byte header included.
    Le(out, piece + 512, 4), Utf16(out, "GURE"), Le(out, 0, 4), Le(out, 0, 2), Le(out, block, 2),
        Le(out, 0, 4);
    Le(out, 0x1F0, 4), Le(out, valid, 4), Le(out, valid, 4), Le(out, 0x10100000, 4), Le(out, 0x0001010B, 4);
    Le(out, piece, 4);
    out.resize(start + 512, 0);
    // Data is taken from the padded sectors, so the bytes past the file size are device bytes, not
    // zeros.
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + piece));
  }
  return out;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(EncryptedFile, RawImportStreamIsKeptByteForByte) {
  // File data starts at sector 8; sector 0 holds the FILE record only when the stream is meant to
  // be readable.
  constexpr std::uint64_t kDataSector = 8;
  Bytes efs(180);
  for (std::size_t i = 0; i < efs.size(); ++i)
    efs[i] = static_cast<std::uint8_t>(0xE0 ^ i);
  test::RecordBuilder record;
  record.Resident(attribute::kLoggedUtilityStream, efs, u"$EFS");
  // The record is stored protected, as on a volume, so reading it depends on the update sequence
  // being undone.
  const Bytes stored = record.Protected();

  struct Case {
    std::uint64_t size;
    bool streamReadable;
  } cases[] = {{1000, true}, {70000, true}, {65536, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::uint64_t sectors = (c.size + 511) / 512;
    // The image holds the record area, the data sectors and four spare sectors.
    Bytes image((kDataSector + sectors + 4) * 512, 0);
    if (c.streamReadable)
      std::copy(stored.begin(), stored.end(), image.begin());
    // Pattern bytes from the data sector onward; sector 0 keeps either the record or zeros.
    for (std::uint64_t i = kDataSector * 512; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    CMemoryDevice device(image, 512);
    const Bytes data(image.begin() + kDataSector * 512,
                     image.begin() + static_cast<std::ptrdiff_t>((kDataSector + sectors) * 512));

    auto* root = new CFileSystemNode;
    root->properties = CFATFileAttribute::MakeSyntheticFolder("NTFS", 0).release();
    root->SetVolumeGeometry(0, 0, 1);
    auto properties = std::make_unique<CFATFileAttribute>();
    properties->SetName("secret.doc");
    properties->SetSize(c.size);
    properties->SetAttributes(file_attr::kArchive | file_attr::kEncrypted);
    CNoneResidentNTFSDataRunList runs;
    runs.Push({static_cast<std::int64_t>(kDataSector), sectors});
    properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(runs)));
    auto* node = new CFileNode;
    node->properties = properties.release();
    AddChild(root, node);

    const fs::path dir = fs::path(::testing::TempDir()) / "korvex-efs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "secret.DOC";
    // An empty file already exists at the output path before the writer runs.
    std::ofstream(path).close();
    Withdrawals callback;
    RecoveredFileWriter writer(&callback, &device);
    ASSERT_EQ(writer.WriteFileData(node, path.string()), kWritten);
    if (c.streamReadable) {
      EXPECT_EQ(writer.LastPath(), path.string() + ".EFS");
      EXPECT_FALSE(fs::exists(path)) << "the intermediate file is removed";
      EXPECT_TRUE(ReadAll(path.string() + ".EFS") == ExpectedImport(efs, data, c.size));
      // Withdrawn bytes are the sector padding: 24 for 1000, 144 for 70000, 0 for 65536.
      EXPECT_EQ(callback.withdrawn, (c.size + 511) / 512 * 512 - c.size);
    } else {
      // No stream: the raw encrypted bytes, as long as the file.
      EXPECT_EQ(writer.LastPath(), path.string());
      // Without the stream, the output is cut to the file size, and no padding is reported.
      EXPECT_EQ(ReadAll(path), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.size)));
      EXPECT_EQ(callback.withdrawn, 0u);
    }
    fs::remove_all(dir);
    ReleaseTree(root);
  }
}

}  // namespace
}  // namespace korvex
