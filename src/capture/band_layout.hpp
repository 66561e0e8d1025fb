#pragma once
// The band layout of the KV730 rig, written once: its sensors by their offset in a capture group,
// the bands each sensor gives, their wavelengths, and the plane of every band in a band stack of
// each mode. Stages, the command line, the window, the run record and the simulator ask this
// header; none of them restates a tag, a wavelength or a plane.
//
// Two orders run through the system. The acquisition order (the band index below: 750, 761,
// 778, 450, 720, 555, 660, 840 nm) orders panel radiances, standard reflectances and raw DLS
// readings; the stack order (ascending wavelength) orders the planes of every band stack and the
// rows of the irradiance matrix.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace radcal {

// Three-band mode: the 750, 761 and 778 nm sensors. All-band mode: also the NIR01 and NIR02
// modules, eight bands.
enum class Mode { kThreeBand, kAllBand };
inline constexpr std::array<Mode, 2> kModes{Mode::kThreeBand, Mode::kAllBand};

enum class SensorKind { kSingleBand, kMosaic };

struct SensorLayout {
  std::string_view tag;  // band tag of its files: the five characters before ".tif"
  SensorKind kind;
  // Wavelength seen by each radiance plane, nm: one for a single-band sensor; L1, L2, L3 for a
  // mosaic module, whose third plane NIR01 computes but no band uses.
  std::array<int, 3> plane_nm;
};

// The sensors of the rig in their offset order in a capture group, which is also the slot of the
// fallback list, the panel tile and the parameter record the sensor's files are read with.
// Ascending name order of one exposure's files gives this order ("750nm" < "761nm" < "778nm" <
// "NIR01" < "NIR02").
enum class Sensor { k750nm, k761nm, k778nm, kNir01, kNir02 };
inline constexpr int kSensorCount = 5;
inline constexpr std::array<Sensor, kSensorCount> kAllSensors{
    Sensor::k750nm, Sensor::k761nm, Sensor::k778nm, Sensor::kNir01, Sensor::kNir02};

// The slot of `sensor` in an array held in offset order.
constexpr std::size_t sensor_offset(Sensor sensor) {
  return static_cast<std::size_t>(sensor);
}

// The layout of each sensor, looked up by the sensor; iterates in offset order.
struct SensorTable {
  std::array<SensorLayout, kSensorCount> layouts;
  constexpr const SensorLayout& operator[](Sensor sensor) const {
    return layouts[sensor_offset(sensor)];
  }
  constexpr auto begin() const { return layouts.begin(); }
  constexpr auto end() const { return layouts.end(); }
};
inline constexpr SensorTable kSensors{{{
    {"750nm", SensorKind::kSingleBand, {750, 0, 0}},
    {"761nm", SensorKind::kSingleBand, {761, 0, 0}},
    {"778nm", SensorKind::kSingleBand, {778, 0, 0}},
    {"NIR01", SensorKind::kMosaic, {450, 720, 840}},
    {"NIR02", SensorKind::kMosaic, {555, 660, 840}},
}}};
// The 761 nm sensor: its grid is the reference frame every other band is aligned onto.
inline constexpr Sensor kReferenceSensor = Sensor::k761nm;

// A plane a mode does not have.
inline constexpr int kNoPlane = -1;

struct BandLayout {
  Sensor sensor;
  int plane;  // radiance plane of that sensor: 0, or L1, L2, L3 = 0, 1, 2 of a mosaic
};

// Bands in acquisition order: the index is the band index.
inline constexpr int kBandCount = 8;
inline constexpr std::array<BandLayout, kBandCount> kBands{{
    {Sensor::k750nm, 0},  // 750 nm
    {Sensor::k761nm, 0},  // 761 nm
    {Sensor::k778nm, 0},  // 778 nm
    {Sensor::kNir01, 0},  // 450 nm
    {Sensor::kNir01, 1},  // 720 nm
    {Sensor::kNir02, 0},  // 555 nm
    {Sensor::kNir02, 1},  // 660 nm
    {Sensor::kNir02, 2},  // 840 nm
}};

// The band stack plane (and irradiance matrix row) of each band index, per mode; kNoPlane for a
// band the mode does not have. All-band stacks run in ascending wavelength.
inline constexpr std::array<std::array<int, kBandCount>, kModes.size()> kStackPlanes{{
    {0, 1, 2, kNoPlane, kNoPlane, kNoPlane, kNoPlane, kNoPlane},  // three-band mode
    {4, 5, 6, 0, 3, 1, 2, 7},                                     // all-band mode
}};

// The row of a mode in kStackPlanes.
constexpr std::size_t mode_index(Mode mode) {
  return mode == Mode::kAllBand ? 1 : 0;
}

constexpr bool band_in_mode(int band, Mode mode) {
  return band >= 0 && band < kBandCount &&
         kStackPlanes[mode_index(mode)][static_cast<std::size_t>(band)] != kNoPlane;
}

// Bands of the mode: 3 or 8. They are the first bands of the acquisition order.
constexpr int band_count(Mode mode) {
  int count = 0;
  for (int b = 0; b < kBandCount; ++b) count += band_in_mode(b, mode) ? 1 : 0;
  return count;
}

// Sensors of the mode, which is the number of files per capture group: 3 or 5. They are the first
// offsets of a capture group.
constexpr int sensor_count(Mode mode) {
  int count = 0;
  for (Sensor s : kAllSensors) {
    bool used = false;
    for (int b = 0; b < kBandCount; ++b)
      used = used || (kBands[static_cast<std::size_t>(b)].sensor == s && band_in_mode(b, mode));
    count += used ? 1 : 0;
  }
  return count;
}

// Throws Error: `band` is no band of `mode`.
[[noreturn]] void band_not_in_mode(int band, Mode mode);

// The band stack plane of band `band` (acquisition index) in `mode`. Throws Error for a band the
// mode does not have.
constexpr int stack_plane(int band, Mode mode) {
  if (!band_in_mode(band, mode)) band_not_in_mode(band, mode);
  return kStackPlanes[mode_index(mode)][static_cast<std::size_t>(band)];
}

constexpr int wavelength_nm(int band) {
  const BandLayout& b = kBands.at(static_cast<std::size_t>(band));
  return kSensors[b.sensor].plane_nm[static_cast<std::size_t>(b.plane)];
}

// Nominal full width at half maximum of every band's filter, nm.
inline constexpr double kBandWidthNm = 10.0;

// The sensors of a mode in offset order: the first offsets of a capture group.
constexpr std::span<const Sensor> mode_sensors(Mode mode) {
  return std::span<const Sensor>(kAllSensors).first(static_cast<std::size_t>(sensor_count(mode)));
}

constexpr bool is_mosaic(Sensor sensor) {
  return kSensors[sensor].kind == SensorKind::kMosaic;
}

// The number stored formats keep for a mode (the region file's "mode", run.json's
// "channel_num"): its files per capture group.
constexpr int channel_num(Mode mode) {
  return sensor_count(mode);
}
// The mode a stored number stands for; none for a number that is no mode's.
std::optional<Mode> mode_of_channel_num(int number);

// "three" or "all", as the command line and the run record name the modes.
std::string_view mode_name(Mode mode);
std::optional<Mode> mode_named(std::string_view name);

// "750nm" ...: the name of a band in headers, labels and messages.
std::string band_name(int band);
// The band with this wavelength, none when the rig has none.
std::optional<int> band_of_wavelength(int nm);
// Acquisition indices of the mode's bands in stack plane order.
std::vector<int> stack_order(Mode mode);
// The bands sensor `sensor` gives in `mode`, in the order of its radiance planes (NIR01: 450 and
// 720 nm; its 840 nm plane is no band). Empty for a sensor the mode does not use.
std::vector<int> sensor_bands(Sensor sensor, Mode mode);
// The sensor whose files carry this band tag, none for any other text.
std::optional<Sensor> sensor_of_tag(std::string_view tag);
// The band tags of a capture group of the mode, in offset order.
std::vector<std::string> group_band_tags(Mode mode);
// "central_wavelength:" and the band names of the mode in stack order, comma-separated: the
// ImageDescription of a band stack.
std::string wavelength_text(Mode mode);

}  // namespace radcal
