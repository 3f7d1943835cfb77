// SPDX-License-Identifier: GPL-3.0-or-later
// The document and archive analysers on an in-memory device: real samples made by LibreOffice, zip, 7z,
// ghostscript, img2pdf, gcab and tar are placed at sector offsets between noise and must be found with
// their exact size and type; formats no tool here writes (RAR, LZH, MDB, PST, DWG, EPS, DXF, UTF-16 HTML)
// and the faults that need a precise layout are built in the tests from their published layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carving/analysers/document_analysers.h"
#include "carving/scan_medium.h"
#include "common/byte_reader.h"
#include "storage/memory_device.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace dt = doc_type;
using test::Bytes;
using test::Medium;
using test::SampleCase;

Bytes Sample(const std::string& name) {
  return test::ReadFixture("docs/" + name);
}

const SampleCase kSamples[] = {
    // LibreOffice writes its ZIP members with data descriptors (flags 0x0808).
    {"text.docx", dt::kDocx},
    {"sheet.xlsx", dt::kXlsx},
    {"slides.pptx", dt::kPptx},
    {"text.odt", dt::kOdt},
    {"sheet.ods", dt::kOds},
    {"slides.odp", dt::kOdp},
    // Compound files, sized by their allocation tables and typed by their streams.
    {"text.doc", dt::kDoc},
    {"sheet.xls", dt::kXls},
    {"slides.ppt", dt::kPpt},
    {"text.rtf", dt::kRtf},
    {"writer.html", dt::kHtml},
    {"writer.pdf", dt::kPdf},
    {"ghostscript.pdf", dt::kPdf},
    {"img2pdf.pdf", dt::kPdf},
    {"big_image.pdf", dt::kPdf},  // an image stream of 3,000,000 bytes
    {"updated.pdf", dt::kPdf},    // an incremental update after the first "%%EOF"
    {"plain.zip", dt::kZip},
    {"comment.zip", dt::kZip},  // a comment after the end record
    {"pipe.zip", dt::kZip},     // streamed: sizes only in the data descriptor
    {"zip64.zip", dt::kZip},    // ZIP64 end records before the end record
    {"nested.zip", dt::kZip},   // a ZIP stored inside a ZIP
    {"7z_deflate64.zip", dt::kZip},
    {"7z_bzip2.zip", dt::kZip},
    {"7z_lzma.zip", dt::kZip},
    {"7z_aes.zip", dt::kZip},  // method 99
    {"files.cab", dt::kCab},
    {"gnu.tar", dt::kTar},  // folders, an empty file and a long name
    {"ustar.tar", dt::kTar},
    {"pax.tar", dt::kTar},
    {"help.chm", dt::kChm},  // from chmcmd, which writes the first identifier twice
};

TEST(DocumentSamples, EachIsFoundAtItsSectorWithItsExactSizeAndType) {
  ExpectEachFoundWhole(kSamples, Sample);
}

TEST(DocumentSamples, FilesCutShortAtTheDevicesEndGiveNoFindOrABoundedOne) {
  for (const SampleCase& c : kSamples) {
    const Bytes sample = Sample(c.name);
    for (std::size_t eighth = 1; eighth < 8; eighth += 2) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(eighth) + "/8");
      Medium medium(512);
      const std::size_t cut = sample.size() * eighth / 8;
      const std::uint64_t start =
          medium.PutAtEnd(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut)));
      medium.Scan(0);
      if (const CRawFileInfo* find = medium.Find(start)) {
        EXPECT_LE(find->size, medium.Raw().size() - start * 512) << "no further than the device";
      }
    }
  }
}

TEST(DocumentSamples, MemberHeadersOfATarAreNoFindsButAWalkFromThemGivesTheArchivesEnd) {
  // The members start on sector boundaries. Inside the archive's find they are part of it; a member's
  // bytes alone (the archive's start lost) are a find that runs to the archive's end, with the zero
  // blocks that fill the record counted from the member.
  const Bytes tar = Sample("gnu.tar");
  Medium medium(512);
  const std::uint64_t start = medium.Put(tar);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), tar);
  int members = 0;
  for (std::uint64_t s = start + 1; s < start + tar.size() / 512; ++s) {
    EXPECT_EQ(medium.Find(s), nullptr) << "a find inside the archive at sector " << s - start;
    const std::size_t offset = (s - start) * 512;
    if (std::memcmp(tar.data() + offset + 257, "ustar", 5) != 0)
      continue;
    ++members;
    Medium alone(512, 1000 + static_cast<std::uint32_t>(s));
    const std::uint64_t at = alone.Put(Bytes(tar.begin() + static_cast<std::ptrdiff_t>(offset), tar.end()));
    alone.Scan();
    ASSERT_NE(alone.Find(at), nullptr) << "member at " << offset;
    EXPECT_GE(alone.Find(at)->size, tar.size() - offset - 10240)
        << "the archive's end, less at most a record";
  }
  EXPECT_GE(members, 6);
}

// ---- ZIP layouts ---------------------------------------------------------------------------------

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, v);
  Put32(b, at + 4, v >> 32);
}
void Append(Bytes& b, std::string_view text) {
  b.insert(b.end(), text.begin(), text.end());
}
Bytes Zeros(std::size_t n) {
  return Bytes(n, 0);
}

// A one-member ZIP whose member is stored with flag 3 (sizes in a descriptor with its signature).
Bytes StreamedZip(std::string_view data) {
  Bytes z = Zeros(30);
  Put32(z, 0, 0x04034B50);
  Put16(z, 4, 20);
  Put16(z, 6, 0x0008);  // the data descriptor flag alone, method 0
  Put16(z, 26, 1);
  Append(z, "a");
  Append(z, data);
  Bytes d = Zeros(16);
  Put32(d, 0, 0x08074B50);
  Put32(d, 8, data.size());
  Put32(d, 12, data.size());
  z.insert(z.end(), d.begin(), d.end());
  const std::size_t central = z.size();
  Bytes c = Zeros(46);
  Put32(c, 0, 0x02014B50);
  Put16(c, 28, 1);
  Put32(c, 20, data.size());
  z.insert(z.end(), c.begin(), c.end());
  Append(z, "a");
  Bytes e = Zeros(22);
  Put32(e, 0, 0x06054B50);
  Put16(e, 8, 1);
  Put16(e, 10, 1);
  Put32(e, 12, z.size() - central);
  Put32(e, 16, central);
  z.insert(z.end(), e.begin(), e.end());
  return z;
}

TEST(BuiltZip, AStraySignatureInStoredDataIsNoDescriptor) {
  // A stored member with flag 3 whose data holds "PK 07 08" followed by sizes that do not match.
  std::string data = "before PK\x07\x08";
  data += std::string(12, '\x11');
  data += " after the stray signature";
  const Bytes zip = StreamedZip(data);
  Medium medium(512);
  const std::uint64_t start = medium.Put(zip);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), zip);
}

TEST(BuiltZip, AZipEndsAtItsOwnEndRecordWhateverDirectoryFollows) {
  // A ZIP stored inside another: the inner archive's end record ends it, though the outer
  // directory's records follow it.
  const Bytes inner = Sample("plain.zip");
  const Bytes outer = Sample("nested.zip");
  Bytes both = inner;
  const std::size_t end = outer.size() - 22;
  ASSERT_EQ(Le32(outer, end), 0x06054B50u);
  both.insert(both.end(), outer.begin() + Le32(outer, end + 16), outer.end());
  Medium medium(512);
  const std::uint64_t start = medium.Put(both);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Find(start)->size, inner.size());
}

TEST(BuiltZip, MemberHeadersOnSectorBoundariesAreNoFindsInsideTheArchive) {
  // Stored members of one sector each: inside the archive's find every local header is part of it. A
  // member's bytes alone are a find to the archive's end, typed by the last Office name from it on.
  const char* names[] = {"a", "word/b", "c"};
  Bytes zip;
  for (const char* name : names) {
    Bytes h = Zeros(30);
    Put32(h, 0, 0x04034B50);
    Put16(h, 26, static_cast<std::uint32_t>(std::strlen(name)));
    const std::size_t data = 512 - 30 - std::strlen(name);
    Put32(h, 18, data);
    Put32(h, 22, data);
    Append(h, name);
    h.insert(h.end(), data, 0x20);
    zip.insert(zip.end(), h.begin(), h.end());
  }
  for (const char* name : names) {
    Bytes c = Zeros(46);
    Put32(c, 0, 0x02014B50);
    Put16(c, 28, static_cast<std::uint32_t>(std::strlen(name)));
    Append(c, name);
    zip.insert(zip.end(), c.begin(), c.end());
  }
  Bytes e = Zeros(22);
  Put32(e, 0, 0x06054B50);
  zip.insert(zip.end(), e.begin(), e.end());
  const std::uint32_t types[] = {dt::kDocx, dt::kDocx, dt::kZip};
  Medium medium(512);
  const std::uint64_t start = medium.Put(zip);
  medium.Scan();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    if (i == 0) {
      ASSERT_NE(medium.Find(start), nullptr);
      EXPECT_EQ(medium.Find(start)->type, types[0]);
      EXPECT_EQ(medium.Find(start)->size, zip.size());
    } else {
      EXPECT_EQ(medium.Find(start + i), nullptr);
    }
    Medium alone(512, 77 + static_cast<std::uint32_t>(i));
    const std::uint64_t at = alone.Put(Bytes(zip.begin() + static_cast<std::ptrdiff_t>(512 * i), zip.end()));
    alone.Scan();
    ASSERT_NE(alone.Find(at), nullptr);
    EXPECT_EQ(alone.Find(at)->size, zip.size() - 512 * i);
    EXPECT_EQ(alone.Find(at)->type, types[i]);
  }
}

// ---- RAR ---------------------------------------------------------------------------------------------

// A RAR 4 block: CRC (not checked, and not 0: the byte after the marker is the main header's CRC),
// type, flags, header size, then `rest` of the header.
Bytes Rar4Block(std::uint8_t type, std::uint16_t flags, Bytes rest) {
  Bytes b = Zeros(7);
  b[0] = 0x90;
  b[1] = 0x33;
  b[2] = type;
  Put16(b, 3, flags);
  Put16(b, 5, static_cast<std::uint32_t>(7 + rest.size()));
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// A RAR 4 file block: packed size, unpacked size, host, CRC, time, version, method, name; with flag
// 0x100 the high 32 bits of the sizes follow.
Bytes Rar4File(std::uint64_t packed, bool large) {
  Bytes rest = Zeros(25 + (large ? 8 : 0));
  Put32(rest, 0, packed);
  Put32(rest, 4, packed);
  rest[8] = 3;  // Unix
  rest[18] = 0x30;
  Put16(rest, 19, 1);
  if (large)
    Put32(rest, 25, packed >> 32);
  Append(rest, "f");
  return Rar4Block(0x74, static_cast<std::uint16_t>(0x8000 | (large ? 0x100 : 0)), rest);
}

Bytes Rar4(std::vector<Bytes> blocks, std::uint16_t mainFlags = 0) {
  Bytes r = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  const Bytes main = Rar4Block(0x73, mainFlags, Zeros(6));
  r.insert(r.end(), main.begin(), main.end());
  for (const Bytes& b : blocks)
    r.insert(r.end(), b.begin(), b.end());
  return r;
}

TEST(BuiltRar, Rar4BlocksAreWalkedToTheEndBlock) {
  // RAR 4 (layouts from the published technote; no tool here writes RAR).
  const Bytes data(1000, 0x5A);
  Bytes file = Rar4File(data.size(), false);
  file.insert(file.end(), data.begin(), data.end());
  Bytes large = Rar4File(data.size(), true);  // 64-bit sizes whose high half is 0
  large.insert(large.end(), data.begin(), data.end());
  // A block without flag 0x8000: the 32 bits at 7 are no added size.
  Bytes plain = Rar4Block(0x7A, 0, {});
  Bytes noAdded = Rar4Block(0x76, 0, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0});
  const Bytes end = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
  const Bytes rar = Rar4({file, noAdded, large, end});
  Medium medium(512);
  const std::uint64_t start = medium.Put(rar);
  const std::uint64_t encrypted = medium.Put(Rar4({file, end}, 0x0080));
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Find(start)->type, dt::kRar);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), rar);
  EXPECT_EQ(medium.Find(encrypted), nullptr) << "encrypted headers cannot be walked";
}

// A RAR 5 header: CRC32 (not checked), size, type, flags, and a data area of `data` bytes.
Bytes Rar5Header(std::uint8_t type, std::size_t data, std::size_t fields) {
  Bytes h = Zeros(4);
  const std::size_t size = 2 + (data ? 2 : 0) + fields;
  h.push_back(static_cast<std::uint8_t>(size));
  h.push_back(type);
  h.push_back(data ? 2 : 0);
  if (data) {
    h.push_back(static_cast<std::uint8_t>(0x80 | (data & 0x7F)));  // two bytes of variable length
    h.push_back(static_cast<std::uint8_t>(data >> 7));
  }
  Bytes rest(fields, 0x01);
  h.insert(h.end(), rest.begin(), rest.end());
  h.insert(h.end(), data, 0x33);
  return h;
}

TEST(BuiltRar, Rar5HeadersAreWalkedToTheEndOfArchive) {
  // RAR 5 (layout from the published format description).
  Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  for (const Bytes& h :
       {Rar5Header(1, 0, 1), Rar5Header(2, 3000, 12), Rar5Header(3, 200, 8), Rar5Header(5, 0, 1)})
    rar.insert(rar.end(), h.begin(), h.end());
  Bytes locked = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  for (const Bytes& h : {Rar5Header(4, 0, 20), Rar5Header(1, 0, 1)})
    locked.insert(locked.end(), h.begin(), h.end());
  Medium medium(4096);
  const std::uint64_t start = medium.Put(rar);
  const std::uint64_t encrypted = medium.Put(locked);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), rar);
  EXPECT_EQ(medium.Find(encrypted), nullptr);
}

// ---- TAR, LZH -------------------------------------------------------------------------------------

// A ustar header with its checksum; `size` is written as it is given (octal text or base-256 bytes).
Bytes TarHeader(std::string_view name, char flag, const Bytes& size) {
  Bytes h = Zeros(512);
  std::memcpy(h.data(), name.data(), name.size());
  std::memcpy(h.data() + 100, "0000644", 7);
  std::copy(size.begin(), size.end(), h.begin() + 124);
  h[156] = static_cast<std::uint8_t>(flag);
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (std::uint8_t b : h)
    sum += b;
  std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
  return h;
}

TEST(BuiltTar, Base256SizesFoldersAndHardLinksAreWalked) {
  Bytes base256 = Zeros(12);
  base256[0] = 0x80;
  base256[10] = 0x04;  // 1024
  Bytes tar = TarHeader("folder/", '5', {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 0});
  for (const Bytes& part :
       {TarHeader("folder/big", '0', base256), Bytes(1024, 'x'),
        TarHeader("folder/link", '1', {'0', '0', '0', '0', '0', '0', '0', '1', '0', '0', '0', 0}),
        TarHeader("empty", '0', {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 0}), Zeros(1024)})
    tar.insert(tar.end(), part.begin(), part.end());
  Bytes badSum = TarHeader("x", '0', {'0', 0});
  badSum[0] = 'y';
  Medium medium(512);
  const std::uint64_t start = medium.Put(tar);
  const std::uint64_t bad = medium.Put(badSum);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), tar);
  EXPECT_EQ(medium.Find(bad), nullptr) << "a header whose checksum is wrong is no TAR";
}

// An LHA header of level 0 or 2 with `packed` bytes of data after it.
Bytes LzhMember(int level, std::string_view method, std::string_view name, std::size_t packed) {
  Bytes h;
  if (level == 0) {
    h = Zeros(22 + name.size() + 2);
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    h[21] = static_cast<std::uint8_t>(name.size());
    std::memcpy(h.data() + 22, name.data(), name.size());
  } else {
    h = Zeros(26);
    Put16(h, 0, 26);  // the whole header: no extended headers
  }
  std::memcpy(h.data() + 2, method.data(), 5);
  Put32(h, 7, packed);
  h[20] = static_cast<std::uint8_t>(level);
  h.insert(h.end(), packed, 0x42);
  return h;
}

TEST(BuiltLzh, HeadersOfLevelsZeroAndTwoAndTheirMethods) {
  // Layouts from the published LHA header description; a name of 120 bytes makes a header size byte
  // above 127, which a signed read would turn negative.
  Bytes lzh;
  for (const Bytes& m :
       {LzhMember(0, "-lh5-", "a.txt", 300), LzhMember(0, "-lh0-", std::string(120, 'n'), 10),
        LzhMember(2, "-lhd-", "", 0), LzhMember(2, "-lh7-", "", 700), Zeros(1)})
    lzh.insert(lzh.end(), m.begin(), m.end());
  Medium medium(512);
  const std::uint64_t start = medium.Put(lzh);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Find(start)->type, dt::kLzh);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), lzh);
}

// ---- text formats ----------------------------------------------------------------------------------

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(BuiltText, TextFormatsEndAtTheirOwnMarkers) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t type;
  };
  Bytes utf16 = {0xFF, 0xFE};
  for (char c : std::string_view("<html><body>x</body></HTML>\r\n"))
    utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  const Case cases[] = {
      {"RTF with escaped braces and \\bin data",
       Text("{\\rtf1\\ansi {\\b bold \\{ not a group} \\} \\bin4 }}}} {\\i x}\\'7d end}\n"), dt::kRtf},
      {"HTML5 in lower case with a byte-order mark and a language",
       Text("\xEF\xBB\xBF<html lang=\"en\"><body><p>text</p></body></html>\n"), dt::kHtml},
      {"HTML after a comment", Text("<!-- made by hand -->\n<HTML><BODY>x</BODY></Html>\r\n"), dt::kHtml},
      {"UTF-16 HTML", utf16, dt::kHtml},
      {"DXF with LF line ends",
       Text("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n  0\nEOF\n"), dt::kDxf},
      {"DXF with CR LF line ends", Text("0\r\nSECTION\r\n2\r\nHEADER\r\n0\r\nENDSEC\r\n0\r\nEOF\r\n"),
       dt::kDxf},
  };
  for (std::uint32_t sectorSize : {512u, 4096u}) {
    Medium medium(sectorSize);
    std::vector<std::uint64_t> starts;
    for (const Case& c : cases)
      starts.push_back(medium.Put(c.file));
    medium.Scan();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].what);
      const CRawFileInfo* find = medium.Find(starts[i]);
      ASSERT_NE(find, nullptr);
      EXPECT_EQ(find->type, cases[i].type);
      EXPECT_EQ(medium.Recovered(*find), cases[i].file);
    }
  }
}

TEST(BuiltText, HtmlWithoutItsEndTagEndsAtTheFirstZeroByte) {
  const Bytes page = Text("<!DOCTYPE html>\n<html><body>cut short");
  Medium medium(512);
  const std::uint64_t start = medium.Put(page, 3);
  std::fill(medium.Raw().begin() + static_cast<std::ptrdiff_t>(start * 512 + page.size()), medium.Raw().end(),
            0);
  medium.Raw().resize(medium.Raw().size() + 512, 0);
  medium.Scan(0);
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Find(start)->size, page.size());
}

// ---- application files -----------------------------------------------------------------------------

TEST(BuiltApplicationFiles, SizesFromHeadersAndPageWalks) {
  // MDB, Jet 4: pages of 4096 bytes, each starting with its type (0 to 5); a page of another type ends it.
  Bytes mdb = Zeros(4096 * 4);
  const Bytes jet = {0x00, 0x01, 0x00, 0x00};
  std::copy(jet.begin(), jet.end(), mdb.begin());
  std::memcpy(mdb.data() + 4, "Standard Jet DB\0", 16);
  mdb[0x14] = 1;
  mdb[4096] = 1;
  mdb[8192] = 2;
  mdb[12288] = 4;
  Bytes mdbOnDevice = mdb;
  mdbOnDevice.insert(mdbOnDevice.end(), 4096, 0xFF);
  // PST in the Unicode format: the 64-bit end of file at 184.
  Bytes pst = Zeros(5000);
  std::memcpy(pst.data(), "!BDN", 4);
  pst[10] = 23;
  Put64(pst, 184, pst.size());
  // EPS: PostScript at 30, a WMF preview, then a TIFF preview; the file ends with the furthest.
  Bytes eps = Zeros(250);
  const Bytes epsMagic = {0xC5, 0xD0, 0xD3, 0xC6};
  std::copy(epsMagic.begin(), epsMagic.end(), eps.begin());
  Put32(eps, 4, 30);
  Put32(eps, 8, 100);
  Put32(eps, 12, 130);
  Put32(eps, 16, 50);
  Put32(eps, 20, 180);
  Put32(eps, 24, 70);
  Put16(eps, 28, 0xFFFF);
  eps[30] = '%';
  eps[31] = '!';
  // DWG R2000: the section locators after the header; the furthest section's end ends the file,
  // though it is not the one with the largest address.
  Bytes dwg = Zeros(6100);
  std::memcpy(dwg.data(), "AC1015", 6);
  Put32(dwg, 13, 100);
  Put32(dwg, 21, 3);
  const std::uint32_t locators[3][2] = {{200, 5900}, {5200, 30}, {3000, 100}};
  for (std::size_t i = 0; i < 3; ++i) {
    dwg[25 + 9 * i] = static_cast<std::uint8_t>(i);
    Put32(dwg, 26 + 9 * i, locators[i][0]);
    Put32(dwg, 30 + 9 * i, locators[i][1]);
  }
  const Bytes sentinel = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                          0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
  std::copy(sentinel.begin(), sentinel.end(), dwg.begin() + 100);
  struct Case {
    const char* what;
    Bytes onDevice;
    std::uint64_t size;
    std::uint32_t type;
  };
  const Case cases[] = {{"MDB", mdbOnDevice, mdb.size(), dt::kMdb},
                        {"PST", pst, pst.size(), dt::kPst},
                        {"EPS", eps, eps.size(), dt::kEps},
                        {"DWG", dwg, dwg.size(), dt::kDwg}};
  Medium medium(512);
  std::vector<std::uint64_t> starts;
  for (const Case& c : cases)
    starts.push_back(medium.Put(c.onDevice));
  medium.Scan();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const CRawFileInfo* find = medium.Find(starts[i]);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->type, cases[i].type);
    EXPECT_EQ(find->size, cases[i].size);
  }
}

TEST(BuiltApplicationFiles, HeaderSizesPastTheDeviceAreCutAndZeroIsNoFind) {
  Bytes cab = Zeros(512);
  std::memcpy(cab.data(), "MSCF", 4);
  Put32(cab, 8, 0x7FFFFFFF);
  cab[24] = 3;
  cab[25] = 1;
  Bytes pst = Zeros(512);
  std::memcpy(pst.data(), "!BDN", 4);
  pst[10] = 23;  // an end of file of 0
  Medium medium(512);
  const std::uint64_t cabStart = medium.Put(cab);
  const std::uint64_t pstStart = medium.Put(pst);
  medium.Scan(2);
  ASSERT_NE(medium.Find(cabStart), nullptr);
  EXPECT_EQ(medium.Find(cabStart)->size, medium.Raw().size() - cabStart * 512);
  EXPECT_EQ(medium.Find(pstStart), nullptr);
}

}  // namespace
}  // namespace korvex
