// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/partition_listing.h"

#include <optional>

#include "app/volume_probe.h"
#include "storage/volume.h"

namespace korvex {

// The ext types are named here; every other type takes the drive list's short name.
std::string PartitionTypeName(std::uint32_t type) {
  switch (type) {
    case kFsRaw:
      return "RAW";
    case kFsExt2:
      return "ext2";
    case kFsExt3:
      return "ext3";
    case kFsExt4:
      return "ext4";
    default:
      return FileSystemShortName(static_cast<std::int32_t>(type));
  }
}

// Quotes when any character is outside the plain set, and also for an empty text, so '' still
// counts as a word. Each single quote closes the quoting, is escaped and reopens: it's becomes
// 'it'\''s', and "my disk.img" becomes 'my disk.img'.
std::string ShellWord(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./+,:@%=").find(c) != std::string_view::npos;
  };
  bool quote = text.empty();
  for (const char c : text)
    quote = quote || !plain(c);
  if (!quote)
    return std::string(text);
  std::string word = "'";
  for (const char c : text)
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

PartitionListing DescribePartition(IDevice& drive, const CSearchedPartitionInfo& partition,
                                   std::string_view source) {
  PartitionListing listing;
  listing.type = PartitionTypeName(partition.type);
  listing.clusterSectors = partition.sectorsPerCluster;
  // Start sector times the drive's sector size, e.g. 2048 × 512 = 1048576.
  listing.offsetBytes = partition.partitionStart * drive.GetBytesPerSector();
  // The RAW entry keeps only its type, cluster size and offset: no label, filesAnalysed stays true
  // and there is no mount command.
  if (partition.type == kFsRaw)
    return listing;
  // An exFAT cluster may hold more sectors than the candidate's byte can.
  if (partition.GetKind() == CSearchedPartitionInfo::kKindExFat)
    listing.clusterSectors = static_cast<const CExFatSearchedPartitionInfo&>(partition).clusterSectors;
  std::string options = "ro,offset=" + std::to_string(listing.offsetBytes);
  if (partition.GetKind() == CSearchedPartitionInfo::kKindExt) {
    const auto& ext = static_cast<const CExtSearchedPartitionInfo&>(partition);
    listing.label = ext.label;
    // Without its primary superblock the kernel reads a backup when told where (in 1 KiB units).
    if ((ext.flags & ext_evidence::kPrimary) == 0)
      options += ",sb=" + std::to_string(ext.superblockOffset / 1024);
  } else if (const std::optional<VolumeSummary> v = ProbeVolume(drive, partition.partitionStart)) {
    // The probed label is kept only when the probe sees the same type as the partition; otherwise
    // it is left empty.
    listing.label = v->type == static_cast<std::int32_t>(partition.type) ? v->label : "";
  }
  listing.filesAnalysed = IsAnalysedFileSystem(static_cast<std::int32_t>(partition.type));
  // A mount command is offered only for file systems whose files are not analysed.
  if (!listing.filesAnalysed)
    listing.mountCommand = "mount -o " + options + " " + ShellWord(source) + " /mnt";
  return listing;
}

}  // namespace korvex
