// SPDX-License-Identifier: GPL-3.0-or-later
// The sector size of a disk image, told from what is written on it: a boot sector's own bytes-per-
// sector field, a GPT header at byte 512 or at byte 4096, or an MBR whose partitions hold a boot sector
// (or fit the image) only when counted in 4096-byte sectors. 0 when nothing tells, and the user is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace korvex {

// Reads `out.size()` bytes at `offset`; false when they cannot all be read.
using ImageReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// 512 or 4096 from the image's content, or 0 when it cannot tell. `size` is the image's length.
std::uint32_t DetectSectorSize(const ImageReader& read, std::uint64_t size);
// The same for the image file at `path`; 0 when it cannot be read.
std::uint32_t DetectImageSectorSize(const std::string& path);

}  // namespace korvex
