// SPDX-License-Identifier: GPL-3.0-or-later
// The ext superblock parser on the superblocks mkfs.ext4 and mkfs.ext3 wrote (primaries and backups of
// 4 KiB and 1 KiB blocks), and on those superblocks with one field made wrong each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ext/ext_superblock.h"
#include "fixtures.h"
#include "lost_ext.h"

namespace korvex {
namespace {

namespace sb = ext_superblock;

// The 1024 bytes at `offset` of the wiped GPT disk.
std::vector<std::uint8_t> SuperblockAt(std::uint64_t offset) {
  // The image is read once, through the function-local static, and each call copies kSize bytes
  // out of it. The offset plus kSize must lie inside the image, because the iterators are not
  // checked.
  static const std::vector<std::uint8_t> disk = test::ReadFixture("ext/wiped_gpt.img");
  return {disk.begin() + static_cast<std::ptrdiff_t>(offset),
          disk.begin() + static_cast<std::ptrdiff_t>(offset + sb::kSize)};
}

// The fixture volumes give their starts in 512-byte sectors, so this product is a byte offset on
// the disk. The ext4 primary then sits 1024 bytes further on, and its backup for group 1 sits 2048
// × 4096 bytes further on.
const std::uint64_t kExt4Start = test::kLostExt4.start * 512;
const std::uint64_t kExt3Start = test::kLostExt3.start * 512;

// Stores v low byte first into the four bytes at `at`, overwriting what the real superblock held
// there. The caller keeps at + 4 within b.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The 16-bit form of PutLe32, with the same byte order and the same bounds rule.
void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Every copy of a superblock, primary or backup, must describe one volume and report where in that
// volume it sits. That way the disk offset it was read from leads back to the volume's first byte.
TEST(ExtSuperblock, RealSuperblocksPlaceTheirVolume) {
  // offsetInVolume is where this copy lies, counted from the volume's first byte; offset is where
  // it was read on the disk.
  struct Case {
    const char* what;
    std::uint64_t offset;  // on the disk
    FileSystemCode type;
    std::uint32_t blockSize;
    std::uint64_t blocks;
    std::uint32_t group;
    std::uint64_t offsetInVolume;
    const char* label;
    bool checksummed;
  };
  const Case cases[] = {
      {"ext4 primary", kExt4Start + 1024, kFsExt4, 4096, 6144, 0, 1024, "homevol", true},
      {"ext4 backup, group 1", kExt4Start + 2048 * 4096, kFsExt4, 4096, 6144, 1, 2048 * 4096, "homevol",
       true},
      {"ext3 primary", kExt3Start + 1024, kFsExt3, 1024, 4096, 0, 1024, "oldvol", false},
      // With 1 KiB blocks block 0 is the boot block: group g starts at block 1 + g × 1024.
      {"ext3 backup, group 1", kExt3Start + 1025 * 1024, kFsExt3, 1024, 4096, 1, 1025 * 1024, "oldvol",
       false},
      {"ext3 backup, group 3", kExt3Start + 3073 * 1024, kFsExt3, 1024, 4096, 3, 3073 * 1024, "oldvol",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ExtSuperblock> s = ParseExtSuperblock(SuperblockAt(c.offset));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type, c.type);
    EXPECT_EQ(s->blockSize, c.blockSize);
    EXPECT_EQ(s->blocksCount, c.blocks);
    // The size follows from the counts: 6144 × 4096 = 25,165,824 bytes for ext4 and 4096 × 1024 =
    // 4,194,304 bytes for ext3.
    EXPECT_EQ(s->VolumeBytes(), c.blocks * c.blockSize);
    EXPECT_EQ(s->group, c.group);
    EXPECT_EQ(s->OffsetInVolume(), c.offsetInVolume);
    // For the ext4 backup of group 1 the parser's offset is 2048 × 4096 = 8,388,608, and the read
    // offset minus that must give back kExt4Start. A backup alone therefore places the same volume
    // as the primary.
    EXPECT_EQ(c.offset - s->OffsetInVolume(), c.type == kFsExt4 ? kExt4Start : kExt3Start);
    EXPECT_EQ(s->label, c.label);
    EXPECT_EQ(s->checksummed, c.checksummed);
  }
}

TEST(ExtSuperblock, TypeFollowsTheFeatureFlags) {
  // The ext3 superblock carries no checksum, so its feature words can be changed freely.
  struct Case {
    const char* what;
    std::uint32_t compat, incompat, roCompat;
    FileSystemCode type;
  };
  // The cases give ext3 for a journal with old features only and ext2 for no journal. An extents
  // or huge_file bit gives ext4, and so does needs-recovery without a journal, whatever the rest
  // of the flags say.
  const Case cases[] = {
      {"journal, old features", sb::kCompatHasJournal, sb::kIncompatFileType | sb::kIncompatRecover,
       sb::kRoCompatSparseSuper | sb::kRoCompatLargeFile, kFsExt3},
      {"no journal", 0, sb::kIncompatFileType, sb::kRoCompatSparseSuper, kFsExt2},
      {"extents", sb::kCompatHasJournal, sb::kIncompatFileType | 0x40, sb::kRoCompatSparseSuper, kFsExt4},
      {"ext2 with huge_file", 0, sb::kIncompatFileType, sb::kRoCompatSparseSuper | 0x08, kFsExt4},
      {"needs recovery without a journal", 0, sb::kIncompatFileType | sb::kIncompatRecover,
       sb::kRoCompatSparseSuper, kFsExt4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so the feature words written by one case never reach the
    // next.
    std::vector<std::uint8_t> b = SuperblockAt(kExt3Start + 1024);
    PutLe32(b, sb::kFeatureCompat, c.compat);
    PutLe32(b, sb::kFeatureIncompat, c.incompat);
    PutLe32(b, sb::kFeatureRoCompat, c.roCompat);
    const std::optional<ExtSuperblock> s = ParseExtSuperblock(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type, c.type);
  }
}

// Each edit changes one thing in a superblock the parser accepts, so a refusal can come only from
// that edit.
TEST(ExtSuperblock, OneWrongFieldIsRefused) {
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* what;
    std::uint64_t offset;
    Edit edit;
  };
  // With 1 KiB blocks group 1 starts at block 1 + 1024, so its copy lies 1025 × 1024 bytes into
  // the volume.
  const std::uint64_t ext3 = kExt3Start + 1024, ext3Backup1 = kExt3Start + 1025 * 1024;
  const Case cases[] = {
      {"magic", ext3, [](auto& b) { PutLe16(b, sb::kMagic, 0xEF52); }},
      {"block size of 128 KiB", ext3, [](auto& b) { PutLe32(b, sb::kLogBlockSize, 7); }},
      {"first data block 0 with 1 KiB blocks", ext3, [](auto& b) { PutLe32(b, sb::kFirstDataBlock, 0); }},
      {"first data block 1 with 2 KiB blocks", ext3,
       [](auto& b) {
         // A 2 KiB block size needs a first data block of 0, while the ext3 superblock keeps 1.
         // The cluster size is raised with the block size so that a cluster mismatch is not what
         // gets it refused.
         PutLe32(b, sb::kLogBlockSize, 1);
         PutLe32(b, sb::kLogClusterSize, 1);
       }},
      {"cluster size other than the block size", ext3, [](auto& b) { PutLe32(b, sb::kLogClusterSize, 1); }},
      {"more blocks per group than a bitmap block covers", ext3,
       [](auto& b) {
         // 8 × 1024 + 8 = 8200 blocks is eight more than the 8192 bits of one 1 KiB bitmap block.
         // The cluster count is set to the same value so the two still agree.
         PutLe32(b, sb::kBlocksPerGroup, 8 * 1024 + 8);
         PutLe32(b, sb::kClustersPerGroup, 8 * 1024 + 8);
       }},
      {"no blocks per group", ext3,
       [](auto& b) {
         // Both counts are zeroed together, so the zero itself is the fault rather than a mismatch
         // between them.
         PutLe32(b, sb::kBlocksPerGroup, 0);
         PutLe32(b, sb::kClustersPerGroup, 0);
       }},
      {"inodes per group beyond a bitmap block", ext3,
       [](auto& b) { PutLe32(b, sb::kInodesPerGroup, 8193); }},
      {"inode count one more than the groups hold", ext3,
       [](auto& b) { PutLe32(b, sb::kInodesCount, Le32(b, sb::kInodesCount) + 1); }},
      {"more free blocks than blocks", ext3, [](auto& b) { PutLe32(b, sb::kFreeBlocksLo, 4097); }},
      {"more free inodes than inodes", ext3,
       [](auto& b) { PutLe32(b, sb::kFreeInodes, Le32(b, sb::kInodesCount) + 1); }},
      {"blocks count within the first data block", ext3, [](auto& b) { PutLe32(b, sb::kBlocksCountLo, 1); }},
      {"revision 2", ext3, [](auto& b) { PutLe32(b, sb::kRevLevel, 2); }},
      {"inode size not a power of two", ext3, [](auto& b) { PutLe16(b, sb::kInodeSize, 200); }},
      {"an external journal", ext3,
       [](auto& b) {
         // The bit is ORed into the existing word, so all the other features stay as they were.
         PutLe32(b, sb::kFeatureIncompat, Le32(b, sb::kFeatureIncompat) | sb::kIncompatJournalDev);
       }},
      {"an unknown incompatible feature", ext3,
       [](auto& b) { PutLe32(b, sb::kFeatureIncompat, Le32(b, sb::kFeatureIncompat) | 0x100000); }},
      {"a group past the last", ext3, [](auto& b) { PutLe16(b, sb::kBlockGroupNr, 4); }},
      // Under sparse_super group 2 keeps no backup, so a copy claiming it is not one.
      {"a backup in a group without one", ext3Backup1, [](auto& b) { PutLe16(b, sb::kBlockGroupNr, 2); }},
      {"metadata checksum", kExt4Start + 1024, [](auto& b) { b[sb::kVolumeName] ^= 1; }},
      {"64bit with a small descriptor", kExt4Start + 1024,
       [](auto& b) {
         // The descriptor size is the only real change here. The checksum is recomputed over every
         // byte before the checksum field, seeded with 0xFFFFFFFF and not inverted, so a stale
         // checksum is not what gets it refused.
         PutLe16(b, sb::kDescSize, 32);
         PutLe32(b, sb::kChecksum, Crc32cRaw(0xFFFFFFFFu, ByteSpan(b).first(sb::kChecksum)));
       }},
      {"fewer bytes than the fields", ext3, [](auto& b) { b.resize(sb::kMinimumBytes - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> b = SuperblockAt(c.offset);
    // The unchanged copy must pass first; otherwise a refusal after the edit would prove nothing.
    ASSERT_TRUE(ParseExtSuperblock(b)) << "the unchanged superblock passes";
    c.edit(b);
    EXPECT_FALSE(ParseExtSuperblock(b));
  }
}

TEST(ExtSuperblock, ChecksumIsCheckedOnlyWhenTheWholeSuperblockIsGiven) {
  std::vector<std::uint8_t> b = SuperblockAt(kExt4Start + 1024);
  // Flipping one byte of the stored checksum leaves every other field valid, so only the checksum
  // test can refuse it.
  b[sb::kChecksum] ^= 0xFF;
  EXPECT_FALSE(ParseExtSuperblock(b));
  // A superblock cut by the end of a scan block is judged by its fields alone, then read whole.
  b.resize(512);
  const std::optional<ExtSuperblock> s = ParseExtSuperblock(b);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->checksummed);
}

// The sparse groups are 0, 1 and powers of 3, 5 and 7, such as 243 = 3^5, 343 = 7^3 and 2401 =
// 7^4. The others include products like 15 = 3 × 5 and 21 = 3 × 7, which hold a copy only without
// sparse_super.
TEST(ExtSuperblock, GroupsThatKeepABackup) {
  const std::vector<std::uint32_t> sparse = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343, 625, 2401};
  const std::vector<std::uint32_t> none = {2, 4, 6, 8, 10, 15, 21, 35, 45, 50, 63, 100, 175};
  for (const std::uint32_t g : sparse)
    EXPECT_TRUE(ExtGroupHasSuperblock(g, true)) << g;
  for (const std::uint32_t g : none) {
    EXPECT_FALSE(ExtGroupHasSuperblock(g, true)) << g;
    EXPECT_TRUE(ExtGroupHasSuperblock(g, false)) << g << " without sparse_super";
  }
}

TEST(ExtSuperblock, Crc32cOfTheStandardCheckString) {
  // CRC-32C of "123456789" is 0xE3069283; ext4 keeps the value before the final inversion.
  const std::string text = "123456789";
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Crc32cRaw returns the register before inversion, so the test inverts it to meet the published
  // check value.
  EXPECT_EQ(~Crc32cRaw(0xFFFFFFFFu, bytes), 0xE3069283u);
}

}  // namespace
}  // namespace korvex
