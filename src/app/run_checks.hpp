#pragma once
// The flight a run works on, read and checked before any stage: a fault found here is refused at
// once, before anything is computed or written, in the same words whichever options are on.

#include "app/settings.hpp"
#include "capture/capture_group.hpp"

namespace radcal {

// The settings must have passed the driver's own checks. Reads the exposures of the input folder
// (read_capture_groups: grouping, product names and tags) and, when the run uses the panel, the
// panel capture groups of the panel selection (read_panel_groups), and checks every folder the
// run will write into (check_product_folder): the output folder, the radiance folder, and the
// reflectance and SIF folders when those products are asked for, and the DEM when one is given
// (check_dem). Throws Error naming the file or
// folder. Progress, when given, follows the files read.
Flight read_run_flight(const Settings& settings, Progress* progress = nullptr);

}  // namespace radcal
