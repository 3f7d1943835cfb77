// SPDX-License-Identifier: GPL-3.0-or-later
// The moment a photo was taken, from the Exif block at the start of a JPEG: DateTimeOriginal of its
// Exif sub-IFD, as the camera's local time. Parsed over a byte span; every offset is checked.
#pragma once

#include <optional>

#include "common/byte_reader.h"
#include "common/file_time.h"

namespace korvex {

// DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") of the JPEG that `jpeg` starts, read in the local time zone;
// nothing when the bytes hold no APP1 Exif block before the image data, or no valid date in it.
std::optional<FileTime> ExifDateTimeOriginal(ByteSpan jpeg);

}  // namespace korvex
