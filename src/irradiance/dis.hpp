#pragma once
// The irradiance stage: downwelling solar irradiance per band and capture group from the DLS
// readings of a flight, levelled for the sensor's tilt, smoothed along flight lines and scaled
// with the calibration panel, and the DIS workbook.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "capture/metadata.hpp"
#include "common/progress.hpp"
#include "irradiance/flight_lines.hpp"

namespace radcal {

namespace fs = std::filesystem;

// The workbook in the output folder and its two sheets.
inline constexpr const char* kDisWorkbookName = "DIS太阳入射辐照度.xls";
inline constexpr const char* kGroundSheet = "地物";
inline constexpr const char* kPanelSheet = "标定板";

// The camera clock runs on UTC; the sun is computed for UTC+8.
inline constexpr int kClockOffsetHours = 8;
// A year the rig writes when it had no GPS fix: position and time are not to be trusted.
inline constexpr int kNoFixYear = 1970;
// A sensor-sun angle whose cosine is below this cannot level a reading (90 degrees).
inline constexpr double kMinLevellingCosine = 1e-9;

// Band placement: the DLS series is in acquisition order; a band's matrix row is its stack plane
// (band_layout.hpp) and its sheet column that plus 1. The header of the band columns in sheet
// order, without the leading "name".
std::vector<std::string> dis_band_headers(Mode mode);

// Rows of the attitude table, one column per capture group.
enum AttitudeRow {
  kYawRow,
  kPitchRow,
  kRollRow,
  kLonRow,
  kLatRow,
  kYearRow,
  kMonthRow,
  kDayRow,
  kHourRow,  // hour + 8, not wrapped
  kMinuteRow,
  kSecondRow,
  kAttitudeRows
};
using AttitudeTable = std::array<std::vector<double>, kAttitudeRows>;

// The flight as read: attitude table, DLS series (bands x capture groups, acquisition order) and
// the first file of every capture group for messages.
struct FlightSeries {
  AttitudeTable xml_data_all;
  std::vector<std::vector<double>> DIS_all;
  std::vector<fs::path> group_files;
};

// cos(zenith angle) / cos(sensor-sun angle) for one attitude, position and local time. Throws
// Error naming `file` when the sensor-sun angle is 90 degrees.
double levelling_factor(double yaw, double pitch, double roll, double lon, double lat,
                        const DateTimeFields& local_time, const fs::path& file);

// Flight lines from the yaws as read; pitch and roll smoothed along each line (window 5); the
// yaws replaced by track headings when `correct_heading`; every reading levelled; the levelled
// readings smoothed along each line (window 3). Works in place and returns the flight lines.
// Throws Error when the series' lengths disagree.
std::vector<FlightLine> level_flight_series(FlightSeries& series, bool correct_heading);

// One panel capture group as read: attitude, position and local time of its first file, and its
// raw DLS readings by acquisition index (a band whose file is missing is not `present`).
struct PanelGroupReading {
  fs::path first_file;
  double yaw = 0, pitch = 0, roll = 0, lon = 0, lat = 0;
  DateTimeFields local_time;
  std::vector<double> raw;
  std::vector<bool> present;
};

// The panel DLS table (groups x bands): readings levelled with the yaw minus `yaw_offset`, then
// smoothed across the groups (window 3). Throws Error for a band missing from a group and for a
// smoothed value of 0, which could not scale anything.
std::vector<std::vector<double>> panel_dls_table(const std::vector<PanelGroupReading>& groups,
                                                 double yaw_offset);

struct PanelScaling {
  std::vector<std::vector<double>> irradiance;  // groups x bands: L x pi / rho, W m-2 nm-1
  std::vector<double> factor;                   // per band: mean over groups of irradiance / DLS
};
// Throws Error when the radiance table does not have one row of at least `bands` values per
// group, or a standard reflectance is 0.
PanelScaling scale_with_panel(const std::vector<std::vector<double>>& panel_dls,
                              const std::vector<std::vector<double>>& gray_L_all,
                              const std::array<double, kBandCount>& gray_f);

struct IrradianceStageInputs {
  std::vector<CaptureGroup> captures;      // the flight's exposures, read
  std::vector<CaptureGroup> panel_groups;  // the panel selection, read
  fs::path output_folder;                  // receives the workbook
  Mode mode = Mode::kThreeBand;
  // Panel radiance per panel capture group and band, acquisition order (the panel stage's).
  std::vector<std::vector<double>> panel_radiance;
  std::array<double, kBandCount> standard_reflectances{};  // acquisition order
  bool fixed_point = false;  // fixed-point shooting: no heading correction
};

struct IrradianceStageResult {
  // The stop: a status line has been shown, nothing was written, the rest is empty.
  bool stopped = false;
  // bands (stack order) x capture groups, W m-2 nm-1.
  std::vector<std::vector<float>> E_all;
  // panel capture groups x bands (acquisition order).
  std::vector<std::vector<double>> panel_irradiance;
  // DLS:Gain of every capture group.
  std::vector<double> Gain_dls_all;
};

// The irradiance stage, from the tags the groups were read with; writes "DIS太阳入射辐照度.xls"
// into the output folder only when it succeeds. A year of 1970 in a capture group or panel
// capture group stops it with a status line. Throws Error for a flight or a panel selection
// without groups and for values that cannot be levelled or scaled.
IrradianceStageResult cal_DIS(const IrradianceStageInputs& inputs, Progress& progress);

}  // namespace radcal
