#pragma once
// One ExifTool process kept open for a run (-stay_open), fed one command at a time through its
// argument stream. Loading ExifTool costs far more than tagging one stack, so a run starts it once.
// The process never outlives the program: it runs in a process group of its own (so the
// terminal's Ctrl-C reaches the program, which then ends it in order), and a watchdog in that
// group ends the whole group when the program ends in any way, killed outright included, so that
// what a wrapper script started goes too. A command that gets no answer in time ends the group.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace radcal {

namespace fs = std::filesystem;

enum class MessageId;

// Default time an ExifTool command may take before its process is ended.
inline constexpr std::chrono::seconds kExifToolTimeLimit{60};

struct ExifToolResult {
  int status = 0;      // ExifTool's exit status for this command: 0 success, 1 error
  std::string output;  // what it printed on stdout for the command
  std::string errors;  // what it printed on stderr for the command
};

// The process is gone: it ended or was killed during a command, or was ended because its answer
// could not be used. The text says how it ended and what it printed.
class ExifToolLost : public Error {
 public:
  using Error::Error;
};

// A command got no answer within the time limit; the process has been ended.
class ExifToolTimeout : public ExifToolLost {
 public:
  using ExifToolLost::ExifToolLost;
};

// Why an argument cannot travel in the argument stream, or none when it can: one argument per
// line, leading white space dropped and '#' starting a comment.
std::optional<std::string> argument_refusal(const std::string& arg);

class ExifToolProcess {
 public:
  // Starts `exiftool [-config CONFIG] -stay_open True -@ - [-common_args COMMON...]`.
  // Throws Error naming the program when it cannot be started.
  ExifToolProcess(const fs::path& program, const std::optional<fs::path>& config,
                  const std::vector<std::string>& common_args = {},
                  std::chrono::milliseconds time_limit = kExifToolTimeLimit);
  // Asks the process to finish, and ends it (with anything it started) if it does not.
  ~ExifToolProcess();
  ExifToolProcess(const ExifToolProcess&) = delete;
  ExifToolProcess& operator=(const ExifToolProcess&) = delete;

  // Runs one command. Throws Error for an argument that argument_refusal refuses (nothing is
  // sent and the process stays), StopRequested when a stop is requested while it waits, and
  // ExifToolLost (ExifToolTimeout when no answer comes within the time limit) for anything else;
  // after these two the process and its group are gone (running() is false).
  ExifToolResult execute(const std::vector<std::string>& args);

  bool running() const { return pid_ > 0; }
  // The process id; -1 once it is gone.
  int pid() const { return pid_; }
  // Its process group, led by the watchdog; -1 once it is gone.
  int group() const { return group_; }

 private:
  void finish();
  // Ends the group now and reaps the process and the watchdog; returns the process's wait status.
  int end_now();
  // Ends the group of a process that failed a command and throws ExifToolLost with the message
  // `id`: `detail`, how the process ended and what it printed. `ending`: it closed its side, so it
  // is given a moment to end by itself.
  [[noreturn]] void lost(MessageId id, const std::string& detail, std::string out, std::string err,
                         bool ending);
  void read_until(const std::string& out_marker, std::string& out, const std::string& err_marker,
                  std::string& err);

  fs::path program_;
  std::chrono::milliseconds time_limit_;
  int pid_ = -1;
  int group_ = -1;  // also the watchdog's process id
  int watchdog_pipe_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int errors_from_child_ = -1;
  int sequence_ = 0;
};

}  // namespace radcal
