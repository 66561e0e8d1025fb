#pragma once
// What a run checks on disk before any stage: a fault found there is refused at once, before
// anything is computed or written, in the same words whichever options are on.

#include "app/settings.hpp"

namespace radcal {

// The settings must have passed the driver's own checks. Throws Error naming the file or folder:
// the capture groups of the input folder (checked_capture_groups), the names of their products
// (product_names: no product of the run may replace another), and every folder the run will
// write into (check_product_folder): the output folder, the radiance folder, and the reflectance
// and SIF folders when those products are asked for.
void check_run_inputs(const Settings& settings);

}  // namespace radcal
