// SPDX-License-Identifier: GPL-3.0-or-later
// Reading drives this process may not open itself: a front end hands the wizard's flow an opener that
// asks a privileged service of the desktop to open the drive read-only on the user's behalf.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace korvex {

// How a drive the process may not open was asked for.
enum class DriveAccess {
  kNotAsked,     // there is no opener, or no drive needed one
  kRefused,      // the service is there and the user was not authorised (the password was not given)
  kFailed,       // the service is there but could not open it for another reason
  kUnavailable,  // no service to ask (no system bus, the service is not installed or does not know it)
};

struct DriveOpenAnswer {
  UniqueFd descriptor;  // open read-only when the drive was opened
  DriveAccess access = DriveAccess::kNotAsked;
  std::string reason;  // why there is no descriptor, in the service's words
};

class IDriveOpener {
 public:
  virtual ~IDriveOpener() = default;
  // Opens the drive node `path` read-only; called on the flow's listing worker, which may wait there
  // for as long as the user takes to answer a password question.
  virtual DriveOpenAnswer OpenReadOnly(const std::string& path) = 0;
};

}  // namespace korvex
