#pragma once
// Where one exposure's frame lay on the ground: what georeferencing computes from an exposure's
// tags and the flight's lines, what the products carry and what the maps are built from.

#include <optional>
#include <string>
#include <vector>

#include "formats/ground_control.hpp"

namespace radcal {

struct GroundPoint {
  double lon = 0, lat = 0;  // WGS 84 degrees, east and north positive
};

struct ExposureGeometry {
  std::string prefix;    // capture prefix: "KV730_0001"
  std::string time;      // EXIF DateTime as written: "2026:06:21 10:15:03"
  int line = -1;         // flight line index, -1 off every line
  double height_m = 0;   // above the take-off ground (Camera:RelativeAltitude)
  double yaw_deg = 0;    // the heading used: the line's track bearing, or DLS yaw less its offset
  double pitch_deg = 0;  // this exposure's own DLS pitch and roll
  double roll_deg = 0;
  GroundPoint position;  // GPS
  GroundPoint nadir;     // ground point straight below the camera
  // A grid over the undistorted 761 nm frame; empty when the exposure is left out.
  GroundControl control;
  // The frame's outline on the ground, edges densified, first point not repeated.
  std::vector<GroundPoint> outline;
  // Why the exposure is left out of the maps (a corner ray misses the ground or the DEM).
  std::optional<std::string> left_out;
};

struct FlightGeometry {
  // "flight lines" when headings come from the track, "DLS yaw" when the flight has no line.
  std::string heading_source;
  std::optional<std::string> dem;  // the DEM file given, absent for flat ground
  std::vector<ExposureGeometry> exposures;
  std::vector<GroundPoint> panel_captures;
};

}  // namespace radcal
