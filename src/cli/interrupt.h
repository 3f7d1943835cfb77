// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C and SIGTERM in korvex-cli: the first asks the running scan or save to stop (as a stopped scan
// and the writer's Cancel do) so that the command prints what it has and ends with status 130; a second
// ends the process at once.
#pragma once

namespace korvex::cli {

constexpr int kInterruptedStatus = 130;

// Catches SIGINT and SIGTERM for the rest of the process.
void CatchInterrupts();
// True once a SIGINT or SIGTERM has been caught.
bool Interrupted();

}  // namespace korvex::cli
