#pragma once
// The EXIF, GPS and DLS values a band stack is tagged with, read from its capture's 761 nm file,
// and the arguments of the two ExifTool calls that write them (stack_tagger.hpp runs them).

#include <filesystem>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/metadata.hpp"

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

// Reads every value of the 761 nm file of a capture group.
StackTagValues read_stack_tag_values(const fs::path& file_761);

// The 22 arguments of the EXIF tagging call, the stack's path last; the image description is the
// mode's wavelength text.
std::vector<std::string> exif_tagging_arguments(const fs::path& stack, const StackTagValues& values,
                                                Mode mode);
// The XMP-DLS arguments of the DLS tagging call, the stack's path last (-config is given when
// the process starts).
std::vector<std::string> dls_tagging_arguments(const fs::path& stack, const StackTagValues& values);

}  // namespace radcal
