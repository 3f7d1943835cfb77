// SPDX-License-Identifier: GPL-3.0-or-later
// The program's version, as `korvex-cli --version`, `korvex --version` and the wizard's About box show it.
// The release number comes from the project() line of the top CMakeLists.txt; the source revision from
// `git describe` at build time, kept in a source of its own so that a new commit rebuilds only that one.
#pragma once

#include <string>

namespace korvex {

// The release number, such as "0.3.0".
const char* ReleaseVersion();

// What `git describe --tags --always --dirty` said of the checkout the program was built from, such as
// "v0.3.0-4-g1a2b3c4" or "1a2b3c4-dirty"; empty when it was built outside a checkout.
const char* SourceRevision();

// The release number followed, when built from a checkout, by its revision: "0.3.0 (git 1a2b3c4)".
std::string VersionText();

}  // namespace korvex
