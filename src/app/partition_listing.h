// SPDX-License-Identifier: GPL-3.0-or-later
// How the lists of lost partitions show one partition, for both front ends: its type name, label and
// cluster size, and, for a file system whose files are not analysed (ext2/3/4), that this is so and the
// command that mounts it read-only from the drive or image it was found on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/partition_info.h"
#include "storage/device.h"

namespace korvex {

struct PartitionListing {
  std::string type;  // "FAT32", "NTFS", "exFAT", "ext4", "RAW", …
  std::string label;
  std::uint32_t clusterSectors = 0;  // cluster (ext: block) size in sectors; 0 when below one sector
  bool filesAnalysed = true;         // false for a volume listed by its place and size alone
  std::uint64_t offsetBytes = 0;     // where the volume starts on the drive, in bytes
  std::string mountCommand;          // empty when the files are analysed
};

// The type name of a lost partition: "RAW" for the whole-drive entry, "ext2", "ext3" or "ext4" for an
// ext volume, else the short name of the drive list ("FAT32", "NTFS", "exFAT").
std::string PartitionTypeName(std::uint32_t type);

// The listing of `partition`, found on `drive`, which the user named `source` (an image's path or a
// device node): the label read from the volume's boot sector (ext: the superblock's), and for an ext
// volume "mount -o ro,offset=<bytes> <source> /mnt" (with ",sb=<backup superblock in KiB>" after the
// offset when its primary superblock is gone), with `source` quoted for a shell when it needs it.
PartitionListing DescribePartition(IDevice& drive, const CSearchedPartitionInfo& partition,
                                   std::string_view source);

// `text` as one word for a POSIX shell: unchanged when it holds only characters no shell treats
// specially, else in single quotes.
std::string ShellWord(std::string_view text);

}  // namespace korvex
