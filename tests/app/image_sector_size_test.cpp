// SPDX-License-Identifier: GPL-3.0-or-later
// An image's sector size told from its content, over the fixture images made by mkfs.fat, mkfs.exfat,
// mkntfs and sfdisk in 512- and 4096-byte sectors; an image that tells nothing gives 0 (the user is
// asked), and so does a file that cannot be read.
#include "app/image_sector_size.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace korvex {
namespace {

TEST(ImageSectorSize, ToldByBootSectorGptOrPartitionTable) {
  struct Case {
    const char* image;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"fat/fat32.img", 512},            // a FAT boot sector's own field
      {"fat4k/card4k.img", 4096},        //
      {"fat4k/fat12_4k.img", 4096},      //
      {"exfat/exfat512.img", 512},       // exFAT's sector shift
      {"exfat/exfat4096.img", 4096},     //
      {"ntfs/ntfs512_4k.img", 512},      // NTFS, whatever its cluster
      {"ntfs/ntfs4096_4k.img", 4096},    //
      {"partitions/gpt.img", 512},       // the GPT header in the second sector
      {"partitions/gpt4k.img", 4096},    //
      {"partitions/mbr.img", 512},       // an MBR whose partitions hold boot sectors
      {"partitions/mbr4k.img", 4096},    //
      {"fat4k/table4k.img", 4096},       //
      {"fat4k/wiped4k.img", 0},          // nothing left to tell: ask
      {"exfat/exfat_wiped_mbr.img", 0},  //
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectImageSectorSize(test::FixturePath(c.image)), c.size) << c.image;
  EXPECT_EQ(DetectImageSectorSize("/nonexistent/disk.img"), 0u);
  EXPECT_EQ(DetectImageSectorSize(test::FixturePath("fat")), 0u) << "a folder is no image";
}

}  // namespace
}  // namespace korvex
