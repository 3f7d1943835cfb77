// SPDX-License-Identifier: GPL-3.0-or-later
// Signature scripts: small text files (".fhs") that teach the RAW search a file type. CScriptProcess
// reads one script file safely; CCustomHeader is one parsed script (its type name, the byte patterns
// that a file's first sector must hold, and how long such a file is). The language and every message
// are described in docs/signature-scripts.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Why a script was ignored, shown to the user as one line:
// "path:line: what (found '…', expected …); script ignored".
struct ScriptProblem {
  std::string path;
  unsigned line = 1;  // counted from 1
  std::string what;
  std::string found;  // the offending text as read; control bytes are shown as \xNN
  std::string expected;

  std::string Text() const;
};

// One pattern: `length` bytes that must stand at `offset` of the sector.
struct ScriptSignature {
  std::uint32_t offset = 0;  // 0 .. 0x1F0
  std::uint32_t length = 0;  // 1 .. 16
  std::array<std::uint8_t, 16> bytes{};
};

// How long a find of the script's type is.
struct ScriptSizeRule {
  enum class Kind : std::uint8_t { kNone, kFixed, kField };
  Kind kind = Kind::kNone;
  std::uint64_t fixed = 0;   // kFixed: the size in bytes
  std::uint32_t offset = 0;  // kField: where the field stands in the first sector
  std::uint32_t width = 0;   // kField: 2 or 4 bytes
  bool bigEndian = false;    // kField
  std::uint64_t add = 0;     // kField: added to the field's value
};

// An end marker searched from the file's start; the file ends after it.
struct ScriptEndMarker {
  std::uint32_t length = 0;  // 0: none
  std::array<std::uint8_t, 16> bytes{};
  std::uint64_t limit = 0;  // bytes searched from the start
};

class CScriptProcess {
 public:
  static constexpr std::size_t kMaxScriptBytes = 1024;

  // Reads the whole script at `path`: only a regular file is opened (a FIFO never blocks), and one
  // longer than kMaxScriptBytes is refused. False with `problem` set when it cannot be read.
  static bool ReadScript(const std::string& path, std::string& text, ScriptProblem& problem);
};

class CCustomHeader {
 public:
  static constexpr std::uint32_t kMaxOffset = 0x1F0;
  static constexpr std::uint32_t kMaxPattern = 16;
  static constexpr std::size_t kMaxName = 16;
  // The farthest a script's size rule may reach, and the bound of the sizes it does not state.
  static constexpr std::uint64_t kMaxSize = 50'000'000;
  static constexpr std::uint64_t kDefaultBound = 10 * 1024 * 1024;

  // Reads and parses the script file at `path`.
  bool Parse(const std::string& path, ScriptProblem& problem);
  // Parses script text; `path` names it in the problem. LF or CRLF line ends, a UTF-8 byte order mark
  // at the start and a final line end are accepted.
  bool ParseText(std::string_view text, const std::string& path, ScriptProblem& problem);

  // True when every signature's bytes stand at its offset of `sector` (512 bytes).
  bool Match(const std::uint8_t* sector) const;
  // The size that the script's size rule reads from the first sector: 0 when it has no rule in the
  // header or the size it reads is 0 or beyond kMaxSize.
  std::uint64_t HeaderSize(const std::uint8_t* sector) const;

  std::string name;  // upper case, 1..16 of A-Z, 0-9, "_" and "-"
  unsigned nameLine = 0;
  std::string path;
  std::vector<ScriptSignature> signatures;
  ScriptSizeRule size;
  ScriptEndMarker end;
  std::uint32_t typeId = 0;  // the catalogue id, given when the script is loaded
};

}  // namespace korvex
