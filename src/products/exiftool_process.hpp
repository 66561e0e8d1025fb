#pragma once
// One ExifTool process kept open for a run (-stay_open), fed one command at a time through its
// argument stream. Loading ExifTool costs far more than tagging one stack, so a run starts it once.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace radcal {

namespace fs = std::filesystem;

struct ExifToolResult {
  int status = 0;      // ExifTool's exit status for this command: 0 success, 1 error
  std::string output;  // what it printed on stdout for the command
  std::string errors;  // what it printed on stderr for the command
};

// Arguments travel one per line: why `text` cannot stand inside one argument (it holds a line
// break or a NUL, which would split it), or empty when it can.
std::string argument_text_fault(const std::string& text);

class ExifToolProcess {
 public:
  // Starts `exiftool [-config CONFIG] -stay_open True -@ - [-common_args COMMON...]`.
  // Throws Error naming the program when it cannot be started.
  ExifToolProcess(const fs::path& program, const std::optional<fs::path>& config,
                  const std::vector<std::string>& common_args = {});
  ~ExifToolProcess();
  ExifToolProcess(const ExifToolProcess&) = delete;
  ExifToolProcess& operator=(const ExifToolProcess&) = delete;

  // Runs one command. Arguments travel one per line, so an argument holding a line break (or a
  // NUL) is refused with an Error instead of being split into two arguments.
  ExifToolResult execute(const std::vector<std::string>& args);

 private:
  void close();
  void read_until(const std::string& out_marker, std::string& out, const std::string& err_marker,
                  std::string& err);

  fs::path program_;
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int errors_from_child_ = -1;
  int sequence_ = 0;
};

}  // namespace radcal
