// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/version.h"

#include "korvex_version.h"

namespace korvex {

const char* ReleaseVersion() {
  return KORVEX_VERSION;
}

std::string VersionText() {
  std::string text = ReleaseVersion();
  // Empty when the program was built outside a checkout, and then the text is the release number
  // alone.
  const std::string revision = SourceRevision();
  if (!revision.empty())
    text += " (git " + revision + ")";
  return text;
}

}  // namespace korvex
