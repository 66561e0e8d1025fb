// radcal run: the whole processing chain of the window from the command line.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/output_folder.hpp"
#include "app/run_driver.hpp"
#include "app/settings.hpp"
#include "capture/listing.hpp"
#include "cli/command.hpp"
#include "cli/panel_finding.hpp"
#include "cli/terminal_run.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/region_file.hpp"

namespace radcal::cli {

namespace {

// Raw values of the run options as CLI11 writes them; run() turns them into Settings. An empty
// string means the option was not given, for grey_panel, dem, panel_regions and
// standard_reflectance alike; mode defaults to "three" and the ExifTool limit to 60 seconds.
struct RunOptions {
  std::string input, flat_field, output, grey_panel, mode = "three", panel_regions;
  std::vector<std::string> panel;
  std::string standard_reflectance;
  std::string dem;
  bool reflectance = false, irradiance = false, sif = false, fixed_point = false, strict = false;
  bool sun_corrected = false, maps = false;
  int exiftool_time_limit_s = 60;
  bool auto_panel = false;
  double panel_margin = kDefaultPanelMargin;
};

// The bands a reflectance may be given for, as the option names them: "450, 555, ..., 840".
std::string band_numbers() {
  // Each wavelength after the first is preceded by ", ", so the list has no leading separator; its
  // order is the stack order of the all-band mode, not the band index order.
  std::string text;
  for (int band : stack_order(Mode::kAllBand))
    text += (text.empty() ? "" : ", ") + std::to_string(wavelength_nm(band));
  return text;
}

// The band a wavelength in nm, written as the option writes it ("750"), stands for.
std::optional<int> band_numbered(const std::string& text) {
  // Matches the text exactly against every band index, so "0750" or " 750" finds no band and the
  // caller refuses the item.
  for (int band = 0; band < kBandCount; ++band)
    if (std::to_string(wavelength_nm(band)) == text) return band;
  return std::nullopt;
}

// "750=0.3606,761=0.3601" onto the settings; anything else is refused.
void apply_standard_reflectance(const std::string& text, Settings& settings) {
  // Splits at commas and applies each BAND=VALUE item in turn. With "750=0.3606,761=0.3601", the
  // first item ends at the comma at 10 and start moves to 11; the next find gives npos, the min
  // clamps it to the size 21, and start 22 ends the loop. Empty text changes nothing. A trailing
  // comma is accepted, an empty item between two commas is refused, and a band given twice keeps
  // its last value.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    const std::size_t eq = item.find('=');
    const std::optional<int> band =
        eq == std::string::npos ? std::nullopt : band_numbered(item.substr(0, eq));
    if (!band) {
      throw Error("--standard-reflectance: \"" + item + "\" is not BAND=VALUE with BAND one of " +
                  band_numbers());
    }
    // Irradiance divides by it: NaN, infinity or a sign would pass into every product.
    const std::optional<double> value = parse_decimal(std::string_view(item).substr(eq + 1));
    // The negated test also refuses NaN, for which both comparisons are false.
    if (!value || !(std::isfinite(*value) && *value > 0.0)) {
      throw Error("--standard-reflectance: \"" + item +
                  "\": a standard reflectance must be a finite positive number");
    }
    settings.gray_f[static_cast<std::size_t>(*band)] = *value;
    start = end + 1;
  }
}

// Checks what the options alone can show before creating anything on disk. It then makes the
// output folder, fills the panel fields either from auto-finding or from a region file, and hands
// the settings to run_in_terminal. The return value is the process exit status, and every refusal
// is thrown as Error.
int run(const RunOptions& o) {
  Settings settings;
  settings.tif_input_path = fs::path(o.input);
  settings.tif_output_path = fs::path(o.output);
  settings.NU_input_path = fs::path(o.flat_field);
  if (!o.grey_panel.empty()) settings.NU_gray_path = fs::path(o.grey_panel);
  // The IsMember check on --mode admits only "three" and "all" before this runs.
  settings.mode = *mode_named(o.mode);
  settings.radiation_f = o.reflectance ? 1 : 0;
  settings.DIS_out = o.irradiance ? 1 : 0;
  settings.SIF_out = o.sif ? 1 : 0;
  settings.point_out = o.fixed_point ? 1 : 0;
  // Refused here, before the output folder is touched, rather than by the run's warning.
  if (o.sif && !sif_stage_runs(settings)) {
    throw Error("--sif needs --irradiance: the SIF images use the irradiance of the run");
  }
  if (o.sun_corrected && !(o.reflectance && o.irradiance)) {
    throw Error(
        "--sun-corrected-reflectance needs --reflectance and --irradiance: it rescales the "
        "reflectance stacks with the irradiance of each exposure");
  }
  settings.stop_on_panel_fallback = o.strict;
  settings.sun_corrected_reflectance = o.sun_corrected;
  // Resolved against the current directory at this point.
  if (!o.dem.empty()) settings.dem = fs::absolute(o.dem);
  settings.maps = o.maps;
  // A malformed --standard-reflectance also throws here, still before the output folder exists.
  apply_standard_reflectance(o.standard_reflectance, settings);
  settings.exiftool_time_limit_s = o.exiftool_time_limit_s;
  // Checks the path as typed; output_folder_refusal later checks the created absolute folder.
  if (const auto refusal = output_path_refusal(settings.tif_output_path->string())) {
    throw Error("--output \"" + o.output + "\" cannot hold products: " + *refusal);
  }
  // The window's output picker makes the folder; here the command does.
  const fs::path output = fs::absolute(o.output);
  radcal::create_directory(output);
  // The error_code overload turns a failed status query into false, so the same error is thrown
  // instead of a filesystem exception.
  if (std::error_code ec; !fs::is_directory(output, ec)) {
    throw Error(output, "--output names a file, not a folder");
  }
  // Refused as the window's output picker refuses it, in the same words.
  if (const auto refusal = output_folder_refusal(output)) throw Error(*refusal);

  if (settings.panel_needed()) {
    // --auto-panel and --panel-regions exclude each other at parse time, so only the case with
    // neither given, or with no images, remains to refuse here.
    if (o.panel.empty() || (o.panel_regions.empty() && !o.auto_panel)) {
      throw Error(
          "reflectance and irradiance scale with the calibration panel: give its images "
          "with --panel and its regions with --panel-regions (see radcal pick) or --auto-panel");
    }
    // Sorted by file name alone, so neither the order of the --panel arguments nor their folders
    // matter.
    std::vector<fs::path> panel(o.panel.begin(), o.panel.end());
    std::sort(panel.begin(), panel.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    settings.gray_path = panel;
    // Returns directly: the region-file reading and the group-count check below do not apply to
    // found panels.
    if (o.auto_panel) {
      const AutoPanelPicks picks = find_panel_and_report(panel, settings.mode, o.panel_margin);
      settings.gray_area.groups = picks.gray_area;
      settings.homography_gray = picks.homography_gray;
      settings.panel_registration = picks.registration;
      settings.found_panels = picks.panels;
      settings.panel_region_sources = picks.region_sources;
      return run_in_terminal(settings);
    }
    // Made absolute, and the errors below name this absolute path.
    const fs::path region_file = fs::absolute(o.panel_regions);
    const PanelRegionFile regions = read_panel_regions(region_file, panel.size());
    if (regions.mode != settings.mode) {
      // The file's own number for the mode.
      throw Error(region_file, "holds picks of mode " + std::to_string(channel_num(regions.mode)) +
                                   ", the run is in mode " +
                                   std::to_string(channel_num(settings.mode)));
    }
    // The run would refuse these picks too, but could not say which file holds them. Images that
    // make no whole groups are the run's to refuse.
    const auto per_group = static_cast<std::size_t>(sensor_count(settings.mode));
    // Checked only when the images fall into whole groups. Say per_group is 3: 9 images need 3
    // regions, and a file with 2 throws with "2 / 3". With 10 images, 10 % 3 is 1 and the check is
    // skipped.
    if (panel.size() % per_group == 0 && regions.regions.size() != panel.size() / per_group) {
      throw Error(Message(MessageId::region_file_group_count, region_file,
                          std::to_string(regions.regions.size()) + " / " +
                              std::to_string(panel.size() / per_group)));
    }
    settings.gray_area.groups = regions.regions;
    settings.homography_gray = regions.homographies;
    // Without homographies the registration stays as Settings has it by default.
    if (regions.homographies) settings.panel_registration = regions.registration;
    settings.panel_region_sources = regions.sources;
  }
  // Reached both when no panel is needed and after a region file was applied.
  return run_in_terminal(settings);
}

// The options live in a shared_ptr that the callback captures, so the object CLI11 writes into
// during parsing outlives this lambda and is the one run() reads.
const CommandRegistration registration{
    40, [](CLI::App& app) {
      auto* command = app.add_subcommand(
          "run",
          "Process a flight: radiance stacks, and on request reflectance stacks, the "
          "irradiance workbook and SIF images, as the window's start button does");
      auto o = std::make_shared<RunOptions>();
      // Required options make CLI11 refuse the command line when they are missing, before the
      // callback runs.
      command->add_option("--input", o->input, "Folder of the raw capture files")->required();
      command
          ->add_option("--flat-field", o->flat_field,
                       "Flat-field matrix of the 761 nm sensor (601 x 800 float32)")
          ->required();
      command->add_option("--output", o->output, "Output folder")->required();
      command->add_option("--grey-panel", o->grey_panel, "761 nm image of a uniform grey panel");
      command->add_option("--mode", o->mode, "three: 750, 761, 778 nm; all: eight bands")
          ->check(CLI::IsMember({"three", "all"}))
          ->capture_default_str();
      command->add_flag("--reflectance", o->reflectance, "Write reflectance stacks as well");
      command->add_option("--dem", o->dem,
                          "Terrain heights (any raster GDAL reads, metres on the datum of the GPS "
                          "altitude) to place the products on; flat ground at take-off level "
                          "without it");
      command->add_flag("--irradiance", o->irradiance, "Write the irradiance workbook");
      command->add_flag("--maps", o->maps,
                        "Last, make the flight maps: the exposures' footprints (足迹.gpkg) and the "
                        "mosaics (地图/), as radcal maps does");
      command->add_flag("--sif", o->sif, "Write SIF images (needs --irradiance)");
      command->add_flag("--sun-corrected-reflectance", o->sun_corrected,
                        "Write the reflectance stacks once more into 反射率配准图像_辐照度校正, "
                        "each band scaled by the irradiance at the panel over that at the "
                        "exposure; with --sif the 761 nm plane is free of fluorescence (needs "
                        "--reflectance and --irradiance)");
      command->add_flag("--fixed-point", o->fixed_point,
                        "Fixed-point shooting: no heading correction");
      command->add_flag("--strict", o->strict,
                        "Stop, with a non-zero exit, when a panel tile cannot be registered and "
                        "falls back to the default homography");
      command->add_option("--panel", o->panel,
                          "Calibration panel images, one capture group per panel shot");
      auto* regions = command->add_option(
          "--panel-regions", o->panel_regions,
          "Panel-region file (radcal pick, or a window run's panel-regions.json)");
      // excludes() makes giving both --auto-panel and --panel-regions a parse error.
      command
          ->add_flag("--auto-panel", o->auto_panel,
                     "Find the calibration panel in the panel images instead of reading a "
                     "panel-region file (as radcal pick --auto does)")
          ->excludes(regions);
      add_panel_margin_option(*command, o->panel_margin);
      command->add_option("--standard-reflectance", o->standard_reflectance,
                          "Panel reflectances, e.g. 750=0.3606,761=0.3601");
      // Range limits the time to between 1 and 86400 seconds (a day).
      command
          ->add_option("--exiftool-time-limit", o->exiftool_time_limit_s,
                       "Seconds an ExifTool command may take before ExifTool is ended and the "
                       "run stops")
          ->capture_default_str()
          ->check(CLI::Range(1, 86400));
      // A non-zero status from run() leaves the callback, which returns nothing, as a thrown
      // ExitStatus.
      command->callback([o] {
        const int status = run(*o);
        if (status != 0) throw ExitStatus{status};
      });
    }};

}  // namespace

}  // namespace radcal::cli
