#pragma once
// Runs the tagging of band stacks: the two ExifTool calls whose arguments stack_tags.hpp builds,
// each in a process kept open for the run, started again once when it is lost.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/band_layout.hpp"
#include "products/exiftool_process.hpp"
#include "products/stack_tags.hpp"

namespace radcal {

namespace fs = std::filesystem;

// The two ExifTool processes of a run: one plain for the EXIF calls, one with the configuration
// that defines the XMP-DLS group.
class StackTagger {
 public:
  // Refuses (Error) a configuration another user could have written. `time_limit` bounds every
  // ExifTool command.
  StackTagger(const fs::path& exiftool_path, const fs::path& config_path,
              std::chrono::milliseconds time_limit = kExifToolTimeLimit);

  // Tags the file `stack`, which becomes the product `product` (the name used in messages).
  // Returns nothing when it is tagged, else why it is left untagged; the caller keeps it.
  // The EXIF call never stops a run: a tag whose argument cannot be passed is skipped, and a tag
  // or a call that ExifTool fails leaves the stack without it; each gets a line in `log_file`
  // naming the product. The DLS call does stop it: ExifTool's failure gets a line in `log_file`
  // and throws Error naming the product. An ExifTool lost in either call (it ended, was killed,
  // or gave no answer in time and was ended) is started again, the copy of the stack it may have
  // left is removed and the stack is tagged once more, with a line in `log_file`; lost again, or
  // not starting again, it leaves the stack untagged. StopRequested passes through.
  [[nodiscard]] std::optional<std::string> tag(const fs::path& stack, const fs::path& product,
                                               const StackTagValues& values, Mode mode,
                                               const fs::path& log_file);

 private:
  // Starts every process that is gone; returns why one cannot be started.
  std::optional<std::string> start_missing();
  // One try at both calls; throws ExifToolLost when a process is lost.
  void tag_once(const fs::path& stack, const fs::path& product, const StackTagValues& values,
                Mode mode, const fs::path& log_file);

  fs::path exiftool_path_;
  fs::path config_path_;
  std::chrono::milliseconds time_limit_;
  std::optional<ExifToolProcess> exif_;
  std::optional<ExifToolProcess> dls_;
};

}  // namespace radcal
