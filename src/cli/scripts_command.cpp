// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli scripts [--scripts DIR] [--json]`: the signature scripts a scan would use, with their
// type names, type ids, patterns and size rules; the ignored ones with their reasons.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "carving/custom_file_analyser.h"
#include "cli/commands.h"
#include "cli/scripts_option.h"
#include "common/text.h"

namespace korvex::cli {

namespace {

// Filled by CLI11 when `scripts` is parsed. AddScriptsCommand holds it in a shared_ptr that the
// run callback captures, so the parsed values are still there when RunScripts is called later.
struct ScriptsOptions {
  std::string folder;
  bool json = false;
};

// A pattern as a script would write it: a quoted text when every byte is printable, else bytes.
std::string PatternText(const std::uint8_t* bytes, std::uint32_t length) {
  // A pattern is printable only if every byte lies in 0x20..0x7E. A zero-length pattern counts as
  // printable and comes out as a pair of quotes. For example, 'P','K',0x03,0x04 fails on 0x03, so
  // it prints as 0x50,0x4B,0x03,0x04.
  bool printable = true;
  for (std::uint32_t i = 0; i < length; ++i)
    printable = printable && bytes[i] >= 0x20 && bytes[i] < 0x7F;
  std::string text;
  if (printable)
    return "\"" + std::string(reinterpret_cast<const char*>(bytes), length) + "\"";
  for (std::uint32_t i = 0; i < length; ++i) {
    // The longest item is ",0xAB", which is five characters plus the terminator, so 8 bytes always
    // fit.
    char item[8];
    std::snprintf(item, sizeof item, "%s0x%02X", i ? "," : "", bytes[i]);
    text += item;
  }
  return text;
}

// Uppercase hex with a 0x prefix, for example 4096 gives "0x1000". The 24-byte buffer holds the
// prefix, 16 digits and the terminator of any 64-bit value.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A fixed size prints as a byte count. A size field prints its byte order, its width in bits, its
// offset and its addend: little-endian, 4 bytes wide at offset 8 with add 0 gives "LE32 at 0x8 +
// 0x0". kNone falls out of the switch to the end rule. With an end marker the bound is that
// marker's limit; without one it is kDefaultBound.
std::string SizeRuleText(const CCustomHeader& header) {
  switch (header.size.kind) {
    case ScriptSizeRule::Kind::kFixed:
      return Hex(header.size.fixed) + " bytes";
    case ScriptSizeRule::Kind::kField:
      return std::string(header.size.bigEndian ? "BE" : "LE") + std::to_string(header.size.width * 8) +
             " at " + Hex(header.size.offset) + " + " + Hex(header.size.add);
    case ScriptSizeRule::Kind::kNone:
      break;
  }
  const std::string bound = Hex(header.end.length ? header.end.limit : CCustomHeader::kDefaultBound);
  if (header.end.length)
    return "to the end marker " + PatternText(header.end.bytes.data(), header.end.length) + " within " +
           bound;
  return "to the next claimed sector within " + bound;
}

// PrepareScripts must run first. It sets the folder that ScriptFolder returns, and it prints the
// ignored scripts. A second manager then loads the same folder only to list the headers it
// accepted.
int RunScripts(const ScriptsOptions& options) {
  const auto ignored = PrepareScripts(options.folder);
  if (!ignored)
    return 1;
  const std::string folder = ScriptFolder();
  CCustomHeaderManage scripts;
  scripts.Load(folder);

  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& header : scripts.Headers()) {
      nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
      for (const ScriptSignature& s : header->signatures)
        signatures.push_back({{"offset", s.offset}, {"value", PatternText(s.bytes.data(), s.length)}});
      list.push_back({{"path", header->path},
                      {"type", header->name},
                      {"typeId", header->typeId},
                      {"signatures", signatures},
                      {"size", SizeRuleText(*header)}});
    }
    nlohmann::ordered_json out = {{"folder", folder}, {"scripts", list}, {"ignored", *ignored}};
    // The replace handler makes invalid UTF-8 in script paths or names come out as replacement
    // characters instead of making dump throw.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
  }
  // The "No signature scripts" message appears only when nothing was read and nothing was ignored.
  // A folder holding only ignored scripts still gets the heading and the count line.
  if (scripts.Headers().empty() && ignored->empty()) {
    std::cout << "No signature scripts in " << folder << "\n";
    return 0;
  }
  std::cout << "Signature scripts in " << folder << "\n";
  for (const auto& header : scripts.Headers()) {
    // The file name is the part after the last '/'. Without a slash, find_last_of gives npos, and
    // npos + 1 wraps to 0, so the whole path is kept.
    const std::string file = header->path.substr(header->path.find_last_of('/') + 1);
    std::printf("  %-24s %-16s type %u\n", EscapeControls(file).c_str(), EscapeControls(header->name).c_str(),
                header->typeId);
    for (const ScriptSignature& s : header->signatures)
      std::printf("      at %-6s %s\n", Hex(s.offset).c_str(), PatternText(s.bytes.data(), s.length).c_str());
    std::printf("      size   %s\n", SizeRuleText(*header).c_str());
  }
  std::printf("%zu script%s read, %zu ignored%s.\n", scripts.Headers().size(),
              scripts.Headers().size() == 1 ? "" : "s", ignored->size(),
              ignored->empty() ? "" : " (the reasons are on stderr)");
  return 0;
}

}  // namespace

void AddScriptsOption(CLI::App* command, std::string& folder) {
  command->add_option(
      "--scripts", folder,
      "Folder of signature scripts (*.fhs); by default CustomFileScript in the application folder");
}

// This fails only when a folder resolves, it cannot be loaded, and it was named with --scripts. An
// unreadable default folder is not an error, and its problems are still reported. Each problem
// line goes to stderr with its control characters escaped, but it is kept unescaped in the
// returned JSON.
std::optional<nlohmann::ordered_json> PrepareScripts(const std::string& folder) {
  SetScriptFolder(folder);
  CCustomHeaderManage scripts;
  const std::string chosen = ScriptFolder();
  if (!chosen.empty() && !scripts.Load(chosen) && !folder.empty()) {
    std::fprintf(stderr, "korvex-cli: cannot read the scripts folder %s: %s\n", folder.c_str(),
                 scripts.FolderError().c_str());
    return std::nullopt;
  }
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const ScriptProblem& problem : scripts.Problems()) {
    const std::string line = problem.Text();
    std::fprintf(stderr, "%s\n", EscapeControls(line).c_str());
    lines.push_back(line);
  }
  return lines;
}

Command AddScriptsCommand(CLI::App& app) {
  auto options = std::make_shared<ScriptsOptions>();
  CLI::App* scripts = app.add_subcommand("scripts", "List the signature scripts that a scan would use");
  AddScriptsOption(scripts, options->folder);
  scripts->add_flag("--json", options->json, "Print the scripts and the ignored ones as JSON");
  return {scripts, [options] { return RunScripts(*options); }};
}

}  // namespace korvex::cli
