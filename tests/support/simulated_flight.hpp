#pragma once
// The small simulated flights many tests run: a few exposures on one line, simulated without a
// progress display, with the simulator's truth read back.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "capture/band_layout.hpp"
#include "common/progress.hpp"
#include "sim/simulator.hpp"

namespace radcal::testing {

// A flight of `captures` exposures on one line into `out`; the caller changes what else it needs.
inline sim::SimulateOptions small_flight(const std::filesystem::path& out, int captures,
                                         Mode mode = Mode::kThreeBand) {
  sim::SimulateOptions options;
  options.out = out;
  options.captures = captures;
  options.mode = mode;
  options.lines = 1;
  return options;
}

// Simulates the flight quietly and returns its truth (truth/truth.json).
inline nlohmann::json simulate(const sim::SimulateOptions& options) {
  NullProgress quiet;
  sim::simulate_flight(options, quiet);
  std::ifstream truth(options.out / "truth" / "truth.json");
  return nlohmann::json::parse(truth);
}

}  // namespace radcal::testing
