// SPDX-License-Identifier: GPL-3.0-or-later
// The target of a lost-file scan from the command line, shared by `scan` and `recover`: the image or
// device added to the drive table, listed with its volumes, and the volume, gap or whole drive chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/lost_file_scan.h"

namespace korvex::cli {

struct TargetChoice {
  std::string target;
  std::uint32_t sectorSize = 512;
  std::optional<std::size_t> volume;
  std::optional<std::size_t> gap;
  // The rescue map of an image made from a failing disk (TARGET.map when empty and that exists): the
  // sectors it does not mark as copied read as unreadable.
  std::string map;
};

struct OpenedTarget {
  CDevice* drive = nullptr;
  std::optional<ScanTarget> target;
  // 0 when both are set; else the exit status, with the message already printed on stderr.
  int status = 0;
};

// --sector-size, --volume, --gap and --map; returns --volume for the options that exclude it.
CLI::Option* AddTargetOptions(CLI::App& command, TargetChoice& choice);

OpenedTarget OpenScanTarget(const TargetChoice& choice);

// The help of the --map option of scan and recover.
inline constexpr const char* kMapOptionHelp =
    "The ddrescue map of an image of a failing disk (default: TARGET.map when it exists): the sectors it "
    "does not mark as copied count as unreadable";

}  // namespace korvex::cli
