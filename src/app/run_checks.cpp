#include "app/run_checks.hpp"

#include "app/run_driver.hpp"
#include "app/stage_inputs.hpp"
#include "capture/listing.hpp"

namespace radcal {

void check_run_inputs(const Settings& settings) {
  product_names(checked_capture_groups(*settings.tif_input_path, settings.mode));
  check_product_folder(*settings.tif_output_path);
  check_product_folder(radiance_folder(settings));
  if (settings.radiation_f == 1) check_product_folder(reflectance_folder(settings));
  if (sif_stage_runs(settings)) check_product_folder(sif_folder(settings));
}

}  // namespace radcal
