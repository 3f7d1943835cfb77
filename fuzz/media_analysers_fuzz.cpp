// SPDX-License-Identifier: GPL-3.0-or-later
// Every audio and video analyser's check and size step over arbitrary device bytes: the input is a
// small device whose first sector is offered to each analyser; the size step runs whatever the check
// said, so that the walks meet crafted headers too.
#include <cstddef>
#include <cstdint>

#include "analyser_fuzz.h"
#include "carving/analysers/media_analysers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static const fuzz::AnalyserList analysers =
      fuzz::MakeAnalysers<File3GPAnalyser, FileMP4Analyser, FileMOVAnalyser, FileRIFFAnalyser,
                          FileASFAnalyser, FileWMVAnalyser, FileMP3Analyser, FileOGGAnalyser, FileFLVAnalyser,
                          FileMIDAnalyser, FileSWFAnalyser, FileAUAnalyser, FileHEIFAnalyser, FileCR3Analyser,
                          FileFLACAnalyser, FileMPGAnalyser, FileAACAnalyser, FileTSAnalyser,
                          FileMTSAnalyser>();
  fuzz::RunAnalysers(data, size, analysers);
  return 0;
}
