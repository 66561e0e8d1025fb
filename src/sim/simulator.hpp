#pragma once
// `radcal simulate`: a complete synthetic KV730 flight with the truth a check needs.
//
// Writes into the output folder:
//   input/                 the flight's capture files (5 per exposure, or 3 in three-band mode)
//   panel/                 capture groups hovering over the calibration panel
//   flatfield.bin          601 x 800 float32 LE; rows 1..600 the 761 nm relative sensitivity
//   greypanel_761nm.tif    a 761 nm capture of a uniform grey target
//   panel-regions.json     the panel rectangle of every panel group and tile (none without a panel)
//   truth/truth.json       index of the truth: irradiance, homographies, panel radiance, the
//                          panel's corners in every band image of every panel group, each
//                          exposure's true position and where the corner pixel centres and the
//                          centre of its undistorted 761 nm frame meet the ground (WGS 84), ...
//   truth/*_reflectance.tif, truth/*_sif.tif   true maps on each exposure's 761 nm frame (the SIF
//                          at 761 nm; truth.json's "sif_relative_to_761" scales it to 750 and
//                          778 nm when the shape is not the equal default)

#include <array>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "common/progress.hpp"
#include "sim/panel_scene.hpp"
#include "sim/render.hpp"

namespace radcal::sim {

struct SimulateOptions {
  std::filesystem::path out;
  int captures = 12;
  Mode mode = Mode::kAllBand;  // all five sensors, or the three single-band ones
  int panel_groups = 2;
  int lines = 2;
  std::uint64_t seed = 1;
  std::string std_value = "bas";  // Camera:STD ("bas" turns the heading correction on)
  bool long_names = false;        // KV730_0001_(2024-06-21)_750nm.tif
  bool distortion = true;         // lens distortion in the cameras and their records
  bool noise = true;
  // The NIR01 and NIR02 modules see the ground round the panel without texture (the panel and its
  // frame only): their panel images then fall back in registration.
  bool poor_nir_panel_texture = false;
  // Multiplies the ground grid spacing; tests use a coarse ground to stay quick.
  double ground_cell_scale = 1.0;
  // The panel the panel groups look at, and the ground round it.
  PanelSceneOptions panel_scene;
  // The sun's drift, percent per minute compounded from the flight's start (the panel groups
  // hover ten minutes before it); 0 keeps the flights simulated before it byte for byte.
  double irradiance_drift_pct_per_min = 0.0;
  // SIF at 750 and 778 nm against that at 761 nm; equal by default, as before it was a setting.
  SifShape sif_shape;
  // A hard flight for georeferencing: Gaussian noise on the written GPS position (sigma, m, north
  // and east) and on the written DLS pitch and roll (sigma, degrees), and the DLS compass's yaw
  // offset from the true heading (none: the rig's own 2.5 degrees). Unset, the flight's files are
  // those of flights simulated before they existed.
  double gps_noise_m = 0.0;
  double dls_attitude_noise_deg = 0.0;
  std::optional<double> dls_yaw_bias_deg;
  std::optional<std::array<double, 2>> origin{};  // latitude, longitude, degrees; none: the plan's
};

struct SimulationSummary {
  int capture_files = 0;  // files in input/
  int panel_files = 0;    // files in panel/
};

// Generates the flight. Throws Error for unusable options, a folder that already holds capture
// files, or anything that cannot be written; files written before stay.
SimulationSummary simulate_flight(const SimulateOptions& options, Progress& progress);

// One panel capture group over a ground of its own: the first hover of the flight of `seed`, over
// the panel scene the options ask for. Quick enough to try panel finding on many scenes.
struct PanelGroupOptions {
  std::filesystem::path folder;  // the group's files go here
  Mode mode = Mode::kAllBand;
  int sequence = 1;  // the NNNN of its file names
  std::uint64_t seed = 1;
  bool distortion = true;
  bool noise = true;
  double ground_cell_scale = 1.0;
  PanelSceneOptions scene;
  // As for a flight: the NIR modules see no texture round the panel, so their tiles fall back.
  bool poor_nir_panel_texture = false;
};

struct PanelGroupTruth {
  std::vector<std::filesystem::path> files;  // band order: 750nm, 761nm, 778nm[, NIR01, NIR02]
  // Corners of the panel's reflective square in each band's stored image, in band order (column,
  // row; full-size image for a mosaic module); none when the scene has no panel.
  std::optional<std::vector<std::array<cv::Point2d, 4>>> corners;
};

// Writes the group's files into the folder. Throws Error for a file that cannot be written.
PanelGroupTruth simulate_panel_group(const PanelGroupOptions& options);

}  // namespace radcal::sim
