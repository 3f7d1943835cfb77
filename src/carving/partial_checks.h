// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of the start of a file: whether the first bytes of a JPEG or PNG already hold an error that
// the format's decoder meets before the bytes run out. They let a search that puts a fragmented file
// together piece by piece drop a wrong piece as soon as it is added, long before the file's end.
#pragma once

#include <string_view>

#include "common/byte_reader.h"

namespace korvex {

// True when the start of files with `extension` (upper case, no dot) can be judged.
bool HasPartialCheck(std::string_view extension);

// False when `data`, the first bytes of a longer file of `extension`, already holds an error; true when
// they decode as far as they go (or the format has no partial check).
bool PartialLooksRight(std::string_view extension, ByteSpan data);

}  // namespace korvex
