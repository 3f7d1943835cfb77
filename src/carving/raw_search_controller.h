// SPDX-License-Identifier: GPL-3.0-or-later
// CRAWSearchController: the signature search. Every device sector start of every block is offered to
// the analysers in registry order; the first that accepts it claims it and sizes the file.
//
// A sector inside a find is no find of its own when the find's format says so (CRawFileInfo::
// enclosedBytes, set by each size step):
//   part of the find   ZIP and its documents (to the end record), TAR, OLE compound files, PDF (to a
//                      last %%EOF whose startxref leads into the file), RIFF (AVI, WAV, WebP, CDR, when
//                      the chunks end where the length says), the ISO base media family and QuickTime
//                      (the boxes walked), Matroska of unknown size, MPEG program and transport
//                      streams, MP3, AAC, Ogg, FLV, FLAC (the packs, packets, frames, pages or tags
//                      walked; nothing else starts inside a stream whose every packet or frame was
//                      found where the previous one ends), JPEG (its header segments only, where the
//                      Exif thumbnail is);
//   finds of their own everything sized by an end search, a declared length alone or a limit (a
//                      JPEG's scan data, texts, RTF, HTML, RF64, ASF, Matroska of known size, TIFF,
//                      the pictures, the compressed streams), and the user's signature scripts: a file
//                      written over such a find's tail is still found.
// Headers that recur inside a file of the same analyser (HeadersRecurInFile) are part of it as well.
#pragma once

#include <vector>

#include <cstdint>
#include <utility>
#include <vector>

#include "carving/analyser_registry.h"
#include "carving/content_check_worker.h"
#include "carving/raw_file_info.h"
#include "scan/search_controller.h"

namespace korvex {

class CRAWSearchController : public IFileSystemSearchController {
 public:
  // Uses the process-wide registry unless given another one.
  explicit CRAWSearchController(AnalyserRegistry* registry = nullptr)
      : registry_(registry ? registry : &AnalyserRegistry::Instance()) {}

  void Attach(IDevice* device) override { device_ = device; }
  void SetBlockSectors(std::uint32_t sectors) override { blockSectors_ = sectors; }
  // Rebuilds the registry from the enabled types; a resumed scan takes up where the finds of the
  // attached list (those made before the stop) end.
  void Begin(bool resumed) override;
  // Waits for the content checks of the pass and gives each find its condition. Damaged pictures are
  // joined from their pieces after the file-system trees are built (JoinSplitPictures), when their
  // copies are known.
  void Finish(iSearch* sink) override;
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override;
  std::int32_t GetKind() override { return kControllerRaw; }
  void CollectCandidates(CandidateList&, IDevice*) override {}
  void SetRawFileList(RawFileList* list) override { list_ = list; }
  void Save(IByteStream&) override {}
  void Load(IByteStream&) override {}
  TreeBuild BuildTree(CSearchedPartitionInfo*, IDevice*, iSearch*, const TreeBuildRequest&) override {
    return {};
  }
  int Accepts(std::int32_t) override { return 0; }

 private:
  // Offers one sector start to the analysers; the find when one claimed and sized it.
  void ExamineSector(const std::uint8_t* unit, std::uint64_t sector, std::uint32_t sectorSize);
  // Records an accepted find once its size is known.
  void Claim(IRawFileAnalyser* analyser, CRawFileInfo& info, std::uint64_t sector, std::uint32_t sectorSize);

  AnalyserRegistry* registry_;
  IDevice* device_ = nullptr;
  std::uint32_t blockSectors_ = 0;
  RawFileList* list_ = nullptr;
  FoundCounters* found_ = nullptr;  // the counters of the block being examined
  // The first sector after every find of this scan so far: the analysers that run last are not asked
  // about sectors before it, so that a text inside a find, or a text's own later sectors, give no find.
  std::uint64_t claimedEnd_ = 0;
  // The first sector after the bytes that the structure of the finds so far accounts for (their
  // enclosedBytes): a sector before it lies inside a file already found whole (a thumbnail in a photo's
  // Exif, a picture stored in a document, a sound in a video) and is offered to no analyser.
  std::uint64_t enclosedEnd_ = 0;
  // The content checks of the finds, beside the scan's thread; their results reach the list in Finish.
  ContentCheckWorker checks_;
  // Per analyser whose headers recur inside its files, the first sector after its finds so far. A header
  // it accepts before that sector belongs to a file it has already found whole (an MPEG pack, an
  // archive's member): no find, and no second walk to the file's end.
  std::vector<std::pair<const IRawFileAnalyser*, std::uint64_t>> streamEnds_;
  std::uint64_t& StreamEnd(const IRawFileAnalyser* analyser);
};

}  // namespace korvex
