// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/invoking_user.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace korvex::platform {

namespace {

// A decimal id with nothing around it; nothing for "", "-1", "12a" or a number too large.
template <typename Id>
std::optional<Id> ParseId(const char* text) {
  if (!text || !*text)
    return std::nullopt;
  const std::string_view view(text);
  Id value{};
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size())
    return std::nullopt;
  return value;
}

// The password-database entry of `uid` handed to `use`; false when there is none.
template <typename Use>
bool WithPasswordEntry(uid_t uid, Use use) {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  use(*found);
  return true;
}

std::optional<gid_t> PrimaryGroupOf(uid_t uid) {
  gid_t gid = 0;
  if (!WithPasswordEntry(uid, [&](const passwd& entry) { gid = entry.pw_gid; }))
    return std::nullopt;
  return gid;
}

}  // namespace

std::optional<InvokingUser> FindInvokingUser(const InvokingUserSources& sources) {
  const auto env = [&](const char* name) {
    return sources.environment ? sources.environment(name) : nullptr;
  };
  const auto group = [&](uid_t uid) {
    return sources.primaryGroup ? sources.primaryGroup(uid) : std::nullopt;
  };
  InvokingUser user;
  if (const auto uid = ParseId<uid_t>(env("SUDO_UID"))) {
    auto gid = ParseId<gid_t>(env("SUDO_GID"));
    if (!gid)
      gid = group(*uid);
    if (!gid)
      return std::nullopt;
    user = {*uid, *gid};
  } else if (const auto pkexec = ParseId<uid_t>(env("PKEXEC_UID"))) {
    // pkexec names the user alone; the group is the user's primary one.
    const auto gid = group(*pkexec);
    if (!gid)
      return std::nullopt;
    user = {*pkexec, *gid};
  } else {
    return std::nullopt;
  }
  if (user.uid == 0)
    return std::nullopt;  // root asked for root: nothing to give away
  return user;
}

std::optional<InvokingUser> CurrentInvokingUser() {
  if (geteuid() != 0)
    return std::nullopt;
  return FindInvokingUser(
      {[](const char* name) -> const char* { return std::getenv(name); }, PrimaryGroupOf});
}

bool GiveToInvokingUser(int fd) {
  const auto user = CurrentInvokingUser();
  return !user || fchown(fd, user->uid, user->gid) == 0;
}

std::string HomeFolderOf(uid_t uid) {
  std::string home;
  WithPasswordEntry(uid, [&](const passwd& entry) { home = entry.pw_dir ? entry.pw_dir : ""; });
  return home;
}

}  // namespace korvex::platform
