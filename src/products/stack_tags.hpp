#pragma once
// The EXIF, GPS and DLS values a band stack is tagged with, read from its capture's 761 nm file,
// and the two ExifTool calls that write them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/metadata.hpp"
#include "products/exiftool_process.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct StackTagValues {
  // EXIF values in the raw text form ExifTool takes without print conversion.
  std::string make, orientation, software, exposure_time, fnumber, iso_speed, exif_version,
      date_time_original, metering_mode, focal_length, exposure_mode, focal_length_35mm;
  std::string latitude_ref, longitude_ref, altitude_ref;
  double latitude = 0, longitude = 0, altitude = 0;  // decimal degrees without sign; metres
  // From lines 76, 77, 78, 80 and 29, 30 of the XMP packet.
  double yaw = 0, pitch = 0, roll = 0, relative_altitude = 0;
  std::string serial, std_text;
};

// The XMP packet decoded as UTF-8 (an undecodable byte becomes "\xNN") and split at every line
// boundary: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS.
std::vector<std::string> packet_lines(const Bytes& packet);

struct PacketLineValues {
  double yaw = 0, pitch = 0, roll = 0, relative_altitude = 0;
  std::string serial, std_text;
};
// Reads the DLS attitude, relative altitude, serial and STD from their fixed packet lines.
// Throws Error naming the file and the line when a line is missing or lacks its value.
PacketLineValues read_packet_lines(const Bytes& packet, const fs::path& file);

// Reads every value of the 761 nm file of a capture group.
StackTagValues read_stack_tag_values(const fs::path& file_761);

// The 22 arguments of the EXIF tagging call, the stack's path last; the image description is the
// mode's wavelength text.
std::vector<std::string> exif_tagging_arguments(const fs::path& stack, const StackTagValues& values,
                                                Mode mode);
// The XMP-DLS arguments of the DLS tagging call, the stack's path last (-config is given when
// the process starts).
std::vector<std::string> dls_tagging_arguments(const fs::path& stack, const StackTagValues& values);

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
