// SPDX-License-Identifier: GPL-3.0-or-later
// Opens drives the user may not read through UDisks2 on the system bus, as desktop disk tools do: the
// block object of the node is found with Manager.ResolveDevice and opened with Block.OpenForBackup,
// which opens read-only and has polkit ask for the administrator password (once, while polkit keeps
// the answer); a node that is busy (mounted) is opened with Block.OpenDevice in mode "r" instead,
// read-only as well. Write access is never asked for. The window itself never runs as root.
#pragma once

#include <QString>

#include "app/drive_opener.h"

namespace korvex {

class CUDisksOpener : public IDriveOpener {
 public:
  // The system bus.
  CUDisksOpener() = default;
  // The bus at `busAddress` (a private bus that serves the same names).
  explicit CUDisksOpener(QString busAddress) : busAddress_(std::move(busAddress)) {}

  // Blocks until UDisks2 answers, for as long as the user takes to type the password. The descriptor
  // is checked to be open read-only; one open for writing is closed and refused.
  DriveOpenAnswer OpenReadOnly(const std::string& path) override;

  // How long one call may wait (the password question included), in milliseconds.
  static constexpr int kCallTimeoutMs = 10 * 60 * 1000;

 private:
  QString busAddress_;
};

}  // namespace korvex
