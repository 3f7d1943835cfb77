// SPDX-License-Identifier: GPL-3.0-or-later
// The user who asked for this run. Reading a drive needs root, so users start us through sudo or
// pkexec; what we create for them (recovered files, their folders, recovery states, preview copies, the
// application folder) must then be theirs, or they cannot open it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace korvex::platform {

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// What the invoking user is told from: an environment lookup (null or "" when unset) and the password
// database (a uid's primary group; nothing when the uid has no entry).
struct InvokingUserSources {
  std::function<const char*(const char*)> environment;
  std::function<std::optional<gid_t>(uid_t)> primaryGroup;
};

// The user behind sudo ($SUDO_UID, $SUDO_GID) or else pkexec ($PKEXEC_UID, its group from the password
// database), when one is named with a valid number other than root's. Nothing otherwise.
std::optional<InvokingUser> FindInvokingUser(const InvokingUserSources& sources);

// The invoking user of this process, only while it runs as root (no one else may give files away).
std::optional<InvokingUser> CurrentInvokingUser();

// Gives the open file or folder `fd` to the invoking user, keeping its mode. True when done or when
// there is no invoking user.
bool GiveToInvokingUser(int fd);

// The home folder of `uid` from the password database; empty when it has none.
std::string HomeFolderOf(uid_t uid);

}  // namespace korvex::platform
