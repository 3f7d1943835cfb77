// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a path can be read as a drive (a disk image or a block device) by scan, recover and info, and
// in words why not: only a regular file or a block device with at least one sector of a size the scan
// handles is read, and nothing else is opened for reading (a FIFO would block for ever).
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// Why `path` cannot be a source read with `imageSectorSize`-byte sectors (when it is an image file);
// empty when it can.
std::string SourceRefusal(const std::string& path, std::uint32_t imageSectorSize);

}  // namespace korvex
