#pragma once
// Runs the built radcal program, as an operator would, and collects what it printed.

#include <fmt/core.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace radcal::testing {

struct ProgramRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command line and collects its standard output.
inline ProgramRun run_command(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline ProgramRun run_radcal(const std::string& arguments) {
  return run_command(fmt::format("{} {} 2>&1", RADCAL_EXE, arguments));
}

// Built with fmt: GCC 12 reports a false -Wrestrict on chained string concatenation.
inline std::string quoted(const std::filesystem::path& p) {
  return fmt::format("'{}'", p.string());
}

}  // namespace radcal::testing
