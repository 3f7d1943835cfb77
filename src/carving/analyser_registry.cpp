// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/analyser_registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "carving/analysers/compressed_analysers.h"
#include "carving/analysers/document_analysers.h"
#include "carving/analysers/media_analysers.h"
#include "carving/analysers/picture_analysers.h"
#include "carving/analysers/text_analyser.h"
#include "carving/custom_file_analyser.h"
#include "model/file_type_catalogue.h"

namespace korvex {

namespace {

// Class name of the script-driven analyser. Catalogue types with no built-in analyser name it, ids
// outside the table fall back to it through kScriptType, and it is the last entry of
// BuiltInAnalyserClasses.
constexpr const char* kCustom = "CustomFileAnalyser";

// Analyser classes of the built-in type ids 0..84 and of the types added after them.
constexpr std::array<CatalogueAnalysers, FileTypeCatalogue::kLastAddedId + 1> kAnalysers{{
    {{nullptr, nullptr}},                             // 0 Raw
    {{"File3GPAnalyser", nullptr}},                   // 1 3GP
    {{"FileONEAnalyser", nullptr}},                   // 2 ADP
    {{"FileRIFFAnalyser", nullptr}},                  // 3 ANI
    {{"FilePDFAnalyser", nullptr}},                   // 4 AI
    {{"FileASFAnalyser", nullptr}},                   // 5 ASF
    {{"FileAUAnalyser", nullptr}},                    // 6 AU
    {{"FileRIFFAnalyser", nullptr}},                  // 7 AVI
    {{"FileBMPAnalyser", nullptr}},                   // 8 BMP
    {{"FileCABAnalyser", nullptr}},                   // 9 CAB
    {{"FileRIFFAnalyser", nullptr}},                  // 10 CDR
    {{"FileCHMAnalyser", nullptr}},                   // 11 CHM
    {{"FileRIFFAnalyser", nullptr}},                  // 12 CLK
    {{"FileRIFFAnalyser", nullptr}},                  // 13 CMX
    {{"FileCPTAnalyser", nullptr}},                   // 14 CPT
    {{"FileCRWAnalyser", nullptr}},                   // 15 CRW
    {{"FileRIFFAnalyser", nullptr}},                  // 16 CSL
    {{"FileICOAnalyser", nullptr}},                   // 17 CUR
    {{"FileDBXAnalyser", nullptr}},                   // 18 DBX
    {{"FileOLEAnalyser", "FileLowDocAnalyser"}},      // 19 DOC
    {{"FileDWGAnalyser", nullptr}},                   // 20 DWG
    {{"FileDXFAnalyser", nullptr}},                   // 21 DXF
    {{"FileEMFAnalyser", nullptr}},                   // 22 EMF
    {{"FileEPSAnalyser", nullptr}},                   // 23 EPS
    {{"FileFLVAnalyser", nullptr}},                   // 24 FLV
    {{"FileGIFAnalyser", nullptr}},                   // 25 GIF
    {{"FileGZAnalyser", nullptr}},                    // 26 GZ
    {{"FileHTMAnalyser", "FileUnicodeHTMAnalyser"}},  // 27 HTML
    {{"FileICOAnalyser", nullptr}},                   // 28 ICO
    {{"FileJPGAnalyser", nullptr}},                   // 29 JPG picture
    {{kCustom, nullptr}},                             // 30 JPG photo
    {{"FileLZHAnalyser", nullptr}},                   // 31 LZH
    {{"FileOLEAnalyser", nullptr}},                   // 32 MAX
    {{"FileMIDAnalyser", nullptr}},                   // 33 MID
    {{"FileMDBAnalyser", nullptr}},                   // 34 MDB
    {{"FileMNYAnalyser", nullptr}},                   // 35 MNY
    {{"FileOLEAnalyser", nullptr}},                   // 36 MOF
    {{"FileMOVAnalyser", nullptr}},                   // 37 MOV
    {{"FileMP3Analyser", nullptr}},                   // 38 MP3
    {{"FileMP4Analyser", nullptr}},                   // 39 MP4
    {{"FileOGGAnalyser", nullptr}},                   // 40 OGG
    {{"FileOLEAnalyser", nullptr}},                   // 41 MPP
    {{"FileOLEAnalyser", nullptr}},                   // 42 OLE
    {{"FileONEAnalyser", nullptr}},                   // 43 ONE
    {{"FilePDFAnalyser", nullptr}},                   // 44 PDF
    {{"FilePNGAnalyser", nullptr}},                   // 45 PNG
    {{"FileOLEAnalyser", nullptr}},                   // 46 PPT
    {{"FileOLEAnalyser", nullptr}},                   // 47 PUB
    {{"FilePSDAnalyser", nullptr}},                   // 48 PSD
    {{"FilePSPAnalyser", nullptr}},                   // 49 PSP
    {{"FilePSTAnalyser", nullptr}},                   // 50 PST
    {{kCustom, nullptr}},                             // 51 QPW
    {{"FileRARAnalyser", nullptr}},                   // 52 RAR
    {{"FileRIFFAnalyser", nullptr}},                  // 53 RIFF
    {{"FileRTFAnalyser", nullptr}},                   // 54 RTF
    {{"FileOLEAnalyser", "FileWPDAnalyser"}},         // 55 SHW
    {{"FileSWFAnalyser", nullptr}},                   // 56 SWF
    {{"FileTARAnalyser", nullptr}},                   // 57 TAR
    {{"FileTIFAnalyser", nullptr}},                   // 58 TIF
    {{"FileOLEAnalyser", nullptr}},                   // 59 VSD
    {{"FileRIFFAnalyser", nullptr}},                  // 60 WAV
    {{"FileOLEAnalyser", "FileWPDAnalyser"}},         // 61 WPD
    {{"FileOLEAnalyser", "FileWPDAnalyser"}},         // 62 WPG
    {{"FileWMFAnalyser", nullptr}},                   // 63 WMF
    {{"FileOLEAnalyser", nullptr}},                   // 64 XLS
    {{"FileZIPAnalyser", nullptr}},                   // 65 ZIP
    {{"FileZIPAnalyser", nullptr}},                   // 66 XLSX
    {{"FileZIPAnalyser", nullptr}},                   // 67 PPTX
    {{"FileZIPAnalyser", nullptr}},                   // 68 VSD
    {{kCustom, nullptr}},                             // 69 PAGES
    {{kCustom, nullptr}},                             // 70 NUMBERS
    {{kCustom, nullptr}},                             // 71 KEY
    {{"FileWMVAnalyser", nullptr}},                   // 72 WMV
    {{kCustom, nullptr}},                             // 73 WMA
    {{kCustom, nullptr}},                             // 74 MKV
    {{kCustom, nullptr}},                             // 75 ARW
    {{kCustom, nullptr}},                             // 76 CR2
    {{kCustom, nullptr}},                             // 77 NEF
    {{kCustom, nullptr}},                             // 78 RAF
    {{kCustom, nullptr}},                             // 79 DNG
    {{kCustom, nullptr}},                             // 80 DNG
    {{kCustom, nullptr}},                             // 81 PEF
    {{"FileDATAnalyser", nullptr}},                   // 82 DAT
    {{kCustom, nullptr}},                             // 83 IND
    {{"FileZIPAnalyser", nullptr}},                   // 84 DOCX
    {{"FileMP4Analyser", nullptr}},                   // 85 M4A
    {{"FileHEIFAnalyser", nullptr}},                  // 86 HEIC
    {{"FileHEIFAnalyser", nullptr}},                  // 87 AVIF
    {{"FileCR3Analyser", nullptr}},                   // 88 CR3
    {{"FileRIFFAnalyser", nullptr}},                  // 89 WEBP
    {{"FileFLACAnalyser", nullptr}},                  // 90 FLAC
    {{"FileMPGAnalyser", nullptr}},                   // 91 MPG
    {{"File7ZAnalyser", nullptr}},                    // 92 7Z
    {{"FileXZAnalyser", nullptr}},                    // 93 XZ
    {{"FileBZ2Analyser", nullptr}},                   // 94 BZ2
    {{"FileSQLiteAnalyser", nullptr}},                // 95 SQLITE
    {{"FileTXTAnalyser", nullptr}},                   // 96 TXT
    {{"FileTXTAnalyser", nullptr}},                   // 97 CSV
    {{"FileTXTAnalyser", nullptr}},                   // 98 JSON
    {{"FileTXTAnalyser", nullptr}},                   // 99 XML
    {{"FileTXTAnalyser", nullptr}},                   // 100 SVG
    {{"FileZIPAnalyser", nullptr}},                   // 101 ODT
    {{"FileZIPAnalyser", nullptr}},                   // 102 ODS
    {{"FileZIPAnalyser", nullptr}},                   // 103 ODP
    {{"FileTSAnalyser", nullptr}},                    // 104 TS
    {{"FileMTSAnalyser", nullptr}},                   // 105 MTS
    {{"FileAACAnalyser", nullptr}},                   // 106 AAC
}};

// The fallback for any type id the table does not cover. A negative id, or one past kLastAddedId,
// is handed to the script analyser with no second class.
constexpr CatalogueAnalysers kScriptType{{kCustom, nullptr}};

}  // namespace

// Returns one or two class names per type; a null slot means no class. For example, id 19 gives
// FileOLEAnalyser then FileLowDocAnalyser, id 30 gives only the script analyser, and id 0 gives
// two nulls, so Rebuild adds nothing for it.
const CatalogueAnalysers& CatalogueAnalysersOf(std::int32_t typeId) {
  // The signed comparison sends negative ids to kScriptType before the cast to size_t could turn
  // them into huge indexes.
  return typeId >= 0 && typeId < static_cast<std::int32_t>(kAnalysers.size())
             ? kAnalysers[static_cast<std::size_t>(typeId)]
             : kScriptType;
}

// Built once, on the first call, as a function-local static. Each entry pairs a class name with a
// factory that makes a new object on every call. The order of this list is the order in which the
// first registry creates its analysers, and so their order inside each first-byte bucket.
const std::vector<AnalyserClass>& BuiltInAnalyserClasses() {
  // One line per analyser class, in the order of the registry's first fill.
  static const std::vector<AnalyserClass> classes = {
      {"FileBMPAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileBMPAnalyser); }},
      {"FileCRWAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileCRWAnalyser); }},
      {"FileEMFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileEMFAnalyser); }},
      {"FileGIFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileGIFAnalyser); }},
      {"FileGZAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileGZAnalyser); }},
      {"FileICOAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileICOAnalyser); }},
      {"FileJPGAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileJPGAnalyser); }},
      {"FilePNGAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FilePNGAnalyser); }},
      {"FilePSDAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FilePSDAnalyser); }},
      {"FilePSPAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FilePSPAnalyser); }},
      {"FileTIFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileTIFAnalyser); }},
      {"FileWMFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileWMFAnalyser); }},
      // Audio and video.
      {"File3GPAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new File3GPAnalyser); }},
      {"FileASFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileASFAnalyser); }},
      {"FileAUAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileAUAnalyser); }},
      {"FileFLVAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileFLVAnalyser); }},
      {"FileMIDAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMIDAnalyser); }},
      {"FileMOVAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMOVAnalyser); }},
      {"FileMP3Analyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMP3Analyser); }},
      {"FileMP4Analyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMP4Analyser); }},
      {"FileOGGAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileOGGAnalyser); }},
      {"FileRIFFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileRIFFAnalyser); }},
      {"FileSWFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileSWFAnalyser); }},
      {"FileWMVAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileWMVAnalyser); }},
      // Types added after the original table.
      {"FileHEIFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileHEIFAnalyser); }},
      {"FileCR3Analyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileCR3Analyser); }},
      {"FileFLACAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileFLACAnalyser); }},
      {"FileMPGAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMPGAnalyser); }},
      {"FileTSAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileTSAnalyser); }},
      {"FileMTSAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMTSAnalyser); }},
      {"FileAACAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileAACAnalyser); }},
      // Documents and archives.
      {"FileZIPAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileZIPAnalyser); }},
      {"FileOLEAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileOLEAnalyser); }},
      {"FileLowDocAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileLowDocAnalyser); }},
      {"FilePDFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FilePDFAnalyser); }},
      {"FileRARAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileRARAnalyser); }},
      {"FileCABAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileCABAnalyser); }},
      {"FileTARAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileTARAnalyser); }},
      {"FileLZHAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileLZHAnalyser); }},
      {"FileRTFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileRTFAnalyser); }},
      {"FileHTMAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileHTMAnalyser); }},
      {"FileUnicodeHTMAnalyser",
       [] { return std::unique_ptr<IRawFileAnalyser>(new FileUnicodeHTMAnalyser); }},
      {"FileCHMAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileCHMAnalyser); }},
      {"FilePSTAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FilePSTAnalyser); }},
      {"FileDBXAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileDBXAnalyser); }},
      {"FileMDBAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMDBAnalyser); }},
      {"FileDWGAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileDWGAnalyser); }},
      {"FileDXFAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileDXFAnalyser); }},
      {"FileEPSAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileEPSAnalyser); }},
      {"FileONEAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileONEAnalyser); }},
      {"FileDATAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileDATAnalyser); }},
      {"FileCPTAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileCPTAnalyser); }},
      {"FileMNYAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileMNYAnalyser); }},
      {"FileWPDAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileWPDAnalyser); }},
      {"File7ZAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new File7ZAnalyser); }},
      {"FileXZAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileXZAnalyser); }},
      {"FileBZ2Analyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileBZ2Analyser); }},
      {"FileSQLiteAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileSQLiteAnalyser); }},
      {"FileTXTAnalyser", [] { return std::unique_ptr<IRawFileAnalyser>(new FileTXTAnalyser); }},
      // The user's signature scripts; the registry hands them their scripts.
      {kCustom, [] { return std::unique_ptr<IRawFileAnalyser>(new CustomFileAnalyser); }},
  };
  // Returned by reference. The vector lives until the program ends, and the registry copies it
  // into classes_.
  return classes;
}

// The process-wide registry, built on first use with every built-in class.
AnalyserRegistry& AnalyserRegistry::Instance() {
  // One object per class, in the order of BuiltInAnalyserClasses.
  static AnalyserRegistry registry(BuiltInAnalyserClasses());
  return registry;
}

// This registry knows its classes, so Append and Rebuild can create objects by name later.
AnalyserRegistry::AnalyserRegistry(std::vector<AnalyserClass> classes) : classes_(std::move(classes)) {
  // Makes one analyser per listed class, keeping classNames_[i] as the name of analysers_[i].
  for (const AnalyserClass& c : classes_)
    Append(c.className);
  // Scripts are attached before indexing, so the index is built from analysers that already hold
  // their scripts.
  AttachScripts();
  // Must run last: it reads the final analysers_ and classNames_.
  IndexByFirstByte();
}

// Takes ready-made objects and leaves classes_ empty. Append then finds no class, so Rebuild would
// empty the registry. No scripts are attached here.
AnalyserRegistry::AnalyserRegistry(std::vector<std::unique_ptr<IRawFileAnalyser>> analysers)
    : analysers_(std::move(analysers)) {
  // Names come from the objects themselves, in the same order, keeping classNames_ aligned with
  // analysers_.
  for (const auto& a : analysers_)
    classNames_.push_back(a->GetTypeName());
  // With classes_ empty, every object is indexed, duplicates of one class included.
  IndexByFirstByte();
}

// Fills one bucket per first-byte value, so a scan only tries the analysers that may accept a
// sector starting with that byte.
void AnalyserRegistry::IndexByFirstByte() {
  // Objects of one class behave alike: when classes are known, a later object of a class can accept
  // nothing that its first object refused, so only the first is indexed.
  std::vector<IRawFileAnalyser*> tried;
  // Compared by text, since classNames_ holds C strings that turn into std::string here.
  std::set<std::string> seen;
  // Indexes run over analysers_ and classNames_ together, which relies on the two vectors having
  // equal length.
  for (std::size_t i = 0; i < analysers_.size(); ++i) {
    // For example, Rebuild with ids 46 and 64 creates two FileOLEAnalyser objects, and only the
    // first enters the index.
    if (classes_.empty() || seen.insert(classNames_[i]).second)
      tried.push_back(analysers_[i].get());
  }
  // Every bucket is rebuilt in full, so none keeps pointers to analysers freed by a previous
  // Rebuild.
  for (std::size_t b = 0; b < byFirstByte_.size(); ++b) {
    // Clearing first prevents an analyser from being listed twice after repeated calls.
    byFirstByte_[b].clear();
    // Candidates keep the order of analysers_, which is the order of the classes or type ids.
    for (IRawFileAnalyser* a : tried) {
      // A bucket stays empty when no analyser accepts that byte.
      if (a->MayAcceptFirstByte(static_cast<std::uint8_t>(b)))
        byFirstByte_[b].push_back(a);
    }
    // The stable partition moves analysers that run last to the end of the bucket and keeps the
    // relative order on both sides. For example, [A, T, B] with T running last becomes [A, B, T].
    const auto last = std::stable_partition(byFirstByte_[b].begin(), byFirstByte_[b].end(),
                                            [](const IRawFileAnalyser* a) { return !a->RunsLast(); });
    // The index of the first analyser that runs last; it equals the bucket size when there is
    // none. In the example above it is 2.
    runsLastFrom_[b] = static_cast<std::size_t>(last - byFirstByte_[b].begin());
  }
}

// Gives every script analyser the same loaded scripts and a way to ask whether the other analysers
// claim a sector.
void AnalyserRegistry::AttachScripts() {
  // Raw pointers into analysers_; they stay valid because the vector is not changed until this
  // function returns.
  std::vector<CustomFileAnalyser*> custom;
  // Duplicates are included: every script object gets scripts, not just the first one of its
  // class.
  for (const auto& a : analysers_) {
    // The static_cast below relies on this flag being true only for CustomFileAnalyser objects.
    if (a->IsScriptAnalyser())
      custom.push_back(static_cast<CustomFileAnalyser*>(a.get()));
  }
  // Without script analysers, no scripts are loaded at all.
  if (custom.empty())
    return;
  // One load per rebuild, shared by every script analyser; a find without a stated size ends at the
  // next sector that any analyser accepts.
  const auto scripts = scriptLoader_ ? scriptLoader_() : LoadScripts();
  // The same loaded scripts are set on each script analyser in turn.
  for (CustomFileAnalyser* a : custom) {
    // Each analyser receives the set loaded once above, so all script objects see the same
    // scripts.
    a->SetScripts(scripts);
    // The probe captures this registry and reads byFirstByte_ when it is called, not now, so it
    // sees the index that IndexByFirstByte builds next. After a Rebuild, it sees the new index.
    a->SetClaimProbe([this](const std::uint8_t* sector) { return AnyAccepts(sector); });
  }
}

// True when any indexed analyser that does not run last recognises the sector. `sector` must be
// non-null and hold as many bytes as the signature checks read.
bool AnalyserRegistry::AnyAccepts(const std::uint8_t* sector) const {
  // Only the bucket of the sector's first byte is tried. An empty registry, or a byte no analyser
  // accepts, gives false.
  for (IRawFileAnalyser* a : byFirstByte_[sector[0]]) {
    // Analysers that run last do not count as a claim; they are skipped rather than stopping the
    // loop.
    if (a->RunsLast())
      continue;
    // A fresh info object per check; what a signature check writes into it is discarded, since
    // only the yes or no answer matters here.
    CRawFileInfo info;
    // An exception from one analyser's check counts as no match, and the search goes on with the
    // next one.
    try {
      // The first analyser that accepts the sector ends the search.
      if (a->CheckSignature(sector, info))
        return true;
    } catch (...) {
    }
  }
  // No analyser in the bucket accepted the sector.
  return false;
}

// Creates one object of the named class. Each call adds a new object, even when the class is
// already present.
void AnalyserRegistry::Append(const char* className) {
  // A linear search over the known classes. An unknown name, or a registry built from objects,
  // adds nothing and reports nothing.
  for (const AnalyserClass& c : classes_) {
    // Names are compared by text, because the names in the catalogue and those in classes_ may be
    // different pointers.
    if (std::strcmp(c.className, className) == 0) {
      // Object and name are pushed together, so the two vectors stay index-aligned.
      analysers_.push_back(c.make());
      // The stored pointer refers to classes_' own name, not to the caller's string.
      classNames_.push_back(c.className);
      // Stops at the first class with this name, so a duplicate class entry would never be used.
      return;
    }
  }
}

// Replaces the analysers with those of the given catalogue types. Between the clear and
// IndexByFirstByte, the buckets still point at freed objects, so nothing may probe or scan until
// this returns.
void AnalyserRegistry::Rebuild(const std::vector<std::int32_t>& typeIds) {
  // Destroys every analyser, the script analysers and their probes included.
  analysers_.clear();
  // Cleared together with analysers_ to keep the two vectors aligned.
  classNames_.clear();
  // Analysers follow the order of typeIds, then the first and second class of each type. For
  // example, {19, 64} gives OLE, LowDoc, OLE.
  for (std::int32_t id : typeIds) {
    // Out-of-range ids get the script analyser through CatalogueAnalysersOf.
    for (const char* className : CatalogueAnalysersOf(id).classes) {
      // Null slots, such as the second slot of most types or both slots of id 0, are skipped.
      if (className)
        Append(className);
    }
  }
  // Loads scripts again only if the new set holds a script analyser.
  AttachScripts();
  // An empty typeIds leaves every bucket empty, and AnyAccepts then always returns false.
  IndexByFirstByte();
}

// Class names in the order analysers were created, each listed once, at its first position.
std::vector<std::string> AnalyserRegistry::EffectiveOrder() const {
  // For ids {19, 64}, this gives FileOLEAnalyser then FileLowDocAnalyser.
  std::vector<std::string> order;
  // Compares by text, like the set that IndexByFirstByte uses to skip later objects of a class.
  std::set<std::string> seen;
  // Walks classNames_, so this order matches the order of analysers_ rather than the order of the
  // class list.
  for (const char* name : classNames_) {
    // Later objects of a class already seen are left out.
    if (seen.insert(name).second)
      order.emplace_back(name);
  }
  // Empty when the registry holds no analysers.
  return order;
}

}  // namespace korvex
