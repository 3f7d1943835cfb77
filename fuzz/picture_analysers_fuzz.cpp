// SPDX-License-Identifier: GPL-3.0-or-later
// Every picture analyser's check and size step over arbitrary device bytes: the input is a small
// device whose first sector is offered to each analyser; the size step runs whatever the check said,
// so that the walks meet crafted headers too.
#include <cstddef>
#include <cstdint>

#include "analyser_fuzz.h"
#include "carving/analysers/picture_analysers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static const fuzz::AnalyserList analysers =
      fuzz::MakeAnalysers<FileJPGAnalyser, FileTIFAnalyser, FileCRWAnalyser, FilePNGAnalyser, FileGIFAnalyser,
                          FileBMPAnalyser, FilePSDAnalyser, FilePSPAnalyser, FileICOAnalyser, FileEMFAnalyser,
                          FileWMFAnalyser>();
  fuzz::RunAnalysers(data, size, analysers);
  return 0;
}
