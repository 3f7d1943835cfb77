// SPDX-License-Identifier: GPL-3.0-or-later
// The document and archive analysers of the RAW search: ZIP with its Office refinements, compound (OLE)
// documents, PDF, RAR 4 and 5, CAB, TAR, LZH, RTF, HTML (single-byte and UTF-16), CHM, PST, DBX, MDB,
// DWG, DXF, EPS, OneNote, early Word documents, the IE history DAT, and the types whose check never
// matches (CPT, MNY, WPD).
#pragma once

#include <cstdint>

#include "carving/raw_file_analyser.h"

namespace korvex {

// Catalogue ids of the document and archive types.
namespace doc_type {
inline constexpr std::uint32_t kCab = 9;
inline constexpr std::uint32_t kChm = 11;
inline constexpr std::uint32_t kCpt = 14;
inline constexpr std::uint32_t kDbx = 18;
inline constexpr std::uint32_t kDoc = 19;
inline constexpr std::uint32_t kDwg = 20;
inline constexpr std::uint32_t kDxf = 21;
inline constexpr std::uint32_t kEps = 23;
inline constexpr std::uint32_t kHtml = 27;
inline constexpr std::uint32_t kLzh = 31;
inline constexpr std::uint32_t kMdb = 34;
inline constexpr std::uint32_t kMny = 35;
inline constexpr std::uint32_t kOle = 42;
inline constexpr std::uint32_t kOne = 43;
inline constexpr std::uint32_t kPdf = 44;
inline constexpr std::uint32_t kPpt = 46;
inline constexpr std::uint32_t kPst = 50;
inline constexpr std::uint32_t kRar = 52;
inline constexpr std::uint32_t kRtf = 54;
inline constexpr std::uint32_t kTar = 57;
inline constexpr std::uint32_t kVsd = 59;  // a Visio drawing in a compound file
inline constexpr std::uint32_t kWpd = 61;
inline constexpr std::uint32_t kXls = 64;
inline constexpr std::uint32_t kZip = 65;
inline constexpr std::uint32_t kXlsx = 66;
inline constexpr std::uint32_t kPptx = 67;
inline constexpr std::uint32_t kVsdx = 68;  // a Visio drawing in a ZIP
inline constexpr std::uint32_t kDat = 82;
inline constexpr std::uint32_t kDocx = 84;
inline constexpr std::uint32_t kOdt = 101;  // OpenDocument files: a ZIP whose first member names their kind
inline constexpr std::uint32_t kOds = 102;
inline constexpr std::uint32_t kOdp = 103;
}  // namespace doc_type

// ZIP archives, walked record by record to the end of the central directory; the members' names
// refine the type to DOCX, XLSX, PPTX or the Visio drawing, and a stored "mimetype" member to the
// OpenDocument text, spreadsheet or presentation.
class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  FileZIPAnalyser() : IRawFileAnalyser(doc_type::kZip) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "ZIP"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'P'; }
  // A local header before every member.
  bool HeadersRecurInFile() const override { return true; }
};

// Compound files: the size from the file's allocation table, the type from the root storage's streams.
class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  FileOLEAnalyser() : IRawFileAnalyser(doc_type::kOle) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "OLE"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xD0; }
};

// Word for DOS and Word 2 documents: the size from the header.
class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  FileLowDocAnalyser() : IRawFileAnalyser(doc_type::kDoc) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "DOC"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xDB || b == 0x94; }
};

// PDF: to the last "%%EOF" that no incremental update follows.
class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  FilePDFAnalyser() : IRawFileAnalyser(doc_type::kPdf) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "PDF"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == '%'; }
};

// RAR 1.5 to 4.x (blocks) and RAR 5 (headers of variable-length integers), to the end block.
class FileRARAnalyser : public IRawFileAnalyser {
 public:
  FileRARAnalyser() : IRawFileAnalyser(doc_type::kRar) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "RAR"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'R'; }
};

// Cabinet files: the size from the header.
class FileCABAnalyser : public IRawFileAnalyser {
 public:
  FileCABAnalyser() : IRawFileAnalyser(doc_type::kCab) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "CAB"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'M'; }
};

// POSIX and GNU tar: member headers (checksummed) to the two zero blocks and the record's padding.
class FileTARAnalyser : public IRawFileAnalyser {
 public:
  FileTARAnalyser() : IRawFileAnalyser(doc_type::kTar) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "TAR"; }
  // A header block before every member.
  bool HeadersRecurInFile() const override { return true; }
};

// LHA archives: headers of levels 0, 1 and 2 to the end byte.
class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  FileLZHAnalyser() : IRawFileAnalyser(doc_type::kLzh) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "LZH"; }
};

// RTF: to the brace that closes the first group, escaped braces and \bin data skipped.
class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  FileRTFAnalyser() : IRawFileAnalyser(doc_type::kRtf) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "RTF"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == '{'; }
};

// HTML in a single-byte encoding or UTF-8: to "</html>" in any case, or to the first zero byte.
class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  FileHTMAnalyser() : IRawFileAnalyser(doc_type::kHtml) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "HTML"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == '<' || b == 0xEF; }
};

// HTML in UTF-16LE with a byte-order mark.
class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  FileUnicodeHTMAnalyser() : IRawFileAnalyser(doc_type::kHtml) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "UTML"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xFF; }
};

// Compiled HTML help: the size from the header.
class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  FileCHMAnalyser() : IRawFileAnalyser(doc_type::kChm) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "CHM"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'I'; }
};

// Outlook personal folders: the size from the header's end-of-file field.
class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  FilePSTAnalyser() : IRawFileAnalyser(doc_type::kPst) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "PST"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == '!'; }
};

// Outlook Express folders: the size from the header.
class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  FileDBXAnalyser() : IRawFileAnalyser(doc_type::kDbx) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "DBX"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xCF || b == 'J'; }
};

// Access databases (Jet 3, Jet 4 and ACE): the pages up to the first that is no database page.
class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  FileMDBAnalyser() : IRawFileAnalyser(doc_type::kMdb) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "MDB"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0; }
};

// AutoCAD drawings of the versions R11/12 to 2004.
class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  FileDWGAnalyser() : IRawFileAnalyser(doc_type::kDwg) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "DWG"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 'A'; }
};

// DXF drawings in text form: to the "EOF" group.
class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  FileDXFAnalyser() : IRawFileAnalyser(doc_type::kDxf) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "DXF"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == ' ' || b == '0'; }
};

// Encapsulated PostScript with a binary header: to the end of its furthest section.
class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  FileEPSAnalyser() : IRawFileAnalyser(doc_type::kEps) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "EPS"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xC5; }
};

// OneNote sections: a fixed size of 1 MiB, cut to the device.
class FileONEAnalyser : public IRawFileAnalyser {
 public:
  FileONEAnalyser() : IRawFileAnalyser(doc_type::kOne) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "ONE"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0xE4; }
};

// Internet Explorer history and account data files: recognised, never sized.
class FileDATAnalyser : public IRawFileAnalyser {
 public:
  FileDATAnalyser() : IRawFileAnalyser(doc_type::kDat) {}
  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo&, IDevice&) override { return 0; }
  const char* GetTypeName() const override { return ".DAT"; }
  bool MayAcceptFirstByte(std::uint8_t b) const override { return b == 0x30; }
};

// Types kept in the catalogue for the check of recovered files; their checks never match.
class FileNeverAnalyser : public IRawFileAnalyser {
 public:
  FileNeverAnalyser(std::uint32_t typeId, const char* name) : IRawFileAnalyser(typeId), name_(name) {}
  int CheckSignature(const std::uint8_t*, CRawFileInfo&) override { return 0; }
  int DetermineSize(CRawFileInfo&, IDevice&) override { return 0; }
  const char* GetTypeName() const override { return name_; }
  bool MayAcceptFirstByte(std::uint8_t) const override { return false; }

 private:
  const char* name_;
};

class FileCPTAnalyser : public FileNeverAnalyser {
 public:
  FileCPTAnalyser() : FileNeverAnalyser(doc_type::kCpt, "CPT") {}
};
class FileMNYAnalyser : public FileNeverAnalyser {
 public:
  FileMNYAnalyser() : FileNeverAnalyser(doc_type::kMny, "MNY") {}
};
class FileWPDAnalyser : public FileNeverAnalyser {
 public:
  FileWPDAnalyser() : FileNeverAnalyser(doc_type::kWpd, "WPD") {}
};

}  // namespace korvex
