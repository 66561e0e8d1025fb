/*
 * Reads a run's capture groups, and its panel groups when they are needed, then checks each folder
 * the run writes into and any DEM before a stage starts.
 */
#include "app/run_checks.hpp"

#include "app/run_driver.hpp"
#include "app/stage_inputs.hpp"
#include "capture/listing.hpp"
#include "georef/dem.hpp"

namespace radcal {

Flight read_run_flight(const Settings& settings, Progress* progress) {
  Flight flight;
  flight.captures = read_capture_groups(*settings.tif_input_path, settings.mode, progress);
  // Panel groups are read only when the panel is needed and a panel selection exists; otherwise
  // they are left as constructed.
  if (settings.panel_needed() && settings.gray_path)
    flight.panel_groups = read_panel_groups(*settings.gray_path, settings.mode);
  check_product_folder(*settings.tif_output_path);
  check_product_folder(radiance_folder(settings));
  if (settings.radiation_f == 1) check_product_folder(reflectance_folder(settings));
  if (sif_stage_runs(settings)) check_product_folder(sif_folder(settings));
  if (settings.dem) check_dem(*settings.dem);
  return flight;
}

}  // namespace radcal
