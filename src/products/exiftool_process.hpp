#pragma once
// One ExifTool process kept open for a run (-stay_open), fed one command at a time through its
// argument stream. Loading ExifTool costs far more than tagging one stack, so a run starts it once.
// The process never outlives the program: it runs in a process group of its own (so the
// terminal's Ctrl-C reaches the program, which then ends it in order), dies with the program
// where the system offers that, and is ended when a command gets no answer in time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Default time an ExifTool command may take before its process is ended.
inline constexpr std::chrono::seconds kExifToolTimeLimit{60};

struct ExifToolResult {
  int status = 0;      // ExifTool's exit status for this command: 0 success, 1 error
  std::string output;  // what it printed on stdout for the command
  std::string errors;  // what it printed on stderr for the command
};

// A command got no answer within the time limit; the process has been ended.
class ExifToolTimeout : public Error {
 public:
  using Error::Error;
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

  // Runs one command. Throws Error for an argument that argument_refusal refuses, ExifToolTimeout
  // when no answer comes within the time limit, Error when the process ends or the connection
  // fails, and StopRequested when a stop is requested while it waits. After any throw but the
  // refusal the process is gone (running() is false).
  ExifToolResult execute(const std::vector<std::string>& args);

  bool running() const { return pid_ > 0; }
  // The process id, which is also its process group; -1 once it is gone.
  int pid() const { return pid_; }

 private:
  void finish();
  void end_now();
  void read_until(const std::string& out_marker, std::string& out, const std::string& err_marker,
                  std::string& err);

  fs::path program_;
  std::chrono::milliseconds time_limit_;
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int errors_from_child_ = -1;
  int sequence_ = 0;
};

}  // namespace radcal
