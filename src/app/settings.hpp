#pragma once
// The settings of a run, held in one object owned by the window or the command line and passed to
// the run driver. Every value here starts from the program's fixed start-up value each time the
// program starts; nothing is saved between starts.

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "capture/band_layout.hpp"
#include "panel/panel_data.hpp"
#include "panel/panel_finder.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct Settings {
  // Paths chosen through the pickers; none until chosen.
  std::optional<fs::path> tif_input_path;   // input folder of raw images
  std::optional<fs::path> tif_output_path;  // output folder
  std::optional<fs::path> NU_input_path;    // flat-field matrix file
  std::optional<fs::path> NU_gray_path;     // grey-panel image, optional for a run

  Mode mode = Mode::kThreeBand;  // `channel_num`: three-band or all-band mode
  int radiation_f = 0;           // 1: reflectance stacks as well
  int DIS_out = 1;               // 1: irradiance stage runs
  int SIF_out = 1;               // 1: SIF stage runs; only while DIS_out is 1
  int point_out = 0;             // fixed-point flag for the irradiance stage

  // Panel selection: the chosen panel images, one per sensor of the mode in each panel capture
  // group. None until the panel picker first runs; a cancelled panel dialog leaves it empty, not
  // none.
  std::optional<std::vector<fs::path>> gray_path;
  RegionStore gray_area;
  // None: the start-up flat list of three zeros, before region picking produced any.
  std::optional<PanelHomographies> homography_gray;
  // How region picking found each of those homographies; none when they came from elsewhere.
  std::optional<PanelRegistrationReports> panel_registration;
  // Whether each region was found by panel finding or drawn; none when that is not known (a
  // panel-region file written before it was kept).
  std::optional<PanelRegionSources> panel_region_sources;
  // Command line only (--auto-panel): the panel as automatic finding saw it on every tile, whose
  // regions and homographies are those above; none when the regions were picked or read.
  std::optional<std::vector<std::vector<FoundPanel>>> found_panels;
  // Command line only (--strict): a panel tile that fell back stops the run.
  bool stop_on_panel_fallback = false;
  // Command line only (--sun-corrected-reflectance): reflectance stacks once more, scaled with the
  // irradiance of each exposure; only with reflectance stacks and the irradiance stage.
  bool sun_corrected_reflectance = false;
  // Command line and campaign only (--dem, `dem`): the terrain the exposures are placed on; none
  // places them on flat ground at take-off level (the window's runs always do).
  std::optional<fs::path> dem;
  // Command line and campaign only (--maps, `maps`): the flight maps as the run's last stage.
  bool maps = false;

  // `f_750` ... `f_840`: the standard reflectance of each band (unitless, 64-bit) in acquisition
  // order, all eight also in three-band mode, where the irradiance stage reads the first three.
  std::array<double, kBandCount> gray_f{0.3606, 0.3601, 0.3582, 0.3697,
                                        0.3591, 0.3525, 0.3527, 0.3477};

  // ExifTool locations; the placement step may point them at the program's own folder.
  fs::path exiftool_path = "exiftool";
  fs::path config_path = "exiftool_config";
  // Time an ExifTool command may take before its process is ended, seconds.
  int exiftool_time_limit_s = 60;

  // Reflectance stacks and irradiance both scale with the panel.
  bool panel_needed() const { return radiation_f == 1 || DIS_out == 1; }
};

}  // namespace radcal
