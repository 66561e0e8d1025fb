/*
 * Fills the RunStages table for the run driver. Each slot gets either a stage function as it is or
 * a small lambda that adapts a helper to the slot's signature, so the driver can call every stage
 * the same way.
 */
#include "app/stages.hpp"

#include "app/run_checks.hpp"
#include "app/run_maps.hpp"
#include "products/exiftool_placement.hpp"

namespace radcal {

RunStages available_run_stages() {
  RunStages stages;
  // Copies both located paths out of the placement result into the caller's references.
  stages.place_exiftool = [](fs::path& exiftool_path, fs::path& config_path) {
    const ExifToolLocations locations = place_exiftool(program_directory());
    exiftool_path = locations.exiftool_path;
    config_path = locations.config_path;
  };
  stages.read_flight = [](const Settings& settings, Progress& progress) {
    return read_run_flight(settings, &progress);
  };
  stages.cal_gray_L = cal_gray_L;
  stages.cal_DIS = cal_DIS;
  stages.georeference = georeference_flight;
  stages.cal_Image = cal_Image;
  stages.cal_SIF = cal_SIF;
  stages.cal_sun_f = cal_sun_f;
  stages.maps = [](const fs::path& output_folder, Progress& progress) {
    return make_run_maps(output_folder, std::nullopt, progress);
  };
  return stages;
}

}  // namespace radcal
