#pragma once
// The simulated KV730 rig: five sensors, their pinhole cameras with lens distortion, their mounts
// on the airframe, and the calibration values they write into every capture file.

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"

namespace radcal::sim {

// Sensors, bands and their order are the rig's band layout (capture/band_layout.hpp): a sensor is
// indexed by its offset in a capture group, a band by its acquisition index.

struct SimulatedSensor {
  std::string tag;  // "750nm" ... "NIR02"
  SensorKind kind = SensorKind::kSingleBand;
  // Acquisition band indices the sensor sees: one for a single-band sensor; L1, L2, L3 of a
  // mosaic module (NIR01's L3 sees the 840 nm band, which only NIR02 gives the products).
  std::vector<int> bands;

  // Stored image: rows x cols (the mosaic image; the planes are half of it each way).
  int rows = 0, cols = 0;
  double pixel_pitch_mm = 0.0;

  // Written calibration values, kept as the exact numbers their written text parses to, so that
  // counts invert exactly with what a reader gets back.
  double focal_mm = 0.0;
  double principal_point_mm[2] = {0, 0};
  std::array<double, 5> distortion{};        // k1, k2, k3, p1, p2 (XMP order)
  double vignetting_center[2] = {0, 0};      // 1-based column, row (plane pixels for a mosaic)
  std::array<double, 7> vignetting_poly{};   // k0..k6 in the radius in pixels
  double a0 = 0.0, c1 = 0.0, c2 = 0.0;       // single band: counts per radiance unit
  std::array<double, 9> crosstalk{};         // mosaic: a11..a33, rows B, G, R; columns L1, L2, L3
  std::array<double, 9> crosstalk_unused{};  // mosaic: c1B..bR, written but not used by readers
  int black_level = 256;
  std::string serial;

  // Mount: rotation of camera axes into body axes (x forward, y right, z down) and the lever
  // arm in body axes, metres.
  cv::Matx33d camera_to_body = cv::Matx33d::eye();
  cv::Vec3d lever_arm{0, 0, 0};

  // Texts of the XMP values.
  std::string radiometric_calibration_text, vignetting_center_text, vignetting_poly_text,
      focal_text, principal_point_text, distortion_text;

  // The pinhole camera of the (plane) pixels the rays belong to: the whole image for a single
  // band sensor, one Bayer plane for a mosaic module.
  int camera_rows() const { return kind == SensorKind::kMosaic ? rows / 2 : rows; }
  int camera_cols() const { return kind == SensorKind::kMosaic ? cols / 2 : cols; }
  // Camera pitch used by readers: 0.016 for the 761 nm sensor, 0.0027 for all others.
  cv::Matx33d camera_matrix() const;
  bool has_distortion() const { return distortion[0] != 0.0; }
  // Vignetting factor 1 / poly(r) at 0-based camera pixel (row, col).
  double vignetting(int row, int col) const;
};

struct Rig {
  std::array<SimulatedSensor, kSensorCount> sensors;
  cv::Mat flatfield;  // 600 x 800 float32: true relative sensitivity of the 761 nm sensor
  // Panel reflectance per acquisition band, the standard reflectances of a run; equal at 750,
  // 761 and 778 nm like every other ground reflectance.
  std::array<double, kBandCount> panel_reflectance{};
  // DLS response per acquisition band: reading = E * k * cos(sensor-sun) / cos(zenith).
  std::array<double, kBandCount> dls_factor{};
  double dls_yaw_offset_deg = 0.0;  // compass offset between the DLS and the airframe heading
};

struct RigOptions {
  bool distortion = true;
  unsigned long long seed = 1;
};

// The rig: sensors near the nominal design, turned so that each band's homography onto the
// rotated 761 nm frame lies near its default homography; a flat-field with a small per-pixel
// pattern.
Rig make_rig(const RigOptions& options);

// The default homography of each sensor's slot (band image onto the rotated 761 nm frame).
cv::Matx33d default_homography(Sensor sensor);

// Writes a number as short text and returns the value that text parses to.
double written_value(double value, int significant_digits, std::string* text);

}  // namespace radcal::sim
