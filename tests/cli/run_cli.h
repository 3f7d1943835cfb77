// SPDX-License-Identifier: GPL-3.0-or-later
// Runs korvex-cli with arguments and collects its standard output and exit status.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace korvex {

struct CliRun {
  int status;
  std::string out;
};

// `redirect` says where the streams go (what reaches the pipe is collected); `prefix` comes before the
// program, such as a `timeout`.
inline CliRun RunCli(const std::string& arguments, const char* redirect = " 2>/dev/null",
                     const char* prefix = "") {
  const std::string command = prefix + std::string(KORVEX_CLI) + " " + arguments + redirect;
  FILE* pipe = popen(command.c_str(), "r");
  CliRun run{-1, {}};
  if (!pipe)
    return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The same, collecting standard error instead of standard output.
inline CliRun RunCliStderr(const std::string& arguments, const char* prefix = "") {
  return RunCli(arguments, " 2>&1 >/dev/null", prefix);
}

// The files of a recover's JSON `result` that are damaged are exactly those `expected` names by start
// sector, each with the problem given beside it; the summary counts them.
inline void ExpectDamagedExactly(const nlohmann::json& result,
                                 const std::map<std::uint64_t, std::string>& expected) {
  std::size_t damaged = 0;
  for (const auto& file : result["files"]) {
    const auto want = expected.find(file["startSector"].get<std::uint64_t>());
    if (want == expected.end()) {
      EXPECT_NE(file["condition"], "damaged") << file["path"] << " " << file["problems"];
      continue;
    }
    ++damaged;
    EXPECT_EQ(file["condition"], "damaged") << file["path"];
    const auto problems = file["problems"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(problems.begin(), problems.end(), want->second), problems.end())
        << file["path"] << " " << file["problems"];
  }
  EXPECT_EQ(damaged, expected.size());
  EXPECT_EQ(result["damaged"], expected.size());
}

// A test with a private output folder `out_`, removed with everything in it afterwards.
class CliOutFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    out_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(out_, error);
  }
  // Runs korvex-cli expecting exit status 0 and parses its JSON output (an empty object when it fails).
  nlohmann::json Run(const std::string& arguments) {
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.status, 0) << arguments;
    return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json::object();
  }
  std::filesystem::path out_;
};

}  // namespace korvex
