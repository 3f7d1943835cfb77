// SPDX-License-Identifier: GPL-3.0-or-later
// The ext2/3/4 superblock: its fields, the checks that tell a real one from bytes that merely hold its
// magic, and where it places its volume. The primary superblock lies 1024 bytes into the volume; mke2fs
// keeps backups at the starts of later block groups, each telling its group in s_block_group_nr, so any
// one of them places the volume. Only what locates, sizes and names a volume is read: its files are not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_reader.h"
#include "storage/volume.h"

namespace korvex {

// Offsets of the superblock fields read here (all little-endian), with their widths.
namespace ext_superblock {
constexpr std::size_t kSize = 1024;               // the superblock
constexpr std::size_t kOffsetInVolume = 1024;     // where the primary lies
constexpr std::size_t kInodesCount = 0x00;        // u32
constexpr std::size_t kBlocksCountLo = 0x04;      // u32
constexpr std::size_t kReservedBlocksLo = 0x08;   // u32
constexpr std::size_t kFreeBlocksLo = 0x0C;       // u32
constexpr std::size_t kFreeInodes = 0x10;         // u32
constexpr std::size_t kFirstDataBlock = 0x14;     // u32: 1 for 1 KiB blocks (without bigalloc), else 0
constexpr std::size_t kLogBlockSize = 0x18;       // u32: block size = 1024 << it
constexpr std::size_t kLogClusterSize = 0x1C;     // u32: the same as the block size's without bigalloc
constexpr std::size_t kBlocksPerGroup = 0x20;     // u32
constexpr std::size_t kClustersPerGroup = 0x24;   // u32
constexpr std::size_t kInodesPerGroup = 0x28;     // u32
constexpr std::size_t kMagic = 0x38;              // u16: 0xEF53
constexpr std::size_t kRevLevel = 0x4C;           // u32: 0 original, 1 dynamic
constexpr std::size_t kInodeSize = 0x58;          // u16 (revision 1)
constexpr std::size_t kBlockGroupNr = 0x5A;       // u16: the group this copy lies in
constexpr std::size_t kFeatureCompat = 0x5C;      // u32
constexpr std::size_t kFeatureIncompat = 0x60;    // u32
constexpr std::size_t kFeatureRoCompat = 0x64;    // u32
constexpr std::size_t kUuid = 0x68;               // u8[16]
constexpr std::size_t kVolumeName = 0x78;         // char[16], NUL-padded
constexpr std::size_t kDescSize = 0xFE;           // u16: group descriptor size with 64bit
constexpr std::size_t kBlocksCountHi = 0x150;     // u32, with 64bit
constexpr std::size_t kReservedBlocksHi = 0x154;  // u32, with 64bit
constexpr std::size_t kFreeBlocksHi = 0x158;      // u32, with 64bit
constexpr std::size_t kBackupGroups = 0x24C;      // u32[2]: the only backup groups under sparse_super2
constexpr std::size_t kChecksum = 0x3FC;          // u32: CRC-32C of the bytes before it, metadata_csum

constexpr std::uint16_t kMagicValue = 0xEF53;

// The bytes a check needs at least: every field above up to the 64-bit counts. The backup groups of
// sparse_super2 and the checksum are checked when the whole superblock is given.
constexpr std::size_t kMinimumBytes = 0x160;

// Feature flags.
constexpr std::uint32_t kCompatHasJournal = 0x0004;
constexpr std::uint32_t kCompatSparseSuper2 = 0x0200;
constexpr std::uint32_t kIncompatFileType = 0x0002;
constexpr std::uint32_t kIncompatRecover = 0x0004;
constexpr std::uint32_t kIncompatJournalDev = 0x0008;  // an external journal, not a file system
constexpr std::uint32_t kIncompatMetaBg = 0x0010;
constexpr std::uint32_t kIncompat64Bit = 0x0080;
constexpr std::uint32_t kIncompatKnown = 0x3FFFF;  // up to casefold; anything above is not ext
constexpr std::uint32_t kRoCompatSparseSuper = 0x0001;
constexpr std::uint32_t kRoCompatLargeFile = 0x0002;
constexpr std::uint32_t kRoCompatBtreeDir = 0x0004;
constexpr std::uint32_t kRoCompatBigalloc = 0x0200;
constexpr std::uint32_t kRoCompatMetadataCsum = 0x0400;
}  // namespace ext_superblock

// What a superblock that passes the checks says.
struct ExtSuperblock {
  FileSystemCode type = kFsUnknown;  // kFsExt2, kFsExt3 or kFsExt4, by its feature flags
  std::uint32_t blockSize = 0;
  std::uint64_t blocksCount = 0;
  std::uint32_t firstDataBlock = 0;
  std::uint32_t blocksPerGroup = 0;
  std::uint32_t groupCount = 0;
  std::uint32_t group = 0;  // the group this copy lies in (0: the primary)
  std::array<std::uint8_t, 16> uuid{};
  std::string label;         // s_volume_name up to its first NUL, as stored
  bool checksummed = false;  // metadata_csum, and its checksum was checked and matched

  // Bytes of the volume: blocks count × block size.
  std::uint64_t VolumeBytes() const { return blocksCount * blockSize; }
  // How far into the volume this copy lies: 1024 for the primary, else the start of its group.
  std::uint64_t OffsetInVolume() const;
};

// The superblock in `bytes` (its first byte the superblock's), or nothing when it fails a check: magic
// 0xEF53, block size 1 KiB to 64 KiB, first data block matching it, blocks and inodes per group that
// fit one bitmap block, an inode count of exactly inodes per group × groups, free and reserved counts
// within the totals, a group number within the volume and (for a backup) of a group that keeps one,
// known incompatible features, no external journal; with all 1024 bytes, the metadata checksum when
// the volume has one.
std::optional<ExtSuperblock> ParseExtSuperblock(ByteSpan bytes);

// Whether block group `group` keeps a superblock backup under the volume's features: every group
// without sparse_super, groups 0, 1 and the powers of 3, 5 and 7 with it.
bool ExtGroupHasSuperblock(std::uint32_t group, bool sparseSuper);

// CRC-32C (Castagnoli) over `bytes` from `crc`, without the final inversion, as ext4 keeps it.
std::uint32_t Crc32cRaw(std::uint32_t crc, ByteSpan bytes);

}  // namespace korvex
