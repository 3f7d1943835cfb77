// Runs korvex-cli with arguments and collects its standard output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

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

}  // namespace korvex
