// SPDX-License-Identifier: GPL-3.0-or-later
// The compressed, database and text analysers' checks and size steps over arbitrary device bytes: the
// input is a small device whose first sector is offered to each analyser; the size step runs whatever
// the check said, so that the decoders and the footer search meet crafted streams too.
#include <cstddef>
#include <cstdint>

#include "analyser_fuzz.h"
#include "carving/analysers/compressed_analysers.h"
#include "carving/analysers/text_analyser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static const fuzz::AnalyserList analysers =
      fuzz::MakeAnalysers<File7ZAnalyser, FileXZAnalyser, FileBZ2Analyser, FileGZAnalyser, FileSQLiteAnalyser,
                          FileTXTAnalyser>();
  fuzz::RunAnalysers(data, size, analysers);
  (void)TextLength(data, size);
  (void)ClassifyText(data, size < 512 ? size : 512);
  return 0;
}
