// SPDX-License-Identifier: GPL-3.0-or-later
// The signature-script reader over arbitrary text: every input either parses or gets one problem, and
// a parsed script matches and sizes a sector made of the same bytes without reading outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "carving/custom_header_manage.h"
#include "carving/custom_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CCustomHeader header;
  ScriptProblem problem;
  if (!header.ParseText(text, "fuzz.fhs", problem)) {
    if (problem.Text().empty() || problem.what.empty())
      __builtin_trap();
    return 0;
  }
  if (header.name.empty() || header.name.size() > CCustomHeader::kMaxName || header.signatures.empty())
    __builtin_trap();
  std::vector<std::uint8_t> sector(512, 0);
  std::memcpy(sector.data(), data, std::min<std::size_t>(size, sector.size()));
  for (const ScriptSignature& s : header.signatures) {
    if (s.offset + s.length > 512 || s.length == 0 || s.length > CCustomHeader::kMaxPattern)
      __builtin_trap();
  }
  (void)header.HeaderSize(sector.data());
  CCustomHeaderManage scripts;
  std::vector<CCustomHeader> headers{header};
  scripts.Adopt(std::move(headers));
  // Place the first pattern so that the script matches, and the index must find it.
  for (const ScriptSignature& s : header.signatures)
    std::memcpy(sector.data() + s.offset, s.bytes.data(), s.length);
  if (scripts.Match(sector.data()) != scripts.MatchPlain(sector.data()))
    __builtin_trap();
  return 0;
}
