// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of the application folder, from the environment and the executable's folder.
#include "platform/app_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvex::platform {
namespace {

// Each case fixes the sources and whether the executable's folder is writable, and the cases set
// the precedence. A non-empty KORVEX_HOME wins. Next comes a writable executable folder, unless it
// is /usr/bin, /usr/local/bin, /sbin or /usr. Next comes the XDG folder plus "korvex", but only
// when that folder is absolute. Last comes home/.local/share/korvex, and all-empty sources give
// "". /usrlocal/korvex is kept, so /usr counts only as a whole path component, not as a text
// prefix.
TEST(AppFolder, ChosenInOrderOfPrecedence) {
  struct Case {
    AppFolderSources sources;
    bool executableWritable;
    std::string expected;
  };
  const Case cases[] = {
      {{"/data/korvex", "/opt/korvex", "/xdg", "/home/u"}, true, "/data/korvex"},
      {{"", "/opt/korvex", "/xdg", "/home/u"}, true, "/opt/korvex"},
      {{"", "/usr/bin", "/xdg", "/home/u"}, false, "/xdg/korvex"},
      {{"", "/usr/bin", "", "/home/u"}, false, "/home/u/.local/share/korvex"},
      {{"", "/usr/bin", "relative", "/home/u"}, false, "/home/u/.local/share/korvex"},
      // Run by root, an installed program may write its own folder but keeps its states in the home.
      {{"", "/usr/bin", "/xdg", "/root"}, true, "/xdg/korvex"},
      {{"", "/usr/local/bin", "", "/root"}, true, "/root/.local/share/korvex"},
      {{"", "/sbin", "", "/root"}, true, "/root/.local/share/korvex"},
      {{"", "/usr", "", "/root"}, true, "/root/.local/share/korvex"},
      {{"", "/usrlocal/korvex", "", "/root"}, true, "/usrlocal/korvex"},
      {{"", "", "", ""}, false, ""},
  };
  for (const Case& c : cases) {
    // The writability check ignores the path it is given and returns the case's flag. The streamed
    // text names the home and the executable folder, so a failing case can be told apart.
    EXPECT_EQ(ChooseApplicationFolder(c.sources, [&](const std::string&) { return c.executableWritable; }),
              c.expected)
        << c.sources.korvexHome << " | " << c.sources.executableFolder;
  }
}

TEST(AppFolder, KorvexHomeIsMadeWhenMissing) {
  // The process id keeps the folders of test processes that run at the same time apart.
  const auto root =
      std::filesystem::temp_directory_path() / ("korvex_app_folder_" + std::to_string(::getpid()));
  // Leftovers of an earlier run are cleared, so the folder really is missing.
  std::filesystem::remove_all(root);
  const auto folder = root / "a" / "b";
  // The folder is two levels below a missing root, so ApplicationFolder must also make the folders
  // in between.
  ASSERT_EQ(::setenv("KORVEX_HOME", folder.c_str(), 1), 0);
  EXPECT_EQ(ApplicationFolder(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Masking with perms::all compares only the permission bits, so the folder must be 0700, private
  // to its owner.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  ::unsetenv("KORVEX_HOME");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace korvex::platform
