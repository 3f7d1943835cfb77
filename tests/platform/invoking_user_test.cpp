// SPDX-License-Identifier: GPL-3.0-or-later
// The user behind sudo or pkexec, and what is made for that user.
#include "platform/invoking_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "environment.h"
#include "platform/app_folder.h"

namespace korvex::platform {
namespace {

TEST(InvokingUser, ToldFromSudoElsePkexec) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<uid_t> uid;  // nothing: no invoking user
    gid_t gid;
  };
  // The password database of the cases: uid 1000 has group 100, uid 1001 has no entry.
  const auto group = [](uid_t uid) -> std::optional<gid_t> {
    return uid == 1000 ? std::optional<gid_t>(100) : std::nullopt;
  };
  const Case cases[] = {
      {{{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}}, 1000, 1000},
      {{{"SUDO_UID", "1000"}}, 1000, 100},          // group from the database
      {{{"SUDO_UID", "1001"}}, std::nullopt, 0},    // neither a group nor an entry
      {{{"PKEXEC_UID", "1000"}}, 1000, 100},        // pkexec names the user alone
      {{{"PKEXEC_UID", "1001"}}, std::nullopt, 0},  // unknown user
      {{{"SUDO_UID", "1000"}, {"SUDO_GID", "5"}, {"PKEXEC_UID", "7"}}, 1000, 5},
      {{{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, std::nullopt, 0},  // root asked for root
      {{{"SUDO_UID", ""}, {"SUDO_GID", "1000"}}, std::nullopt, 0},
      {{{"SUDO_UID", "-1"}, {"SUDO_GID", "1000"}}, std::nullopt, 0},
      {{{"SUDO_UID", "1000x"}, {"SUDO_GID", "1000"}}, std::nullopt, 0},
      {{{"SUDO_UID", "99999999999"}, {"SUDO_GID", "1000"}}, std::nullopt, 0},
      {{}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    const auto user = FindInvokingUser({env, group});
    std::string told;
    for (const auto& [name, value] : c.environment)
      told += name + "=" + value + " ";
    ASSERT_EQ(user.has_value(), c.uid.has_value()) << told;
    if (user) {
      EXPECT_EQ(user->uid, *c.uid) << told;
      EXPECT_EQ(user->gid, c.gid) << told;
    }
  }
}

// Root can give files away; elsewhere these tests cannot run.
class AsRootUnderSudo : public ::testing::Test {
 protected:
  static constexpr uid_t kUser = 65534;
  static constexpr gid_t kGroup = 65534;
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to give files to another user";
    environment_.Set("SUDO_UID", std::to_string(kUser).c_str());
    environment_.Set("SUDO_GID", std::to_string(kGroup).c_str());
    environment_.Set("PKEXEC_UID", nullptr);
    root_ = std::filesystem::temp_directory_path() / ("korvex_invoking_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  korvex::testing::ScopedEnvironment environment_;
  std::filesystem::path root_;
};

TEST_F(AsRootUnderSudo, TheApplicationFolderIsMadeForTheInvokingUser) {
  ASSERT_EQ(std::filesystem::create_directory(root_), true);
  const auto folder = root_ / "a" / "b";
  environment_.Set("KORVEX_HOME", folder.c_str());
  EXPECT_EQ(ApplicationFolder(), folder.string());
  // The folders made belong to the user, privately; the one that existed stays root's.
  for (const auto& [path, uid] : {std::pair{root_ / "a", kUser}, {folder, kUser}, {root_, uid_t{0}}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(AsRootUnderSudo, TheHomeIsTheInvokingUsersNotRoots) {
  environment_.Set("HOME", "/root");
  EXPECT_EQ(CurrentAppFolderSources().home, HomeFolderOf(kUser));
  EXPECT_NE(HomeFolderOf(kUser), "/root");
}

}  // namespace
}  // namespace korvex::platform
