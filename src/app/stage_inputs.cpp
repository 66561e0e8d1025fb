/*
 * Turns one Settings and the Flight into each stage's input struct, so that the run driver can
 * pass those inputs on without looking at the settings itself. Every builder dereferences the
 * optional output folder, and some also the flat-field path or the panel regions, so the driver's
 * checks that these are chosen must come before any call here. The four folder helpers fix where
 * each kind of product lives under the output folder. The stage builders take their folders from
 * these helpers, so the stage that writes a folder and the stage that reads it name the same
 * place.
 */
#include "app/stage_inputs.hpp"

#include <chrono>

#include "app/run_driver.hpp"

namespace radcal {

// Dereferences gray_area.groups and NU_input_path, so this is only called when the panel is needed
// and its regions have been picked or read; homography_gray and the grey-panel path stay optional.
PanelStageInputs panel_stage_inputs(const Settings& s, const Flight& flight) {
  return {flight.panel_groups, *s.gray_area.groups, s.homography_gray,
          *s.NU_input_path,    s.NU_gray_path,      s.mode};
}

IrradianceStageInputs irradiance_stage_inputs(const Settings& s, const Flight& flight,
                                              const PanelRadiance& panel) {
  // The fixed-point flag becomes true only when point_out is exactly 1; any other value gives
  // false.
  return {flight.captures, flight.panel_groups, *s.tif_output_path, s.mode, panel.gray_L_all,
          s.gray_f,        s.point_out == 1};
}

GeoreferenceInputs georeference_inputs(const Settings& s, const Flight& flight) {
  // The georeferencing error log is written into the radiance folder, under the fixed name
  // error.log.
  return {flight.captures, flight.panel_groups, s.dem, radiance_folder(s) / "error.log"};
}

StackStageInputs stack_stage_inputs(const Settings& s, const Flight& flight,
                                    const PanelRadiance& panel) {
  StackStageInputs in;
  in.captures = flight.captures;
  in.radiance_folder = radiance_folder(s);
  // Reflectance inputs are filled only when radiation_f is exactly 1; otherwise the member keeps
  // its default. The fixed-size gray_f array is copied into a vector of all kBandCount values.
  if (s.radiation_f == 1) {
    in.reflectance = ReflectanceInputs{reflectance_folder(s), panel.gray_L,
                                       std::vector<double>(s.gray_f.begin(), s.gray_f.end())};
  }
  in.flat_field = *s.NU_input_path;
  in.grey_panel = s.NU_gray_path;
  in.mode = s.mode;
  in.output_folder = *s.tif_output_path;
  in.exiftool = {s.exiftool_path, s.config_path};
  in.exiftool_time_limit = std::chrono::seconds(s.exiftool_time_limit_s);
  return in;
}

SifStageInputs sif_stage_inputs(const Settings& s, const Flight& flight,
                                const IrradianceStageResult& irradiance) {
  return {flight.captures,
          radiance_folder(s),
          sif_folder(s),
          s.mode,
          irradiance.E_all,
          irradiance.Gain_dls_all,
          {}};
}

SunCorrectedStageInputs sun_corrected_stage_inputs(const Settings& s, const Flight& flight,
                                                   const IrradianceStageResult& irradiance) {
  SunCorrectedStageInputs in;
  in.captures = flight.captures;
  in.reflectance_folder = reflectance_folder(s);
  in.radiance_folder = radiance_folder(s);
  in.folder = sun_corrected_folder(s);
  // The SIF folder is set only when the SIF stage ran, so the sun-corrected stage never looks for
  // SIF images that were not made.
  if (s.SIF_out == 1) in.sif_folder = sif_folder(s);
  in.mode = s.mode;
  in.irradiance = irradiance.E_all;
  in.panel_irradiance = irradiance.panel_irradiance;
  in.dls_gains = irradiance.Gain_dls_all;
  in.exiftool = {s.exiftool_path, s.config_path};
  in.exiftool_time_limit = std::chrono::seconds(s.exiftool_time_limit_s);
  return in;
}

// Each helper dereferences tif_output_path, so the output folder must be chosen before the helper
// is called.
std::filesystem::path radiance_folder(const Settings& s) {
  return *s.tif_output_path / kRadianceFolder;
}

std::filesystem::path reflectance_folder(const Settings& s) {
  return *s.tif_output_path / kReflectanceFolder;
}

std::filesystem::path sif_folder(const Settings& s) {
  return *s.tif_output_path / kSifFolder;
}

std::filesystem::path sun_corrected_folder(const Settings& s) {
  return *s.tif_output_path / kSunCorrectedFolder;
}

}  // namespace radcal
