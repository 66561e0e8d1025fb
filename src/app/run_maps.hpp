#pragma once
// The maps of a finished run, made from its output folder: run.json says where every exposure lay
// on the ground and which products the run wrote; the maps are laid from those.

#include <filesystem>
#include <optional>
#include <vector>

#include "app/run_record.hpp"
#include "common/progress.hpp"
#include "maps/flight_maps.hpp"

namespace radcal {

struct RunMapSources {
  StackKind kind = StackKind::kRadiance;
  std::vector<ExposureProducts> products;  // in the order of the flight's exposures
};

// Each exposure's products as the run recorded them: its reflectance stack when the run made
// reflectance stacks, else its radiance stack; its SIF image; its 761 nm irradiance; its
// registration fallbacks. An exposure is found in the record by its capture prefix (in order,
// when prefixes repeat); a product the record does not list is absent.
RunMapSources recorded_map_sources(const RecordedRun& run, const FlightGeometry& flight,
                                   const fs::path& output_folder);

// The run's flight placed again, on `dem`, from the inputs run.json names (the input folder and the
// panel images). Throws Error naming run.json when it names no input folder, or naming the folder
// or file that is no longer there; else as georeference_flight.
FlightGeometry georeference_run_again(const RecordedRun& run, const fs::path& output_folder,
                                      const fs::path& dem, Progress& progress);

// The maps of the run in `output_folder` (make_flight_maps), laid by its recorded georeferencing,
// or by a new one on `dem` when given. Throws Error naming run.json when it holds no
// georeferencing (a run made before runs placed their exposures, or one that stopped before).
FlightMaps make_run_maps(const fs::path& output_folder, const std::optional<fs::path>& dem,
                         Progress& progress);

}  // namespace radcal
