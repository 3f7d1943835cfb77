// SPDX-License-Identifier: GPL-3.0-or-later
// Names of partition types: GPT type GUIDs and MBR type bytes as the partitioning tools name them,
// so that the volume list can say what a partition was made for even when its contents are unknown.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// The name of a GPT partition type given as 36 upper-case characters ("Linux filesystem"), or
// "Unknown type" for a type not in the table.
std::string GptTypeName(const std::string& typeGuid);

// The name of an MBR partition type byte ("Linux", "Linux swap", "HPFS/NTFS/exFAT"), or
// "Unknown type" for a type not in the table.
std::string MbrTypeName(std::uint8_t type);

}  // namespace korvex
