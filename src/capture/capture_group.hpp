#pragma once
// A capture group as the one reader makes it: the files of one exposure (or one panel capture)
// by their sensor, checked, with the names of its products and the tags the stages read from it,
// read once. The stages, the panel finder and picking, the position file and the run record take
// groups; nothing else lists a flight's folder or cuts a listing into groups, so a flight that
// cannot stand is refused once, in one wording, whichever stages a run has.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "common/progress.hpp"

namespace radcal {

namespace fs = std::filesystem;

// What the stages read from the tags of a group's first file (its 750 nm file): where and when
// the exposure was taken and how the downwelling light sensor lay.
struct ExposureTags {
  double lon = 0, lat = 0;  // GPS, decimal degrees without hemisphere sign
  // -1 where GPSLongitudeRef reads "W" or GPSLatitudeRef "S", else 1: lon * lon_sign is east
  // positive. A file without the reference is taken as written.
  int lon_sign = 1, lat_sign = 1;
  double altitude = 0;                  // GPS altitude, m
  double relative_altitude = 0;         // Camera:RelativeAltitude, m above the take-off ground
  DateTimeFields local_time;            // EXIF DateTime as the camera wrote it (local clock)
  double dls_gain = 0;                  // DLS:Gain
  double yaw = 0, pitch = 0, roll = 0;  // DLS attitude, degrees
  // Camera:STD; none when the packet lacks it or its value cannot be read.
  std::optional<std::string> camera_std;
};

struct CaptureGroup {
  GroupKind kind = GroupKind::capture;
  Mode mode = Mode::kThreeBand;
  std::string prefix;  // capture prefix of its first file: "KV730_0001"
  // The file of each sensor of the mode at its sensor_offset; empty for a sensor the mode has not.
  std::array<fs::path, kSensorCount> sensor_files;
  // The names of a flight exposure's products; empty for a panel capture.
  ProductNames names;
  ExposureTags tags;
  // The raw DLS reading of every band of the mode, acquisition order, each from the file of its
  // band's sensor.
  std::vector<double> dls_readings;

  // The file of `sensor`. Throws Error for a sensor the mode has not.
  const fs::path& file(Sensor sensor) const;
  // The file of the 750 nm sensor, every mode's first, which names the group: its prefix, stack
  // and workbook row.
  const fs::path& first_file() const { return sensor_files[sensor_offset(Sensor::k750nm)]; }
  // The mode's files in offset order.
  std::vector<fs::path> files() const;
};

// A run's flight: its exposures and, when the run uses the panel, its panel capture groups.
struct Flight {
  std::vector<CaptureGroup> captures;
  std::vector<CaptureGroup> panel_groups;
};

// The exposures of `folder` for `mode`: its capture files listed (a folder named like one is never
// listed) and cut into groups in ascending name order, every group checked, its products named
// (product_names) and its tags read. Throws Error before returning anything: naming the folder
// when it holds no capture file of the mode; naming a missing file itself (its group and band), or
// the folder in its place; naming a group's band doubled, unknown or out of place; naming two
// exposures whose products would share a name; naming a file and a tag that cannot be read.
// Progress, when given, goes from 0 to 100 over the files read.
std::vector<CaptureGroup> read_capture_groups(const fs::path& folder, Mode mode,
                                              Progress* progress = nullptr);

// The panel capture groups of a panel selection, in its order, checked and their tags read.
// Throws Error: no image, a count that is no whole number of groups, a group's band missing,
// doubled, unknown or out of place, a tag that cannot be read.
std::vector<CaptureGroup> read_panel_groups(const std::vector<fs::path>& selection, Mode mode);

// The panel capture groups of a selection for the review windows, which show the images before
// any run needs their tags: checked as read_panel_groups checks them, but no tag is read. An empty
// selection gives no group. Throws Error for a count that is no whole number of groups and for a
// group's band missing, doubled, unknown or out of place.
std::vector<CaptureGroup> panel_groups_to_review(const std::vector<fs::path>& selection, Mode mode);

}  // namespace radcal
