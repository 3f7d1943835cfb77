// SPDX-License-Identifier: GPL-3.0-or-later
// Signature scripts: the reader's messages for broken scripts, line ends, loading a folder, and the
// RAW search finding a format that only a script knows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "carving/analyser_registry.h"
#include "carving/custom_file_analyser.h"
#include "carving/raw_search_controller.h"
#include "carving/raw_tree_builder.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "scan/scan_options.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder for scripts, removed at the end.
class ScriptFolderFixture {
 public:
  // mkdtemp replaces the six X characters in place with a unique suffix and creates the folder, so
  // the pattern has to be a writable array and not a string literal.
  ScriptFolderFixture() {
    char pattern[] = "/tmp/korvex-scripts-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  // Removes the folder with everything in it, including the FIFO and the subfolder that the folder
  // test makes.
  ~ScriptFolderFixture() { fs::remove_all(folder_); }
  // Writes text under name in the folder and returns the full path. The stream is a temporary, so
  // it is closed and flushed before the path is returned. Binary mode keeps CR LF pairs and stray
  // bytes exactly as given.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The folder path has no trailing slash, so callers add "/" before a name.
  const std::string& Path() const { return folder_; }

 private:
  std::string folder_;
};

// Parses text as if it were read from a file named s.fhs. Returns the reader's message, or an
// empty string when the script is accepted; the case table below uses that empty string for the
// one script that must parse.
std::string Problem(const std::string& text) {
  CCustomHeader header;
  ScriptProblem problem;
  if (header.ParseText(text, "s.fhs", problem))
    return "";
  return problem.Text();
}

// Each broken script must give exactly one message naming the file, the line, the key or keyword,
// what was found and what was expected. The map is keyed by script text, so every case must differ
// in text, or it would replace an earlier case without notice.
TEST(SignatureScript, BrokenScriptsGetOneExactMessage) {
  const std::string info = "FILEINFO: EXTNAME=\"ABC\"\n";
  const std::string sign = "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ABCD\"\n";
  const std::map<std::string, std::string> cases = {
      {info + "FILESIGN: OFFSET=12 TYPE=CHAR VALUE=\"AB\"\n",
       "s.fhs:2: OFFSET is not a hexadecimal number (found '12', expected 0x followed by 1 to 8 hexadecimal "
       "digits, 0x0 to 0x1F0); script ignored"},
      {info + "FILESIGN: OFFSET=0x1F1 TYPE=CHAR VALUE=\"AB\"\n",
       "s.fhs:2: OFFSET is out of range (found '0x1F1', expected 0x0 to 0x1F0); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ABCDEFGHIJKLMNOPQ\"\n",
       "s.fhs:2: VALUE is too long (found '\"ABCDEFGHIJKLMNOPQ\"', expected 1 to 16 characters); script "
       "ignored"},
      {info +
           "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xA,0xB,0xC,0xD,0xE,0xF,"
           "0x10,0x11\n",
       "s.fhs:2: VALUE is too long (found '0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xA,0xB,0xC,...', expected 1 "
       "to "
       "16 bytes); script ignored"},
      {sign,
       "s.fhs:1: no FILEINFO line (found 'none', expected a line FILEINFO: EXTNAME=\"NAME\"); script "
       "ignored"},
      {info + "REMARK: nothing to match\n",
       "s.fhs:2: no FILESIGN line (found 'none', expected at least one line FILESIGN: OFFSET=0x0 TYPE=CHAR "
       "VALUE=\"...\"); script ignored"},
      {"",
       "s.fhs:1: no FILEINFO line (found 'none', expected a line FILEINFO: EXTNAME=\"NAME\"); script "
       "ignored"},
      // S2: a lone quote.
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"\n",
       "s.fhs:2: VALUE has an unterminated quoted value (found '\"', expected a closing '\"'); script "
       "ignored"},
      {"FILEINFO: EXTNAME=\"\n" + sign,
       "s.fhs:1: EXTNAME has an unterminated quoted value (found '\"', expected a closing '\"'); script "
       "ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"\"\n",
       "s.fhs:2: VALUE is empty (found '\"\"', expected 1 to 16 characters); script ignored"},
      // S3 and S4: type names are required, kept whole and limited to what a folder name can hold.
      {"FILEINFO: EXTNAME=\"ABCDEFGHIJKLMNOPQ\"\n" + sign,
       "s.fhs:1: EXTNAME is too long (found '\"ABCDEFGHIJKLMNOPQ\"', expected 1 to 16 characters); script "
       "ignored"},
      {"FILEINFO: EXTNAME=\"../x\"\n" + sign,
       "s.fhs:1: EXTNAME has a character that a type name cannot hold (found '\"../x\"', expected only A-Z, "
       "0-9, "
       "\"_\" and \"-\"); script ignored"},
      {"FILEINFO: EXTNAME=abc\n" + sign,
       "s.fhs:1: EXTNAME is not a quoted text (found 'abc', expected \"NAME\"); script ignored"},
      {info + info + sign,
       "s.fhs:2: second FILEINFO line (found 'EXTNAME=\"ABC\"', expected one FILEINFO line); script ignored"},
      // A value written with spaces after the commas.
      {info + "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x50, 0x4B\n",
       "s.fhs:2: VALUE ends with a comma (found '0x50,', expected bytes separated by commas without spaces); "
       "script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x50,0x100\n",
       "s.fhs:2: VALUE has an item that is not a byte (found '0x100', expected 0x0 to 0xFF); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=WORD VALUE=0x50\n",
       "s.fhs:2: TYPE is unknown (found 'WORD', expected CHAR or BYTE); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 VALUE=\"AB\"\n",
       "s.fhs:2: missing TYPE (found 'OFFSET=0x0 VALUE=\"AB\"', expected FILESIGN: OFFSET=0x0 TYPE=CHAR "
       "VALUE=\"...\"); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 OFFSET=0x1 TYPE=CHAR VALUE=\"AB\"\n",
       "s.fhs:2: repeated key (found 'OFFSET', expected each key once on a line); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"AB\" 0x12\n",
       "s.fhs:2: not a KEY=VALUE pair (found '0x12', expected KEY=VALUE with KEY one of OFFSET, TYPE, "
       "VALUE); "
       "script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR SIZE=0x1\n",
       "s.fhs:2: unknown key (found 'SIZE', expected OFFSET, TYPE, VALUE); script ignored"},
      {info + "SIGNATURE: OFFSET=0x0\n",
       "s.fhs:2: unknown keyword (found 'SIGNATURE', expected REMARK, FILEINFO, FILESIGN, FILESIZE or "
       "FILEEND "
       "followed by \":\"); script ignored"},
      {info + "just text\n" + sign,
       "s.fhs:2: line without a keyword (found 'just text', expected REMARK, FILEINFO, FILESIGN, FILESIZE or "
       "FILEEND followed by \":\"); script ignored"},
      {info + sign + "FILESIZE: OFFSET=0x1FE TYPE=LE32\n",
       "s.fhs:3: OFFSET is out of range (found '0x1FE', expected 0x0 to 0x1FC); script ignored"},
      {info + sign + "FILESIZE: VALUE=0x0\n",
       "s.fhs:3: VALUE is out of range (found '0x0', expected 0x1 to 0x2FAF080); script ignored"},
      {info + sign + "FILESIZE: VALUE=0x10 OFFSET=0x4\n",
       "s.fhs:3: FILESIZE mixes a fixed size with a field (found 'VALUE=0x10 OFFSET=0x4', expected "
       "VALUE=0x... "
       "alone, or OFFSET, TYPE and ADD); script ignored"},
      {info + sign + "FILEEND: TYPE=CHAR VALUE=\"END\" LIMIT=0x2FAF081\n",
       "s.fhs:3: LIMIT is out of range (found '0x2FAF081', expected 0x1 to 0x2FAF080); script ignored"},
      {info + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"A\x01\"\n", ""},
      {info + "\x01\xFF:\n",
       "s.fhs:2: unknown keyword (found '\\x01\\xFF', expected REMARK, FILEINFO, FILESIGN, "
       "FILESIZE or FILEEND followed by \":\"); script ignored"},
      {std::string(1025, ' '),
       "s.fhs:1: script is too long (found '1025 bytes', expected at most 1024 bytes); "
       "script ignored"},
  };
  // The script text is printed on failure because the map runs in key order, not in the order the
  // cases are written.
  for (const auto& [text, message] : cases)
    EXPECT_EQ(Problem(text), message) << text;
}

// Four spellings of one script must read the same: LF ends, CR LF ends, a UTF-8 byte order mark
// with lower-case keywords and keys, and no newline after the last line.
TEST(SignatureScript, LineEndsByteOrderMarkAndLetterCase) {
  const std::string lf =
      "REMARK: a made format\n"
      "FILEINFO: EXTNAME=\"kvx-1\"\n"
      "\n"
      "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"KVX\"\n"
      "FILESIGN: OFFSET=0x8 TYPE=BYTE VALUE=0x01,0xff\n"
      "FILESIZE: OFFSET=0x4 TYPE=LE32 ADD=0x10\n";
  // Makes the CR LF copy: each LF becomes CR LF, and nothing else changes.
  std::string crlf;
  for (char c : lf)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string lower = "\xEF\xBB\xBF" + lf;  // a byte order mark and lower-case keywords and keys
  // The search is case-sensitive and the lower-case word no longer matches, so searching again
  // from the same place moves on instead of looping. The quoted name kvx-1 is already lower case
  // and stays as written.
  for (const char* word :
       {"REMARK", "FILEINFO", "EXTNAME", "FILESIGN", "OFFSET", "TYPE", "VALUE", "FILESIZE"}) {
    const std::string w(word);
    std::string l = w;
    for (char& c : l)
      c = static_cast<char>(std::tolower(c));
    for (std::size_t at = lower.find(w); at != std::string::npos; at = lower.find(w, at))
      lower.replace(at, w.size(), l);
  }
  // The last variant drops the final newline, so the FILESIZE line ends at the end of the text.
  for (const std::string& text : {lf, crlf, lower, lf.substr(0, lf.size() - 1)}) {
    CCustomHeader header;
    ScriptProblem problem;
    ASSERT_TRUE(header.ParseText(text, "k.fhs", problem)) << problem.Text();
    // The type name is stored upper-cased: kvx-1 becomes KVX-1, and the dash is kept.
    EXPECT_EQ(header.name, "KVX-1");
    ASSERT_EQ(header.signatures.size(), 2u);
    EXPECT_EQ(header.signatures[1].offset, 8u);
    EXPECT_EQ(header.signatures[1].length, 2u);
    // The lower-case hex 0xff is read as the byte 0xFF.
    EXPECT_EQ(header.signatures[1].bytes[1], 0xFF);
    Bytes sector(512, 0);
    // Sector layout: KVX at 0, the LE32 field at 4 holding 20 01 00 00 (that is 0x120), and 01 FF
    // at 8 matching the second pattern. The size is the field plus ADD, 0x120 + 0x10 = 0x130.
    std::memcpy(sector.data(), "KVX\0\x20\x01\0\0\x01\xFF", 10);
    EXPECT_TRUE(header.Match(sector.data()));
    EXPECT_EQ(header.HeaderSize(sector.data()), 0x120u + 0x10u);
    // Changing only the second pattern's last byte stops the match, so Match checks both FILESIGN
    // lines and not just the one at offset 0.
    sector[9] = 0xFE;
    EXPECT_FALSE(header.Match(sector.data()));
  }
}

// Load reads the folder's .fhs files in name order and matches the extension regardless of case.
// notes.txt is passed over without a message, and each rejected file adds one problem, listed in
// the same name order.
TEST(SignatureScript, FolderIsListedInOrderAndOnlyRegularFilesAreOpened) {
  ScriptFolderFixture folder;
  const std::string sign = "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"ZZ\"\n";
  folder.Write("b.fhs", "FILEINFO: EXTNAME=\"Twice\"\n" + sign);
  folder.Write("a.FHS", "FILEINFO: EXTNAME=\"twice\"\n" + sign);  // sorts first: claims the name
  folder.Write("c.fhs", "FILEINFO: EXTNAME=\"KVXC\"\n" + sign);
  folder.Write("notes.txt", "not a script");
  folder.Write("big.fhs", std::string(2000, '#'));
  // A FIFO and a folder, both named .fhs, show that Load checks the kind of file before opening
  // it.
  ASSERT_EQ(::mkfifo((folder.Path() + "/pipe.fhs").c_str(), 0600), 0);
  fs::create_directory(folder.Path() + "/dir.fhs");

  CCustomHeaderManage scripts;
  ASSERT_TRUE(scripts.Load(folder.Path()));  // would block on the FIFO if it were opened for reading
  // Only a.FHS and c.fhs remain: b.fhs repeats TWICE, big.fhs is over 1024 bytes, and the FIFO and
  // the folder are not regular files.
  ASSERT_EQ(scripts.Headers().size(), 2u);
  EXPECT_EQ(scripts.Headers()[0]->name, "TWICE");
  EXPECT_EQ(scripts.Headers()[1]->name, "KVXC");
  const FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
  // The claimed name is registered in the process-wide catalogue, which gives back the extension
  // for its id.
  EXPECT_EQ(catalogue.GetExtension(scripts.Headers()[0]->typeId), "TWICE");
  std::vector<std::string> problems;
  for (const ScriptProblem& p : scripts.Problems())
    problems.push_back(p.Text().substr(folder.Path().size() + 1));
  const std::vector<std::string> expected = {
      "b.fhs:1: type name already claimed (found 'TWICE', expected a name that no earlier script uses (a.FHS "
      "uses "
      "it)); script ignored",
      "big.fhs:1: script is too long (found '2000 bytes', expected at most 1024 bytes); script ignored",
      "dir.fhs:1: not a regular file (found 'a folder', expected a regular file); script ignored",
      "pipe.fhs:1: not a regular file (found 'a FIFO', expected a regular file); script ignored",
  };
  EXPECT_EQ(problems, expected);

  // Loaded again, each name keeps its id.
  const std::uint32_t id = scripts.Headers()[1]->typeId;
  // A second manager reading the same folder must give KVXC, at index 1, the same id.
  CCustomHeaderManage again;
  ASSERT_TRUE(again.Load(folder.Path()));
  EXPECT_EQ(again.Headers()[1]->typeId, id);

  // A folder that does not exist makes Load fail and leaves no scripts.
  CCustomHeaderManage missing;
  EXPECT_FALSE(missing.Load(folder.Path() + "/none"));
  EXPECT_TRUE(missing.Headers().empty());
}

// A format that no analyser knows: "KVXF", a 32-bit little-endian length of the file at 4, payload.
Bytes KvxFile(std::uint32_t length, std::uint32_t seed) {
  // Fills the file with seeded noise, then writes the magic and the length, low byte first. For
  // 3000, which is 0x0BB8, bytes 4 to 7 are B8 0B 00 00. Each seed keeps a file's payload distinct
  // and repeatable.
  std::mt19937 random(seed);
  Bytes file(length);
  for (auto& b : file)
    b = static_cast<std::uint8_t>(random());
  std::memcpy(file.data(), "KVXF", 4);
  for (int i = 0; i < 4; ++i)
    file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return file;
}

// Noise with files at sector starts; scans it with the built-in analysers and the scripts of `folder`.
struct ScriptScan {
  // Builds an image of `sectors` 512-byte sectors and copies each file to the start of its sector.
  // The caller picks sectors so that each file fits and no two files overlap.
  ScriptScan(const std::vector<std::pair<std::uint64_t, Bytes>>& files, std::uint64_t sectors,
             const std::string& folder) {
    bytes.resize(sectors * 512);
    // The fixed seed makes the noise identical on every run. OR-ing in 1 makes every noise byte
    // odd, so a pattern of even bytes such as 0xEE can never appear in the noise.
    std::mt19937 random(5);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(random() | 1);  // no sector of the noise starts with zeros
    for (const auto& [sector, file] : files)
      std::copy(file.begin(), file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    Run(folder);
  }
  // Scans a prepared image as it stands, such as the sample card with documents appended.
  explicit ScriptScan(Bytes image, const std::string& folder) : bytes(std::move(image)) { Run(folder); }

  // Runs one scan the way the program does: an in-memory device of 512-byte sectors, the built-in
  // analysers plus whatever scripts the loader returns, and the controller fed blocks of at most
  // 1000 sectors. An empty folder name loads no scripts, which gives a scan with the built-in
  // analysers alone.
  void Run(const std::string& folder) {
    CMemoryDevice device(bytes, 512);
    AnalyserRegistry registry(BuiltInAnalyserClasses());
    registry.SetScriptLoader([&folder] {
      auto scripts = std::make_shared<CCustomHeaderManage>();
      if (!folder.empty())
        scripts->Load(folder);
      return std::shared_ptr<const CCustomHeaderManage>(scripts);
    });
    // Rebuild takes the enabled types from the shared ScanOptions instance, so the set of
    // analysers follows the global options.
    registry.Rebuild(ScanOptions::Instance().enabledTypes);
    CRAWSearchController controller(&registry);
    controller.Attach(&device);
    controller.SetRawFileList(&list);
    const std::uint64_t sectors = bytes.size() / 512;
    // Blocks hold 1000 sectors and the last one is shorter: 1300 sectors go as 0 to 999 and 1000
    // to 1299. The KVXF file at sector 900 is 70000 bytes and runs past sector 1000, so its size
    // must be found across a block boundary.
    for (std::uint64_t first = 0; first < sectors; first += 1000)
      controller.ProcessBlock(bytes.data() + first * 512, first,
                              std::min<std::uint64_t>(1000, sectors - first), nullptr);
  }
  // (start, size) of the finds of `type`.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Of(std::uint32_t type) const {
    // Pairs come in the order InOrder gives them; the expected lists in the tests are in start
    // order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finds;
    for (const CRawFileInfo& f : list.InOrder()) {
      if (f.type == type)
        finds.emplace_back(f.startSector, f.size);
    }
    return finds;
  }
  // Returns finds of built-in types only. The type is kept, so comparing two scans also catches a
  // find whose type changed.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> BuiltIn() const {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> finds;
    for (const CRawFileInfo& f : list.InOrder()) {
      // Ids below kFirstScriptId count as built-in here.
      if (f.type < FileTypeCatalogue::kFirstScriptId)
        finds.emplace_back(f.startSector, f.size, f.type);
    }
    return finds;
  }

  Bytes bytes;
  // Receives the finds of Run; Of, BuiltIn and the tree builder read it after the scan.
  RawFileList list;
};

// Four KVXF files at sectors 10, 40, 900 and 1100, with sizes 3000, 512, 70000 and 9: one smaller
// than a sector, one exactly a sector, and one spanning many. The LF script and the CR LF script
// must find the same four, each sized from its length field.
TEST(SignatureScript, AScriptFindsAFormatNoAnalyserKnowsWithLfOrCrlf) {
  const std::vector<std::pair<std::uint64_t, Bytes>> files = {
      {10, KvxFile(3000, 1)}, {40, KvxFile(512, 2)}, {900, KvxFile(70000, 3)}, {1100, KvxFile(9, 4)}};
  const std::string lf =
      "REMARK: KVXF files carry their length at 4\n"
      "FILEINFO: EXTNAME=\"KVXF\"\n"
      "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"KVXF\"\n"
      "FILESIZE: OFFSET=0x4 TYPE=LE32\n";
  std::string crlf;
  for (char c : lf)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> results;
  // Each spelling gets its own folder and its own scan, so the two results come from separate
  // runs.
  for (const std::string& text : {lf, crlf}) {
    ScriptFolderFixture folder;
    folder.Write("kvxf.fhs", text);
    ScriptScan scan(files, 1300, folder.Path());
    const std::uint32_t type = FileTypeCatalogue::Instance().ScriptTypeId("KVXF");
    results.push_back(scan.Of(type));

    // The carved tree shows them in the type's folder, named after it.
    const TreePtr root = RawTreeBuilder().Build(scan.list, nullptr);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> names;
    for (CFileNode* folderNode = root->firstChild; folderNode; folderNode = folderNode->nextSibling) {
      if (std::string(folderNode->properties->GetName()) != "KVXF")
        continue;
      for (CFileNode* file = folderNode->firstChild; file; file = file->nextSibling)
        names.push_back(file->properties->GetName());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"File001.KVXF", "File002.KVXF", "File003.KVXF", "File004.KVXF"}));
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {10, 3000}, {40, 512}, {900, 70000}, {1100, 9}};
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], expected);
}

// Traced: MRKD ends just after its marker, 4996 + 4 = 5000. OPEN has no rule and runs from sector
// 20 to the PNG at 30, which is ten sectors or 5120 bytes, and from 200 to the end at 210. FIXD
// takes its fixed 0x1234. NMRK stops at LIMIT 0x800.
TEST(SignatureScript, SizeRules) {
  // Markers and stretches that the rules must find: an end marker 5000 bytes in, a file that the
  // next claimed sector ends (a PNG at sector 30), and one that runs to the device's end.
  Bytes marked = KvxFile(6000, 7);
  std::memcpy(marked.data(), "MRKD", 4);
  std::memcpy(marked.data() + 4996, "#END", 4);
  // The length field that KvxFile writes is not read in this test: none of these scripts has a
  // FILESIZE field rule.
  Bytes open = KvxFile(100, 8);
  std::memcpy(open.data(), "OPEN", 4);
  const Bytes png = test::ReadFixture("pictures/plain.png");
  Bytes fixed = KvxFile(100, 9);
  std::memcpy(fixed.data(), "FIXD", 4);
  // The NMRK marker is five 0xEE bytes. Noise bytes are all odd, so the marker could only come
  // from the file's 100 seeded bytes, and the expected 0x800 relies on those bytes not holding it.
  Bytes nomark = KvxFile(100, 10);
  std::memcpy(nomark.data(), "NMRK", 4);
  ScriptFolderFixture folder;
  folder.Write("1.fhs",
               "FILEINFO: EXTNAME=\"MRKD\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"MRKD\"\n"
               "FILEEND: TYPE=CHAR VALUE=\"#END\"\n");
  folder.Write("2.fhs", "FILEINFO: EXTNAME=\"OPEN\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"OPEN\"\n");
  folder.Write("3.fhs",
               "FILEINFO: EXTNAME=\"FIXD\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"FIXD\"\n"
               "FILESIZE: VALUE=0x1234\n");
  folder.Write("4.fhs",
               "FILEINFO: EXTNAME=\"NMRK\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"NMRK\"\n"
               "FILEEND: TYPE=BYTE VALUE=0xEE,0xEE,0xEE,0xEE,0xEE LIMIT=0x800\n");
  // The MRKD file covers sectors 0 to 11, clear of OPEN at 20; the second OPEN at 200 lies in the
  // last ten of the 210 sectors.
  ScriptScan scan({{0, marked}, {20, open}, {30, png}, {60, fixed}, {70, nomark}, {200, open}}, 210,
                  folder.Path());
  FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
  using Finds = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(scan.Of(catalogue.ScriptTypeId("MRKD")), (Finds{{0, 5000}}));
  EXPECT_EQ(scan.Of(catalogue.ScriptTypeId("OPEN")), (Finds{{20, 10 * 512}, {200, 10 * 512}}))
      << "to the next claimed sector, and to the device's end";
  EXPECT_EQ(scan.Of(catalogue.ScriptTypeId("FIXD")), (Finds{{60, 0x1234}}));
  EXPECT_EQ(scan.Of(catalogue.ScriptTypeId("NMRK")), (Finds{{70, 0x800}})) << "no marker: to the limit";
  // Type 45 is the id the message names as the PNG, and its find at sector 30 is what ends the
  // first OPEN file.
  EXPECT_EQ(scan.Of(45).size(), 1u) << "the PNG is found";
}

// S1: a script that matches what a built-in analyser after the scripts claims (the PNG of the sample
// card; ZIP, DOCX and XLSX samples where the document samples and the ZIP analyser are there) takes
// nothing from the built-in finds; its own finds come in addition.
TEST(SignatureScript, AMatchingScriptNeverHidesBuiltInFinds) {
  // The card is scanned twice: once with no scripts, and once with two scripts that match PNG and
  // ZIP headers.
  Bytes image = test::ReadFixture("card/sample_card.img");
  bool zipAnalyser = false;
  // The ZIP checks below run only when a built-in class named FileZIPAnalyser exists.
  for (const AnalyserClass& c : BuiltInAnalyserClasses())
    zipAnalyser = zipAnalyser || std::string(c.className) == "FileZIPAnalyser";
  for (const char* sample : {"documents/plain.zip", "documents/writer.docx", "documents/calc.xlsx"}) {
    if (!fs::exists(test::FixturePath(sample)))
      continue;
    const Bytes file = test::ReadFixture(sample);
    image.insert(image.end(), file.begin(), file.end());
    // Pads to the next sector boundary and then adds four zero sectors, so the next sample starts
    // on a sector. For example, a 1000-byte image becomes 1024 + 2048 = 3072 bytes.
    image.resize((image.size() + 511) / 512 * 512 + 512 * 4, 0);
  }
  // An empty folder name means the loader reads no folder.
  const ScriptScan without(image, "");
  ScriptFolderFixture folder;
  folder.Write("png.fhs",
               "FILEINFO: EXTNAME=\"MYPNG\"\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x89,0x50,0x4E,0x47\n");
  // One script with two patterns, PK at 0 and 03 04 at 2, both of which must match.
  folder.Write("zip.fhs",
               "FILEINFO: EXTNAME=\"MYZIP\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"PK\"\n"
               "FILESIGN: OFFSET=0x2 TYPE=BYTE VALUE=0x03,0x04\n");
  const ScriptScan with(image, folder.Path());
  ASSERT_FALSE(without.Of(45).empty()) << "the card holds a PNG";
  // The built-in finds, each with its start, size and type, must be the same with the scripts
  // present as without them.
  EXPECT_EQ(with.BuiltIn(), without.BuiltIn());
  const std::uint32_t myPng = FileTypeCatalogue::Instance().ScriptTypeId("MYPNG");
  // MYPNG has as many finds as the PNG analyser, and its first find is at the same sector.
  ASSERT_EQ(with.Of(myPng).size(), without.Of(45).size());
  EXPECT_EQ(with.Of(myPng)[0].first, without.Of(45)[0].first);
  if (zipAnalyser && fs::exists(test::FixturePath("documents/plain.zip"))) {
    // Types 65, 66 and 84, which the message names as ZIP, XLSX and DOCX, are summed, so the check
    // does not depend on which of these types each sample gets. The three appended samples give at
    // least three finds.
    const std::size_t zips = without.Of(65).size() + without.Of(66).size() + without.Of(84).size();
    EXPECT_GE(zips, 3u) << "ZIP, XLSX and DOCX are found without the script";
    EXPECT_EQ(with.Of(65).size() + with.Of(66).size() + with.Of(84).size(), zips);
    EXPECT_FALSE(with.Of(FileTypeCatalogue::Instance().ScriptTypeId("MYZIP")).empty());
  }
}

// S3: when every run-time type id is taken, a script with a new type name is ignored with a message
// (in a child process: the catalogue is process-wide).
TEST(SignatureScriptDeathTest, AFullTypeTableIgnoresTheScriptWithAMessage) {
  // The block runs in a child process. It asks for FILL0, FILL1 and so on until ScriptTypeId
  // answers 0, which the loop takes as a full table. It then loads one script with a new name and
  // exits 0 only if that script alone is refused with the exact message. The empty pattern accepts
  // any output on stderr.
  EXPECT_EXIT(
      {
        ScriptFolderFixture folder;
        folder.Write("new.fhs",
                     "FILEINFO: EXTNAME=\"BRANDNEW\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"N\"\n");
        FileTypeCatalogue& catalogue = FileTypeCatalogue::Instance();
        for (int i = 0; catalogue.ScriptTypeId("FILL" + std::to_string(i)) != 0; ++i) {
        }
        CCustomHeaderManage scripts;
        scripts.Load(folder.Path());
        const bool ok =
            scripts.Headers().empty() && scripts.Problems().size() == 1 &&
            scripts.Problems()[0].Text() ==
                folder.Path() +
                    "/new.fhs:1: no free type id (found 'BRANDNEW', expected at most 1000 different "
                    "type names in a run); script ignored";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The first-byte index of the scripts picks the script that trying every script in order picks, over
// the sample sectors, noise, and sectors made to match.
TEST(SignatureScript, IndexedMatchEqualsPlainMatch) {
  // Fifty scripts are built in memory with ids 1000 to 1049. i % 3 gives one, two or three
  // patterns, and every fifth script also gets a 4-byte size field at 4. Patterns are one or two
  // bytes from 0 to 3, and the furthest one ends at byte 0x1F0 + 2 = 498, inside the sector.
  std::vector<CCustomHeader> headers;
  std::mt19937 random(3);
  for (int i = 0; i < 50; ++i) {
    CCustomHeader h;
    h.name = "T" + std::to_string(i);
    h.typeId = 1000 + static_cast<std::uint32_t>(i);
    const int patterns = 1 + i % 3;
    for (int p = 0; p < patterns; ++p) {
      ScriptSignature s;
      // Every third script has no pattern at offset 0; the others share a few first bytes.
      s.offset = (i % 3 == 2 || p > 0) ? static_cast<std::uint32_t>(1 + random() % 0x1F0) : 0;
      s.length = 1 + static_cast<std::uint32_t>(random() % 2);
      for (auto& b : s.bytes)
        b = static_cast<std::uint8_t>(random() % 4);
      h.signatures.push_back(s);
    }
    if (i % 5 == 0) {
      h.size.kind = ScriptSizeRule::Kind::kField;
      h.size.offset = 4;
      h.size.width = 4;
    }
    headers.push_back(h);
  }
  CCustomHeaderManage scripts;
  // Adopt hands the in-memory headers to the manager without reading a folder.
  scripts.Adopt(headers);
  int matched = 0;
  for (int n = 0; n < 30000; ++n) {
    Bytes sector(512);
    for (auto& b : sector)
      b = static_cast<std::uint8_t>(random() % 4);  // small alphabet: many matches
    // MatchPlain tries the scripts in order. Match must return the very same header pointer,
    // including null when nothing matches.
    const CCustomHeader* plain = scripts.MatchPlain(sector.data());
    ASSERT_EQ(scripts.Match(sector.data()), plain) << n;
    matched += plain != nullptr;
  }
  // More than 500 matches in 30000 sectors make sure the comparison is not mostly between two
  // nulls.
  EXPECT_GT(matched, 500);
}

// With 50 scripts in the registry, the walk over the first-byte index claims what asking every
// analyser object in registry order claims, over the samples, noise and sectors made to match.
TEST(SignatureScript, IndexedRegistryWalkClaimsWhatThePlainWalkClaims) {
  // Fifty scripts named IDX0 to IDX49 take their ids from the shared catalogue. Each has one
  // 2-byte pattern, at 0x20 for every fourth script and at 0 for the rest. The first byte can be
  // any value and the second is 0 to 3, so the first-byte index spreads over many keys.
  std::mt19937 random(8);
  std::vector<CCustomHeader> headers;
  for (int i = 0; i < 50; ++i) {
    CCustomHeader h;
    h.name = "IDX" + std::to_string(i);
    h.typeId = FileTypeCatalogue::Instance().ScriptTypeId(h.name);
    ScriptSignature s;
    s.offset = i % 4 == 3 ? 0x20 : 0;  // some scripts have no pattern at offset 0
    s.length = 2;
    s.bytes[0] = static_cast<std::uint8_t>(random());
    s.bytes[1] = static_cast<std::uint8_t>(random() % 4);
    h.signatures.push_back(s);
    headers.push_back(h);
  }
  // The loader returns the same manager on every call, so the registry and the test see one set of
  // headers.
  auto scripts = std::make_shared<CCustomHeaderManage>();
  scripts->Adopt(headers);
  AnalyserRegistry registry(BuiltInAnalyserClasses());
  registry.SetScriptLoader([scripts] { return scripts; });
  registry.Rebuild(ScanOptions::Instance().enabledTypes);

  // Sample sectors come first, so the built-in analysers get headers they claim; 20000 made
  // sectors follow.
  std::vector<Bytes> corpus;
  for (const char* sample :
       {"pictures/plain.png", "pictures/baseline.jpg", "pictures/v3.bmp", "pictures/little.tif"})
    corpus.push_back(test::ReadFixture(sample, 512));
  for (int n = 0; n < 20000; ++n) {
    Bytes sector(512);
    for (auto& b : sector)
      b = static_cast<std::uint8_t>(random() % 4);
    const CCustomHeader& h = *scripts->Headers()[static_cast<std::size_t>(n) % 50];
    // Odd n copies a script's pattern into the sector. When n % 3 is 0, byte 0 is then overwritten
    // with any value, which may break a pattern at offset 0 and brings first bytes outside 0 to 3
    // into play.
    if (n % 2)
      std::memcpy(sector.data() + h.signatures[0].offset, h.signatures[0].bytes.data(), 2);
    sector[0] = static_cast<std::uint8_t>(n % 3 ? sector[0] : random());
    corpus.push_back(std::move(sector));
  }
  int scriptClaims = 0;
  for (Bytes& sector : corpus) {
    // Pads short samples with zeros so that each check reads a full 512-byte sector.
    sector.resize(512, 0);
    // Plain walk: the first analyser in registry order that claims the sector.
    IRawFileAnalyser* plain = nullptr;
    for (const auto& a : registry.Analysers()) {
      CRawFileInfo info;
      if (a->CheckSignature(sector.data(), info)) {
        plain = a.get();
        break;
      }
    }
    IRawFileAnalyser* indexed = nullptr;
    // Indexed walk: only the candidates the registry lists for the first byte, in their order.
    // Both walks must stop at the same object, or both must find none.
    for (IRawFileAnalyser* a : registry.CandidatesFor(sector[0])) {
      CRawFileInfo info;
      if (a->CheckSignature(sector.data(), info)) {
        indexed = a;
        break;
      }
    }
    ASSERT_EQ(indexed, plain);
    // Counts the sectors a script won, so the check covers script claims and not only built-in
    // ones; the odd n alone plant 10000 patterns.
    scriptClaims += plain && plain->IsScriptAnalyser();
  }
  EXPECT_GT(scriptClaims, 5000);
}

}  // namespace
}  // namespace korvex
