// SPDX-License-Identifier: GPL-3.0-or-later
// Content checks of whole files: whether the bytes of a JPEG, PNG, GIF or ZIP-based file (zip archives,
// Office Open XML, OpenDocument) decode over their whole extent; whether the box tree of an ISO media
// file (MP4, MOV, 3GP, HEIF) closes exactly with every sample inside its media data, the directories
// of a TIFF or camera raw place every strip inside the file, and the cross-reference tables of a PDF
// point at its objects. The scan's workers and the writer run them on bytes they have read already;
// each check reads its input once.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/byte_reader.h"
#include "model/file_condition.h"

namespace korvex {

// True when a check exists for files with `extension` (upper case, no dot).
bool HasContentCheck(std::string_view extension);

// Checks `data`, the whole file, as the format `extension` names: intact when it decodes to its end,
// damaged with the reason when it does not, unchecked (with the reason when there is one) when the
// format has no check or uses a part the check cannot judge.
ConditionReport CheckFileContent(std::string_view extension, ByteSpan data);

// The CRC-32 of PNG chunks and ZIP members (zlib's), over spans of any length.
std::uint32_t Crc32(ByteSpan bytes);

}  // namespace korvex
