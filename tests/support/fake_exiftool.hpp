#pragma once
// A stand-in for ExifTool that takes commands as its -stay_open mode does and has the real
// ExifTool run each one (a fresh process per command), except the commands it is told to fail
// on. There it ends as a broken ExifTool would: killed outright in the middle of rewriting the
// file (its copy of the file left beside it), exiting with a complaint, never answering, or
// killed after its program was removed, so that it cannot be started again.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace radcal::testing {

enum class ExifToolFault { killed, exit_status, no_answer, program_gone };

struct ExifToolFaultPlan {
  ExifToolFault fault = ExifToolFault::killed;
  int on_command = 0;        // fails on this command (from 1), counted over every process; 0: none
  const char* on_file = "";  // fails on every command whose arguments hold this text; "": none
};

// The first "exiftool" on PATH.
inline std::filesystem::path real_exiftool() {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string folder; std::getline(path, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "exiftool";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/exiftool";
}

// Writes the stand-in as `folder`/exiftool and returns its path. It counts commands in
// `folder`/commands.
inline std::filesystem::path write_fake_exiftool(const std::filesystem::path& folder,
                                                 const ExifToolFaultPlan& plan) {
  std::filesystem::create_directories(folder);
  const char* fault = plan.fault == ExifToolFault::killed        ? "killed"
                      : plan.fault == ExifToolFault::exit_status ? "exit_status"
                      : plan.fault == ExifToolFault::no_answer   ? "no_answer"
                                                                 : "program_gone";
  const std::filesystem::path program = folder / "exiftool";
  std::ofstream(program)
      << "#!/bin/bash\n"
      << "real='" << real_exiftool().string() << "'\n"
      << "counter='" << (folder / "commands").string() << "'\n"
      << "on_command=" << plan.on_command << "\n"
      << "on_file='" << plan.on_file << "'\n"
      << "fault=" << fault << "\n"
      << R"(# The configuration comes before "-stay_open True -@ -", the common arguments after it.
before=(); after=(); seen=0
while (( $# )); do
  if [[ $1 == -stay_open ]]; then shift 4; seen=1; continue; fi
  if (( seen )); then after+=("$1"); else before+=("$1"); fi
  shift
done
command=()
while IFS= read -r line; do
  if [[ $line == False && ${command[-1]} == -stay_open ]]; then exit 0; fi
  if [[ $line != -execute* ]]; then command+=("$line"); continue; fi
  n=$(( $(cat "$counter" 2>/dev/null || echo 0) + 1 ))
  echo $n > "$counter"
  if (( n == on_command )) || [[ -n $on_file && "${command[*]}" == *"$on_file"* ]]; then
    case $fault in
      killed)
        for a in "${command[@]}"; do [[ $a == /* ]] && echo partial > "${a}_exiftool_tmp"; done
        kill -9 $$ ;;
      exit_status) echo "Error: cannot go on" >&2; exit 3 ;;
      no_answer) sleep 600 & wait ;;
      program_gone) rm -f "$0"; kill -9 $$ ;;
    esac
  fi
  printf '%s\n' "${command[@]}" > "$counter.args"
  "$real" "${before[@]}" -@ "$counter.args" "${after[@]}"
  echo "{ready${line#-execute}}"
  command=()
done
)";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

}  // namespace radcal::testing
