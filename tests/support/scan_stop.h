// SPDX-License-Identifier: GPL-3.0-or-later
// What scan tests share about stopping a scan: a sink that asks to stop after a given block, and the
// sample card with its files' sectors repeated 40 blocks on, so that a stop falls between finds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scan/progress_sink.h"

namespace korvex::test {

class StoppingSink : public CSearchProgress {
 public:
  explicit StoppingSink(std::uint64_t stopAfter) : stopAfter_(stopAfter) {}
  void Progress(std::uint64_t position, std::int32_t force) override {
    CSearchProgress::Progress(position, force);
    if (position == stopAfter_)
      SetStopRequested(1);
  }

 private:
  std::uint64_t stopAfter_;
};

// Writes the spread card to `path`; a scan stopped after block 20 has found some files, not all.
inline void WriteSpreadCard(const std::string& path) {
  std::vector<std::uint8_t> card = ReadFixture("card/sample_card.img");
  std::copy(card.begin() + 1000 * 512, card.begin() + 3000 * 512, card.begin() + 41000 * 512);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
}

}  // namespace korvex::test
