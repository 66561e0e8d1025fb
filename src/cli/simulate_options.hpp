#pragma once
// Options shared by `radcal simulate` and `radcal demo`, and the run with a terminal progress line.

#include <CLI/CLI.hpp>
#include <string>

#include "sim/simulator.hpp"

namespace radcal::cli {

// --captures, --mode, --panel-groups, --lines, --seed, --std, --long-names, --drift,
// --far-red-sif, --gps-noise, --dls-yaw-bias, --dls-attitude-noise, --poor-nir-panel-texture.
void add_flight_options(CLI::App& command, sim::SimulateOptions& options, std::string& mode);

// Runs the simulator, showing the percentage on a terminal.
sim::SimulationSummary run_simulation(const sim::SimulateOptions& options);

}  // namespace radcal::cli
