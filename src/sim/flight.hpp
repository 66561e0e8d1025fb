#pragma once
// The flight the simulated rig flies: parallel lines flown back and forth with turn exposures
// between them, hover groups over the calibration panel before take-off, and the grey-panel shot.
// Each exposure carries its true attitude, irradiance, camera settings and DLS readings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/rig.hpp"
#include "sim/solar_position.hpp"

namespace radcal::sim {

struct FlightOptions {
  int captures = 12;
  int lines = 2;
  int panel_groups = 2;
  std::uint64_t seed = 1;
  // The sun's drift through the flight, percent per minute, compounded from the flight's start:
  // a panel shot minutes before the flight sees a different sun than the flight does.
  double irradiance_drift_pct_per_min = 0.0;
  // What a hard flight adds to the written tags; 0 keeps the tags exact as before they existed.
  double gps_noise_m = 0.0;             // sigma of the written GPS position, north and east, m
  double dls_attitude_noise_deg = 0.0;  // sigma of the written DLS pitch and roll, degrees
  // Where the flat ground's origin lies, WGS 84 latitude and longitude in degrees; none: the
  // plan's own (several flights of a campaign apart, or in another UTM zone).
  std::optional<std::array<double, 2>> origin{};
};

struct Exposure {
  int sequence = 1;  // the NNNN of the file names
  UtcTime time;      // whole seconds, as DateTime carries it
  double seconds_from_start = 0.0;
  // Position: metres north and east of the origin, height above the flat ground, and the
  // latitude and longitude exactly as written into the GPS tags (GPS noise included).
  double north = 0, east = 0, height = 120.0;
  double latitude = 0, longitude = 0;
  double true_latitude = 0, true_longitude = 0;  // where the camera was, WGS 84
  // Airframe and DLS attitude in degrees (yaw = true heading, clockwise from north).
  double yaw = 0, pitch = 0, roll = 0;
  double dls_yaw = 0;                  // the heading the DLS compass reports
  double dls_pitch = 0, dls_roll = 0;  // the attitude the DLS reports (noise included)
  bool turn = false;
  int line = -1;  // flight line index, -1 for turn exposures and panel groups

  std::array<double, kBandCount> irradiance{};   // true E per acquisition band, W m-2 nm-1
  std::array<double, kBandCount> dls_reading{};  // raw DLS readings per acquisition band
  std::array<std::string, kBandCount> dls_text{};
  SolarPosition sun;
  double sensor_sun_cos = 1.0;

  // Per sensor: exposure time (s) and gain as written.
  std::array<double, kSensorCount> exposure_s{};
  std::array<double, kSensorCount> gain{};
  std::array<std::string, kSensorCount> exposure_text{}, gain_text{};
};

struct FlightPlan {
  double origin_latitude = 30.5, origin_longitude = 114.3;
  double ground_altitude_m = 23.0;  // above sea level, for GPSAltitude
  std::vector<Exposure> exposures;
  std::vector<Exposure> panel_groups;
  Exposure grey_panel;
  // Centre of the calibration panel on the ground and its side, metres.
  double panel_north = -140.0, panel_east = -40.0, panel_side_m = 3.0;
  double line_bearing_deg = 4.0;
};

// WGS 84 latitude and longitude of a point `north`, `east` metres from the origin of the flat
// ground (ellipsoidal meridian and prime-vertical radii, not a sphere's).
struct LatLon {
  double latitude = 0, longitude = 0;
};
LatLon ground_to_geographic(const FlightPlan& plan, double north, double east);

// The true downwelling irradiance per acquisition band at a time into the flight (negative
// before it), with the drift of `drift_pct_per_min` compounded from the flight's start.
std::array<double, kBandCount> true_irradiance(std::uint64_t seed, double seconds_from_start,
                                               double drift_pct_per_min = 0.0);

// Plans the flight. Throws Error when the counts do not allow it.
FlightPlan plan_flight(const FlightOptions& options, const Rig& rig);

}  // namespace radcal::sim
