// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/app_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/invoking_user.h"

namespace korvex::platform {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "" : executable.parent_path().string();
}

// A program installed among the system's (below /usr, or in /bin or /sbin) never writes beside itself:
// those folders belong to the package manager, even when the user (root) may write there.
bool IsSystemProgramFolder(const std::string& folder) {
  for (const std::string root : {"/usr", "/bin", "/sbin"}) {
    if (folder == root || folder.starts_with(root + "/"))
      return true;
  }
  return false;
}

}  // namespace

std::string ChooseApplicationFolder(const AppFolderSources& sources,
                                    const std::function<bool(const std::string&)>& writable) {
  if (!sources.korvexHome.empty())
    return sources.korvexHome;
  if (!sources.executableFolder.empty() && !IsSystemProgramFolder(sources.executableFolder) &&
      writable(sources.executableFolder))
    return sources.executableFolder;
  // XDG: a relative $XDG_DATA_HOME is invalid and is ignored.
  if (!sources.xdgDataHome.empty() && sources.xdgDataHome.front() == '/')
    return sources.xdgDataHome + "/korvex";
  if (!sources.home.empty())
    return sources.home + "/.local/share/korvex";
  return "";
}

namespace {

// mkdir -p with mode 0700; every folder made is given to the invoking user.
bool MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& part : folder) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      GiveToInvokingUser(fd);
      ::close(fd);
    }
  }
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

AppFolderSources CurrentAppFolderSources() {
  // sudo may keep root's $HOME; the folder belongs in the home of the user who asked.
  const auto user = CurrentInvokingUser();
  return {Environment("KORVEX_HOME"), ExecutableFolder(), Environment("XDG_DATA_HOME"),
          user ? HomeFolderOf(user->uid) : Environment("HOME")};
}

std::string ApplicationFolder() {
  const std::string folder = ChooseApplicationFolder(CurrentAppFolderSources(), [](const std::string& path) {
    return ::access(path.c_str(), W_OK | X_OK) == 0;
  });
  if (folder.empty())
    return "";
  std::error_code error;
  if (std::filesystem::is_directory(folder, error))
    return folder;
  return MakeFolders(folder) ? folder : "";
}

}  // namespace korvex::platform
