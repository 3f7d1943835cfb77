// SPDX-License-Identifier: GPL-3.0-or-later
#include "ext/ext_superblock.h"

#include <algorithm>

namespace korvex {

namespace sb = ext_superblock;

namespace {

// True when value is a power of base, with 1 (the zeroth power) included and 0 never. With base 3,
// 9 reduces 9 → 3 → 1 and passes; 6 stops at 2 and fails.
bool IsPowerOf(std::uint32_t value, std::uint32_t base) {
  while (value > 1 && value % base == 0)
    value /= base;
  return value == 1;
}

// Any ro-compat bit beyond the three ext2 knew means ext4. With a journal, incompat bits beyond
// filetype, recover and meta_bg mean ext4, else ext3. Without one, bits beyond filetype and
// meta_bg mean ext4, else ext2.
FileSystemCode TypeByFeatures(std::uint32_t compat, std::uint32_t incompat, std::uint32_t roCompat) {
  // What ext2 and ext3 knew; any other feature makes the volume ext4.
  constexpr std::uint32_t kRoOld = sb::kRoCompatSparseSuper | sb::kRoCompatLargeFile | sb::kRoCompatBtreeDir;
  if ((roCompat & ~kRoOld) != 0)
    return kFsExt4;
  if ((compat & sb::kCompatHasJournal) != 0)
    return (incompat & ~(sb::kIncompatFileType | sb::kIncompatRecover | sb::kIncompatMetaBg)) == 0 ? kFsExt3
                                                                                                   : kFsExt4;
  return (incompat & ~(sb::kIncompatFileType | sb::kIncompatMetaBg)) == 0 ? kFsExt2 : kFsExt4;
}

}  // namespace

// Group 0 holds the primary at its fixed offset; a backup begins its group's first block. With 4
// KiB blocks, first data block 0 and 32768 blocks per group, group 1's copy lies 32768 × 4096 =
// 134217728 bytes in.
std::uint64_t ExtSuperblock::OffsetInVolume() const {
  return group == 0 ? sb::kOffsetInVolume
                    : (firstDataBlock + std::uint64_t{group} * blocksPerGroup) * blockSize;
}

bool ExtGroupHasSuperblock(std::uint32_t group, bool sparseSuper) {
  // Without sparse_super every group has a copy. With it, only groups 0 and 1 and the powers of 3,
  // 5 and 7 do: group 9 does, group 6 does not.
  if (!sparseSuper || group <= 1)
    return true;
  return IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// Bitwise CRC-32C over the reflected Castagnoli polynomial 0x82F63B78, with no final inversion;
// the caller passes the starting value.
std::uint32_t Crc32cRaw(std::uint32_t crc, ByteSpan bytes) {
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only in that case.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

std::optional<ExtSuperblock> ParseExtSuperblock(ByteSpan bytes) {
  // A span that is too short or has a wrong magic is rejected at once; every later check likewise
  // returns nullopt on its first failure.
  if (bytes.size() < sb::kMinimumBytes || Le16(bytes, sb::kMagic) != sb::kMagicValue)
    return std::nullopt;
  const std::uint32_t compat = Le32(bytes, sb::kFeatureCompat);
  const std::uint32_t incompat = Le32(bytes, sb::kFeatureIncompat);
  const std::uint32_t roCompat = Le32(bytes, sb::kFeatureRoCompat);
  // Rejects any incompatible feature outside the known set, and the superblock of an external
  // journal device.
  if ((incompat & ~sb::kIncompatKnown) != 0 || (incompat & sb::kIncompatJournalDev) != 0)
    return std::nullopt;
  const std::uint32_t revision = Le32(bytes, sb::kRevLevel);
  if (revision > 1)
    return std::nullopt;

  const std::uint32_t logBlock = Le32(bytes, sb::kLogBlockSize);
  // logBlock 0 to 6 gives block sizes from 1 KiB to 64 KiB (1024 << 6 = 65536).
  if (logBlock > 6)
    return std::nullopt;
  ExtSuperblock s;
  s.blockSize = 1024u << logBlock;
  const bool bigalloc = (roCompat & sb::kRoCompatBigalloc) != 0;
  // A cluster is a power-of-two number of blocks, one block without bigalloc.
  const std::uint32_t logCluster = Le32(bytes, sb::kLogClusterSize);
  // With bigalloc a cluster is 2^0 to 2^16 blocks: logBlock 2 and logCluster 6 give clusterRatio
  // 16.
  if (bigalloc ? logCluster < logBlock || logCluster > logBlock + 16 : logCluster != logBlock)
    return std::nullopt;
  const std::uint32_t clusterRatio = 1u << (logCluster - logBlock);

  // One bitmap block covers a group's clusters and its inodes.
  const std::uint32_t bitsPerBlock = 8 * s.blockSize;
  s.blocksPerGroup = Le32(bytes, sb::kBlocksPerGroup);
  const std::uint32_t clustersPerGroup = Le32(bytes, sb::kClustersPerGroup);
  // clustersPerGroup is nonzero and the ratio is at least 1, so the product check also makes
  // blocksPerGroup nonzero, which the group count below divides by.
  if (clustersPerGroup == 0 || clustersPerGroup > bitsPerBlock || clustersPerGroup % 8 != 0 ||
      std::uint64_t{clustersPerGroup} * clusterRatio != s.blocksPerGroup)
    return std::nullopt;
  const std::uint32_t inodesPerGroup = Le32(bytes, sb::kInodesPerGroup);
  if (inodesPerGroup == 0 || inodesPerGroup > bitsPerBlock)
    return std::nullopt;
  if (revision == 1) {
    const std::uint16_t inodeSize = Le16(bytes, sb::kInodeSize);
    if (inodeSize < 128 || inodeSize > s.blockSize || (inodeSize & (inodeSize - 1)) != 0)
      return std::nullopt;
  }

  s.firstDataBlock = Le32(bytes, sb::kFirstDataBlock);
  // Only 1 KiB blocks without bigalloc put block 0 before the superblock, so the first data block
  // is 1 there and 0 in every other case.
  if (s.firstDataBlock != (s.blockSize == 1024 && clusterRatio == 1 ? 1u : 0u))
    return std::nullopt;

  const bool wide = (incompat & sb::kIncompat64Bit) != 0;
  auto count64 = [&](std::size_t lo, std::size_t hi) {
    return std::uint64_t{Le32(bytes, lo)} | (wide ? std::uint64_t{Le32(bytes, hi)} << 32 : 0);
  };
  if (wide) {
    const std::uint16_t descSize = Le16(bytes, sb::kDescSize);
    if (descSize < 64 || descSize > s.blockSize || (descSize & (descSize - 1)) != 0)
      return std::nullopt;
  }
  s.blocksCount = count64(sb::kBlocksCountLo, sb::kBlocksCountHi);
  // The volume's bytes must be countable, and it holds more than its first data block.
  if (s.blocksCount <= s.firstDataBlock || s.blocksCount > (~std::uint64_t{0} >> (10 + logBlock)))
    return std::nullopt;
  if (count64(sb::kReservedBlocksLo, sb::kReservedBlocksHi) > s.blocksCount ||
      count64(sb::kFreeBlocksLo, sb::kFreeBlocksHi) > s.blocksCount)
    return std::nullopt;
  // Rounds up: 262144 blocks from block 0 at 32768 per group give 8 groups, so 8192 inodes per
  // group demand an inode count of exactly 65536.
  const std::uint64_t groups = (s.blocksCount - s.firstDataBlock + s.blocksPerGroup - 1) / s.blocksPerGroup;
  // mke2fs gives every group the same number of inodes; the total is exactly that many times the groups.
  const std::uint32_t inodes = Le32(bytes, sb::kInodesCount);
  if (groups > 0xFFFFFFFFu || std::uint64_t{inodesPerGroup} * groups != inodes ||
      Le32(bytes, sb::kFreeInodes) > inodes)
    return std::nullopt;
  s.groupCount = static_cast<std::uint32_t>(groups);

  // The copy's own group number; a group past the volume's last rejects the copy.
  s.group = Le16(bytes, sb::kBlockGroupNr);
  if (s.group >= s.groupCount)
    return std::nullopt;
  if (s.group != 0) {
    // With sparse_super2 only the two groups named in the superblock hold backups; a span too
    // short to hold those two fields skips the check.
    if ((compat & sb::kCompatSparseSuper2) != 0) {
      if (bytes.size() >= sb::kBackupGroups + 8 && s.group != Le32(bytes, sb::kBackupGroups) &&
          s.group != Le32(bytes, sb::kBackupGroups + 4))
        return std::nullopt;
    } else if (!ExtGroupHasSuperblock(s.group, (roCompat & sb::kRoCompatSparseSuper) != 0)) {
      return std::nullopt;
    }
  }

  // The checksum covers the bytes before its own field and is verified only when the whole
  // superblock is present; a match sets checksummed.
  if ((roCompat & sb::kRoCompatMetadataCsum) != 0 && bytes.size() >= sb::kSize) {
    if (Crc32cRaw(0xFFFFFFFFu, bytes.first(sb::kChecksum)) != Le32(bytes, sb::kChecksum))
      return std::nullopt;
    s.checksummed = true;
  }

  s.type = TypeByFeatures(compat, incompat, roCompat);
  std::copy_n(bytes.begin() + sb::kUuid, s.uuid.size(), s.uuid.begin());
  // The label is the 16-byte name field up to its first NUL, kept as raw bytes.
  const ByteSpan name = bytes.subspan(sb::kVolumeName, 16);
  s.label.assign(name.begin(), std::find(name.begin(), name.end(), std::uint8_t{0}));
  return s;
}

}  // namespace korvex
