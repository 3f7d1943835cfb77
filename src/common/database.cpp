// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/database.h"

namespace korvex {

CDataBase::CDataBase() = default;

CDataBase::~CDataBase() = default;

CDataBase& CDataBase::Instance() {
  // Function-local static: built on the first call, with its initialisation made thread-safe by
  // the language.
  static CDataBase instance;
  return instance;
}

void CDataBase::ResetFoundCounters() {
  // Relaxed stores: each counter is zeroed on its own, ordered against no other memory.
  for (auto* counter : {&foundPictures, &foundVideos, &foundDocuments, &foundArchives, &foundTotal})
    counter->store(0, std::memory_order_relaxed);
}

void CDataBase::ResetProbe() {
  // Only the probe results are cleared; analysisMode is left as it was.
  probeFileCount = 0;
  probeTried = 0;
  probePassed = 0;
  probeStop = 0;
  rootHasDirectories = 0;
}

}  // namespace korvex
