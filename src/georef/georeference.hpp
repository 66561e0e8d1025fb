#pragma once
// Direct georeferencing of a flight: each exposure's frame placed on the ground from its GPS
// position, its height above the take-off ground, its own DLS pitch and roll and the heading the
// flight lines give, through the rig's geometry (capture/rig_geometry.hpp), onto flat ground at
// take-off level or onto a DEM.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "capture/capture_group.hpp"
#include "common/progress.hpp"
#include "georef/exposure_geometry.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Control grid over the frame, corners included: columns x rows of points.
inline constexpr int kControlColumns = 9;
inline constexpr int kControlRows = 7;
// Points along each edge of a footprint's outline.
inline constexpr int kOutlineStepsPerEdge = 8;
// A ray less steep than this below the horizon does not meet the ground, degrees.
inline constexpr double kLowestRayDeg = 5.0;

// Where a ray from the camera meets level ground `depth_m` below it: metres north and east of the
// point straight below the camera. None when the ray runs less than kLowestRayDeg below the
// horizon.
struct GroundOffset {
  double north = 0, east = 0;
};
std::optional<GroundOffset> level_ground_offset(const cv::Vec3d& ned_ray, double depth_m);

// The camera matrix of the undistorted 761 nm frame of the flight (the stacks' and SIF images'
// frame), from the lens record of its first exposure's 761 nm file, and the frame's size.
struct FrameCamera {
  cv::Matx33d matrix;
  cv::Size size;
};
FrameCamera reference_frame_camera(const CaptureGroup& first);

struct GeoreferenceInputs {
  std::vector<CaptureGroup> captures;      // the flight's exposures, read
  std::vector<CaptureGroup> panel_groups;  // their positions only
  std::optional<fs::path> dem;             // none: flat ground at take-off level
  fs::path error_log;                      // takes a line per exposure left out
};

// The flight's geometry, one ExposureGeometry per capture in capture order. Status lines: one
// when the flight has no flight line (the DLS yaw is then the heading), one per exposure left out
// (a corner ray misses the ground or the DEM), which also goes to the error log. Throws Error: a
// DEM that cannot be read or does not cover the flight (an exposure's position off it), a
// coordinate transformation that fails.
FlightGeometry georeference_flight(const GeoreferenceInputs& inputs, Progress& progress);

}  // namespace radcal
