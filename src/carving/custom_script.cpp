// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/custom_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "common/text.h"

namespace korvex {

namespace {

// The length after which Shown stops copying and appends "...". The check runs before each byte
// and an escaped byte adds four characters, so the text before "..." can reach 51 characters (47
// plus one \xNN).
constexpr std::size_t kMaxFoundShown = 48;

// The text as a user can read it in one line: control and non-ASCII bytes as \xNN, cut to a length.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= kMaxFoundShown) {
      out += "...";
      break;
    }
    // The backslash is escaped too, so a literal "\x" in a script cannot pass for an escaped byte;
    // a tab, for example, shows as \x09.
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// LF is not blank because Run splits lines on it; trimming CR lets scripts with CRLF endings parse
// the same as those with LF.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// A hexadecimal number with the prefix 0x in any case and 1 to 8 digits.
std::optional<std::uint64_t> HexNumber(std::string_view text) {
  // The size limits of 3 to 10 characters allow 1 to 8 digits, so the value never exceeds
  // 0xFFFFFFFF. "0x1F" gives 31, while "0x", "1F" and "0x1G" give nullopt.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Formats range limits for problem texts with upper-case digits, e.g. 508 becomes "0x1FC".
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// One line's KEY=VALUE pairs, keys in upper case; a quoted value keeps its quotes.
struct KeyValue {
  // Points into the script text, which must outlive the Keys map. A quoted value includes both
  // quote characters.
  std::string_view value;
  bool quoted = false;
};
using Keys = std::map<std::string, KeyValue>;

// The parse of one script, line by line; the first problem ends it.
class ScriptParser {
 public:
  // The parser holds references to the caller's header and problem and writes into both, so they
  // must outlive it.
  ScriptParser(CCustomHeader& header, ScriptProblem& problem) : header_(header), problem_(problem) {}

  bool Run(std::string_view text) {
    // A leading UTF-8 byte order mark is skipped so that it does not become part of the first
    // keyword.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
      text.remove_prefix(3);
    unsigned lineNumber = 0;
    while (!text.empty()) {
      // A last line without LF is still parsed. A trailing LF empties the text and ends the loop
      // with no extra empty line.
      const std::size_t lf = text.find('\n');
      const std::string_view line = text.substr(0, lf);
      text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
      // line_ is set before the line is parsed, so any Fail inside reports this line.
      line_ = ++lineNumber;
      if (!Line(Trim(line)))
        return false;
    }
    line_ = lineNumber ? lineNumber : 1;
    if (header_.name.empty())
      return Fail("no FILEINFO line", "none", "a line FILEINFO: EXTNAME=\"NAME\"");
    if (header_.signatures.empty())
      return Fail("no FILESIGN line", "none",
                  "at least one line FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"...\"");
    return true;
  }

 private:
  // Always returns false, so every check can end with return Fail(...). found goes through Shown
  // so the problem prints on one line.
  bool Fail(std::string what, std::string_view found, std::string expected) {
    problem_.line = line_;
    problem_.what = std::move(what);
    problem_.found = Shown(found);
    problem_.expected = std::move(expected);
    return false;
  }

  bool Line(std::string_view line) {
    if (line.empty())
      return true;  // blank lines are allowed
    const std::size_t colon = line.find(':');
    // Keywords match in any letter case, e.g. "filesign:". A line without ':' gives an empty
    // keyword here, and the check below then rejects it.
    const std::string keyword = AsciiUpper(Trim(line.substr(0, colon == std::string_view::npos ? 0 : colon)));
    constexpr const char* kKeywords = "REMARK, FILEINFO, FILESIGN, FILESIZE or FILEEND followed by \":\"";
    if (colon == std::string_view::npos)
      return Fail("line without a keyword", line, kKeywords);
    // Everything after "REMARK:" is ignored, quotes and '=' included.
    if (keyword == "REMARK")
      return true;
    const std::string_view rest = line.substr(colon + 1);
    if (keyword == "FILEINFO")
      return FileInfo(rest);
    if (keyword == "FILESIGN")
      return FileSign(rest);
    if (keyword == "FILESIZE")
      return FileSize(rest);
    if (keyword == "FILEEND")
      return FileEnd(rest);
    // Shows the keyword as written, not upper-cased.
    return Fail("unknown keyword", Trim(line.substr(0, colon)), kKeywords);
  }

  // Splits "KEY=VALUE KEY=VALUE"; a quoted value runs to the last double quote of the line.
  bool Split(std::string_view rest, std::initializer_list<const char*> allowed, Keys& keys) {
    std::string allowedText;
    for (const char* key : allowed)
      allowedText += std::string(allowedText.empty() ? "" : ", ") + key;
    // For example, 'OFFSET=0x0 TYPE=CHAR VALUE="PK"' yields three keys, with VALUE holding "PK"
    // with its quotes.
    std::size_t pos = 0;
    auto skipBlanks = [&] {
      while (pos < rest.size() && IsBlank(rest[pos]))
        ++pos;
    };
    while (true) {
      skipBlanks();
      if (pos >= rest.size())
        return true;
      const std::size_t keyStart = pos;
      // Keys are letters only. "KEY_X=" stops at '_' and then fails the '=' check.
      while (pos < rest.size() &&
             ((rest[pos] >= 'A' && rest[pos] <= 'Z') || (rest[pos] >= 'a' && rest[pos] <= 'z')))
        ++pos;
      const std::string key = AsciiUpper(rest.substr(keyStart, pos - keyStart));
      skipBlanks();
      // Blanks are allowed around '=', so "TYPE = CHAR" splits like "TYPE=CHAR".
      if (key.empty() || pos >= rest.size() || rest[pos] != '=')
        return Fail("not a KEY=VALUE pair", rest.substr(keyStart),
                    "KEY=VALUE with KEY one of " + allowedText);
      ++pos;
      skipBlanks();
      KeyValue kv;
      if (pos < rest.size() && rest[pos] == '"') {
        // rfind takes the last quote of the whole rest, so "a"b" keeps its inner quote. When the
        // only quote is the opening one, last equals pos.
        const std::size_t last = rest.rfind('"');
        if (last == pos)
          return Fail(key + " has an unterminated quoted value", rest.substr(pos), "a closing '\"'");
        kv.value = rest.substr(pos, last - pos + 1);
        kv.quoted = true;
        pos = last + 1;
      } else {
        const std::size_t start = pos;
        while (pos < rest.size() && !IsBlank(rest[pos]))
          ++pos;
        kv.value = rest.substr(start, pos - start);
        if (kv.value.empty())
          return Fail(key + " has no value", rest.substr(keyStart), key + "=VALUE");
        // A trailing comma is rejected here, so Pattern never sees an empty last byte item.
        if (kv.value.back() == ',')
          return Fail(key + " ends with a comma", kv.value, "bytes separated by commas without spaces");
      }
      // The key is checked only after its value has been consumed, so the problem names the key
      // itself.
      bool known = false;
      for (const char* a : allowed)
        known = known || key == a;
      if (!known)
        return Fail("unknown key", key, allowedText);
      // Keys holds the upper-case name, so "type=" and "TYPE=" on one line count as a repeat.
      if (!keys.emplace(key, kv).second)
        return Fail("repeated key", key, "each key once on a line");
    }
  }

  // The problem shows the whole trimmed rest of the line, since a missing key has no text of its
  // own.
  bool Require(const Keys& keys, const char* key, std::string_view rest, const std::string& form) {
    if (keys.count(key))
      return true;
    return Fail(std::string("missing ") + key, Trim(rest), form);
  }

  // A hexadecimal value within [low, high].
  bool Number(const Keys& keys, const std::string& key, std::uint64_t low, std::uint64_t high,
              std::uint64_t& value) {
    const KeyValue& kv = keys.at(key);
    const std::string range = Hex(low) + " to " + Hex(high);
    // A quoted value is never a number, even "0x10".
    const auto number = kv.quoted ? std::nullopt : HexNumber(kv.value);
    if (!number)
      return Fail(key + " is not a hexadecimal number", kv.value,
                  "0x followed by 1 to 8 hexadecimal digits, " + range);
    if (*number < low || *number > high)
      return Fail(key + " is out of range", kv.value, range);
    value = *number;
    return true;
  }

  // A pattern of TYPE CHAR (a quoted text) or BYTE (numbers separated by commas), 1..16 bytes.
  bool Pattern(const Keys& keys, std::array<std::uint8_t, 16>& bytes, std::uint32_t& length) {
    // TYPE and VALUE exist here because both callers Require them first.
    const std::string type = AsciiUpper(keys.at("TYPE").value);
    const KeyValue& kv = keys.at("VALUE");
    if (type == "CHAR") {
      if (!kv.quoted)
        return Fail("VALUE is not a quoted text", kv.value, "\"text\" for TYPE=CHAR");
      // kv.value holds its quotes and has at least two characters, since Split rejects an
      // unterminated quote. "PK" gives inner PK with a length of 2, and the bytes are copied as
      // written, without escapes.
      const std::string_view inner = kv.value.substr(1, kv.value.size() - 2);
      if (inner.empty() || inner.size() > CCustomHeader::kMaxPattern)
        return Fail(inner.empty() ? "VALUE is empty" : "VALUE is too long", kv.value, "1 to 16 characters");
      std::memcpy(bytes.data(), inner.data(), inner.size());
      length = static_cast<std::uint32_t>(inner.size());
      return true;
    }
    if (type != "BYTE")
      return Fail("TYPE is unknown", keys.at("TYPE").value, "CHAR or BYTE");
    if (kv.quoted)
      return Fail("VALUE is not a list of bytes", kv.value, "bytes such as 0x50,0x4B for TYPE=BYTE");
    std::string_view items = kv.value;
    length = 0;
    while (true) {
      const std::size_t comma = items.find(',');
      const std::string_view item = items.substr(0, comma);
      // The length check comes before parsing, so 16 items pass and a 17th fails. "0x50,0x4B"
      // gives the bytes 0x50 0x4B with a length of 2.
      if (length == CCustomHeader::kMaxPattern)
        return Fail("VALUE is too long", kv.value, "1 to 16 bytes");
      const auto number = HexNumber(item);
      // An empty item, as in "0x50,,0x4B", fails HexNumber here.
      if (!number || *number > 0xFF)
        return Fail("VALUE has an item that is not a byte", item, "0x0 to 0xFF");
      bytes[length++] = static_cast<std::uint8_t>(*number);
      if (comma == std::string_view::npos)
        return true;
      items.remove_prefix(comma + 1);
    }
  }

  bool FileInfo(std::string_view rest) {
    Keys keys;
    if (!Split(rest, {"EXTNAME"}, keys) || !Require(keys, "EXTNAME", rest, "EXTNAME=\"NAME\""))
      return false;
    // This check follows Split and Require, so a malformed second FILEINFO line reports its syntax
    // problem first.
    if (!header_.name.empty())
      return Fail("second FILEINFO line", Trim(rest), "one FILEINFO line");
    const KeyValue& kv = keys.at("EXTNAME");
    if (!kv.quoted)
      return Fail("EXTNAME is not a quoted text", kv.value, "\"NAME\"");
    const std::string_view name = kv.value.substr(1, kv.value.size() - 2);
    if (name.empty() || name.size() > CCustomHeader::kMaxName)
      return Fail(name.empty() ? "EXTNAME is empty" : "EXTNAME is too long", kv.value, "1 to 16 characters");
    for (char c : name) {
      const bool allowed =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!allowed)
        return Fail("EXTNAME has a character that a type name cannot hold", kv.value,
                    "only A-Z, 0-9, \"_\" and \"-\"");
    }
    // The name is stored in upper case, so "jpg" and "JPG" in two scripts claim the same type name
    // when loaded.
    header_.name = AsciiUpper(name);
    header_.nameLine = line_;
    return true;
  }

  bool FileSign(std::string_view rest) {
    constexpr const char* kForm = "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"...\"";
    Keys keys;
    if (!Split(rest, {"OFFSET", "TYPE", "VALUE"}, keys) || !Require(keys, "OFFSET", rest, kForm) ||
        !Require(keys, "TYPE", rest, kForm) || !Require(keys, "VALUE", rest, kForm))
      return false;
    ScriptSignature signature;
    std::uint64_t offset = 0;
    if (!Number(keys, "OFFSET", 0, CCustomHeader::kMaxOffset, offset) ||
        !Pattern(keys, signature.bytes, signature.length))
      return false;
    signature.offset = static_cast<std::uint32_t>(offset);
    // Each FILESIGN line adds one more signature, and Match needs all of them to match.
    header_.signatures.push_back(signature);
    return true;
  }

  bool FileSize(std::string_view rest) {
    Keys keys;
    if (!Split(rest, {"VALUE", "OFFSET", "TYPE", "ADD"}, keys))
      return false;
    // kind stays kNone until a FILESIZE line sets it, so any other kind means such a line was
    // already read.
    if (header_.size.kind != ScriptSizeRule::Kind::kNone)
      return Fail("second FILESIZE line", Trim(rest), "one FILESIZE line");
    ScriptSizeRule& rule = header_.size;
    if (keys.count("VALUE")) {
      // VALUE must stand alone: "VALUE=0x400" gives a fixed size of 1024, and adding any other key
      // fails.
      if (keys.size() != 1)
        return Fail("FILESIZE mixes a fixed size with a field", Trim(rest),
                    "VALUE=0x... alone, or OFFSET, TYPE and ADD");
      rule.kind = ScriptSizeRule::Kind::kFixed;
      return Number(keys, "VALUE", 1, CCustomHeader::kMaxSize, rule.fixed);
    }
    constexpr const char* kForm = "FILESIZE: VALUE=0x... or FILESIZE: OFFSET=0x... TYPE=LE32 ADD=0x...";
    if (!Require(keys, "OFFSET", rest, kForm) || !Require(keys, "TYPE", rest, kForm))
      return false;
    const std::string type = AsciiUpper(keys.at("TYPE").value);
    if (type != "LE16" && type != "BE16" && type != "LE32" && type != "BE32")
      return Fail("TYPE is unknown", keys.at("TYPE").value, "LE16, BE16, LE32 or BE32");
    // LE16 and BE16 give width 2, LE32 and BE32 give width 4, and the first letter picks the byte
    // order.
    rule.width = type.substr(2) == "16" ? 2 : 4;
    rule.bigEndian = type[0] == 'B';
    std::uint64_t offset = 0;
    // The field must lie inside the 512-byte sector: a 4-byte field may start at 0x1FC at most,
    // and a 2-byte field at 0x1FE.
    if (!Number(keys, "OFFSET", 0, 512 - rule.width, offset))
      return false;
    rule.offset = static_cast<std::uint32_t>(offset);
    // ADD is optional and may be any 32-bit value; HeaderSize adds it to the field.
    if (keys.count("ADD") && !Number(keys, "ADD", 0, 0xFFFFFFFF, rule.add))
      return false;
    rule.kind = ScriptSizeRule::Kind::kField;
    return true;
  }

  bool FileEnd(std::string_view rest) {
    constexpr const char* kForm = "FILEEND: TYPE=CHAR VALUE=\"...\" LIMIT=0x...";
    Keys keys;
    if (!Split(rest, {"TYPE", "VALUE", "LIMIT"}, keys) || !Require(keys, "TYPE", rest, kForm) ||
        !Require(keys, "VALUE", rest, kForm))
      return false;
    // A kept marker has a length of 1 to 16, so a nonzero length means an earlier FILEEND line was
    // read.
    if (header_.end.length)
      return Fail("second FILEEND line", Trim(rest), "one FILEEND line");
    ScriptEndMarker marker;
    if (!Pattern(keys, marker.bytes, marker.length))
      return false;
    // Without LIMIT, the marker is searched for within the same default bound that a find without
    // rules uses.
    marker.limit = CCustomHeader::kDefaultBound;
    if (keys.count("LIMIT") && !Number(keys, "LIMIT", 1, CCustomHeader::kMaxSize, marker.limit))
      return false;
    header_.end = marker;
    return true;
  }

  CCustomHeader& header_;
  ScriptProblem& problem_;
  unsigned line_ = 1;
};

}  // namespace

// For example: "a.fhs:3: unknown key (found 'X', expected OFFSET, TYPE, VALUE); script ignored".
std::string ScriptProblem::Text() const {
  return path + ":" + std::to_string(line) + ": " + what + " (found '" + found + "', expected " + expected +
         "); script ignored";
}

bool CScriptProcess::ReadScript(const std::string& path, std::string& text, ScriptProblem& problem) {
  problem = {path, 1, "", "", ""};
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked on the open file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem.what = "script cannot be opened";
    problem.found = std::strerror(errno);
    problem.expected = "a readable file";
    return false;
  }
  struct stat st {};
  bool ok = false;
  // Only regular files are read; a FIFO, folder or device opened without blocking is rejected here
  // before any read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem.what = "not a regular file";
    problem.found = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISDIR(st.st_mode) ? "a folder" : "a special file";
    problem.expected = "a regular file";
  } else {
    // One byte more than allowed tells a file that is too long, whatever its size said.
    char buffer[kMaxScriptBytes + 1];
    std::size_t got = 0;
    // Reads until the buffer of kMaxScriptBytes + 1 bytes is full or read returns 0 or an error;
    // EINTR retries the read.
    while (got < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    if (got > kMaxScriptBytes) {
      problem.what = "script is too long";
      // Reading stops one byte past the limit, so the file's stated size is shown when it is
      // larger.
      problem.found =
          std::to_string(std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), got)) + " bytes";
      problem.expected = "at most 1024 bytes";
    } else {
      text.assign(buffer, got);
      ok = true;
    }
  }
  ::close(fd);
  return ok;
}

bool CCustomHeader::Parse(const std::string& scriptPath, ScriptProblem& problem) {
  std::string text;
  if (!CScriptProcess::ReadScript(scriptPath, text, problem))
    return false;
  return ParseText(text, scriptPath, problem);
}

bool CCustomHeader::ParseText(std::string_view text, const std::string& scriptPath, ScriptProblem& problem) {
  *this = CCustomHeader();
  path = scriptPath;
  problem = {scriptPath, 1, "", "", ""};
  // ReadScript limits its reads, but text passed in directly is checked here against the same
  // limit.
  if (text.size() > CScriptProcess::kMaxScriptBytes) {
    problem.what = "script is too long";
    problem.found = std::to_string(text.size()) + " bytes";
    problem.expected = "at most 1024 bytes";
    return false;
  }
  ScriptParser parser(*this, problem);
  return parser.Run(text);
}

bool CCustomHeader::Match(const std::uint8_t* sector) const {
  // A header without signatures is refused here, which matters for headers given through Adopt,
  // since Run rejects a script without a FILESIGN line.
  if (signatures.empty())
    return false;
  for (const ScriptSignature& s : signatures) {
    // Every signature is compared at its own offset in the sector; one mismatch rejects the
    // script.
    if (std::memcmp(sector + s.offset, s.bytes.data(), s.length) != 0)
      return false;
  }
  return true;
}

std::uint64_t CCustomHeader::HeaderSize(const std::uint8_t* sector) const {
  if (size.kind == ScriptSizeRule::Kind::kFixed)
    return size.fixed;
  if (size.kind != ScriptSizeRule::Kind::kField)
    return 0;
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < size.width; ++i) {
    // For LE16 at offset 4 with bytes 34 12: i=0 reads sector[5] = 0x12 and i=1 reads sector[4] =
    // 0x34, giving 0x1234. Big-endian reads the bytes in order.
    const std::uint32_t at = size.bigEndian ? size.offset + i : size.offset + size.width - 1 - i;
    value = value << 8 | sector[at];
  }
  value += size.add;
  // The sum is computed in 64 bits, so ADD cannot wrap it. A result over kMaxSize gives 0, which
  // Accepts treats as no match.
  return value > kMaxSize ? 0 : value;
}

}  // namespace korvex
