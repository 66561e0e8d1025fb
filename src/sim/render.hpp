#pragma once
// Forward model of one capture: every raw pixel looks along its distorted ray at the flat ground,
// gets the band radiance L = rho E / pi (+ SIF at 750, 761 and 778 nm), and the sensor turns that
// into counts with the exact inverse of the radiance models the processing chain applies.

#include <opencv2/core.hpp>

#include "sim/flight.hpp"
#include "sim/rig.hpp"
#include "sim/scene.hpp"

namespace radcal::sim {

// What depends only on the sensor: the ray of every (plane) pixel, the vignetting or flat-field
// factor, and the camera matrix of the undistorted image a reader computes.
struct SensorOptics {
  cv::Mat ray_x, ray_y;  // CV_64F, camera_rows x camera_cols: normalised ray of each pixel
  cv::Mat sensitivity;   // CV_64F: vignetting factor, or the flat-field for the 761 nm sensor
  cv::Matx33d undistorted_camera;  // pixel -> ray of the undistorted image readers compute
};

SensorOptics make_sensor_optics(const SimulatedSensor& sensor, const Rig& rig);

// Camera pose: camera axes in north-east-down and the centre, metres (down negative above ground).
struct CameraPose {
  cv::Matx33d camera_to_ned;
  cv::Vec3d centre;
};
CameraPose camera_pose(const SimulatedSensor& sensor, const Exposure& exposure);

// Homography from a normalised ray (x, y, 1) to the ground point (north, east, 1).
cv::Matx33d ray_to_ground(const CameraPose& pose);

// Homography of a band's undistorted image (full size for a mosaic) onto the rotated, undistorted
// 761 nm frame of the same exposure.
cv::Matx33d true_homography(const SimulatedSensor& band, const SensorOptics& band_optics,
                            const SimulatedSensor& reference, const SensorOptics& reference_optics,
                            const Exposure& exposure);

// SIF at the shoulders of the 761 nm oxygen band as multiples of that at 761 nm (the scene's
// SIF); the other bands see none.
struct SifShape {
  double at750 = 1.0, at778 = 1.0;
  bool operator==(const SifShape&) const = default;
};
// A canopy's far-red emission, peaking near 740 nm and falling off towards 780 nm.
inline constexpr SifShape kFarRedSif{1.25, 0.6};

struct NoiseModel {
  double read_counts = 2.5;      // sigma of the read noise
  double shot_per_count = 0.05;  // variance added per count of signal
  bool enabled = true;
};

// Raw counts (CV_16U, rows x cols of the stored image) of one sensor at one exposure.
// `key` decorrelates the noise of different files.
cv::Mat render_counts(const SimulatedSensor& sensor, int sensor_index, const SensorOptics& optics,
                      const GroundScene& scene, const Exposure& exposure, const NoiseModel& noise,
                      std::uint64_t key, const SifShape& sif = {});

// Counts of the 761 nm sensor looking at a uniform target of the given radiance.
cv::Mat render_uniform_761(const SimulatedSensor& sensor, const SensorOptics& optics,
                           double radiance, const Exposure& exposure, const NoiseModel& noise,
                           std::uint64_t key);

// True reflectance of every acquisition band (8 planes) and SIF on the undistorted 761 nm frame.
struct FrameTruth {
  std::array<cv::Mat, kBandCount> reflectance;  // CV_32F 600 x 800 each
  cv::Mat sif;                                  // CV_32F, W m-2 sr-1 nm-1
};
FrameTruth frame_truth(const SimulatedSensor& reference, const SensorOptics& optics,
                       const GroundScene& scene, const Exposure& exposure);

// Ground bounds (with a margin) that every footprint of these exposures lies in.
GroundBounds footprint_bounds(const Rig& rig, const std::vector<SensorOptics>& optics,
                              const std::vector<const Exposure*>& exposures, double margin_m);

// Where a ground point appears in a sensor's stored image at an exposure: column and row (0, 0 at
// the centre of the first pixel), lens distortion included; for a mosaic module on the full-size
// image, where a plane pixel covers a 2 x 2 cell.
cv::Point2d image_position(const SimulatedSensor& sensor, const Exposure& exposure, double north,
                           double east);

}  // namespace radcal::sim
