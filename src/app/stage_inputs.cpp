#include "app/stage_inputs.hpp"

#include <chrono>

#include "app/run_driver.hpp"

namespace radcal {

PanelStageInputs panel_stage_inputs(const Settings& s) {
  return {*s.gray_path,     *s.gray_area.groups, s.homography_gray,
          *s.NU_input_path, s.NU_gray_path,      s.mode};
}

IrradianceStageInputs irradiance_stage_inputs(const Settings& s, const PanelRadiance& panel) {
  return {*s.tif_input_path, *s.tif_output_path, s.mode,     *s.gray_path,
          panel.gray_L_all,  s.gray_f,           s.point_out};
}

StackStageInputs stack_stage_inputs(const Settings& s, const PanelRadiance& panel) {
  StackStageInputs in;
  in.input_folder = *s.tif_input_path;
  in.radiance_folder = radiance_folder(s);
  in.NU_input_path = *s.NU_input_path;
  in.NU_gray_path = s.NU_gray_path;
  in.mode = s.mode;
  if (s.radiation_f == 1) {
    in.reflectance_folder = reflectance_folder(s);
    in.panel_radiance = panel.gray_L;
    in.standard_reflectance.assign(s.gray_f.begin(), s.gray_f.end());
  } else {
    in.panel_radiance.assign(static_cast<std::size_t>(band_count(s.mode)), 1.0);
    in.standard_reflectance.assign(static_cast<std::size_t>(band_count(s.mode)), 1.0);
  }
  in.output_folder = *s.tif_output_path;
  in.exiftool = {s.exiftool_path, s.config_path};
  in.exiftool_time_limit = std::chrono::seconds(s.exiftool_time_limit_s);
  return in;
}

SifStageInputs sif_stage_inputs(const Settings& s, const IrradianceStageResult& irradiance) {
  return {*s.tif_input_path, radiance_folder(s),     sif_folder(s), s.mode,
          irradiance.E_all,  irradiance.Gain_dls_all};
}

std::filesystem::path radiance_folder(const Settings& s) {
  return *s.tif_output_path / kRadianceFolder;
}

std::filesystem::path reflectance_folder(const Settings& s) {
  return *s.tif_output_path / kReflectanceFolder;
}

std::filesystem::path sif_folder(const Settings& s) {
  return *s.tif_output_path / kSifFolder;
}

}  // namespace radcal
