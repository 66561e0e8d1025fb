#pragma once
// `radcal simulate`: a complete synthetic KV730 flight with the truth a check needs.
//
// Writes into the output folder:
//   input/                 the flight's capture files (5 per exposure, or 3 in three-band mode)
//   panel/                 capture groups hovering over the calibration panel
//   flatfield.bin          601 x 800 float32 LE; rows 1..600 the 761 nm relative sensitivity
//   greypanel_761nm.tif    a 761 nm capture of a uniform grey target
//   panel-regions.json     the panel rectangle of every panel group and tile
//   truth/truth.json       index of the truth: irradiance, homographies, panel radiance, ...
//   truth/*_reflectance.tif, truth/*_sif.tif   true maps on each exposure's 761 nm frame

#include <cstdint>
#include <filesystem>
#include <string>

#include "capture/band_layout.hpp"
#include "common/progress.hpp"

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
};

struct SimulationSummary {
  int capture_files = 0;  // files in input/
  int panel_files = 0;    // files in panel/
};

// Generates the flight. Throws Error for unusable options, a folder that already holds capture
// files, or anything that cannot be written; files written before stay.
SimulationSummary simulate_flight(const SimulateOptions& options, Progress& progress);

}  // namespace radcal::sim
