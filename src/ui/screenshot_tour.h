// SPDX-License-Identifier: GPL-3.0-or-later
// The screenshot tour: korvex drives its own widgets through the three flows on the disk images it was
// given (the first a card with a volume, the second a drive whose partition table was wiped), writes a
// PNG of every page and dialog into a folder and fails when a flow does not reach its page.
#pragma once

#include <QString>
#include <string>

namespace korvex {

// Returns 0 when every flow reached its page and every picture was written, 1 otherwise.
int RunScreenshotTour(const QString& outDir, const std::string& stateFolder);

}  // namespace korvex
