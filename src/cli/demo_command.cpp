// `radcal demo`: a small simulated all-band flight to try the tool on.

#include <fmt/core.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/settings.hpp"
#include "maps/flight_maps.hpp"
#include "app/simulated_flight.hpp"
#include "cli/command.hpp"
#include "cli/simulate_options.hpp"
#include "cli/terminal_run.hpp"
#include "common/error.hpp"
#include "common/stop_request.hpp"
#include "common/temporary_directory.hpp"
#include "sim/simulator.hpp"

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

// A demo flight's products: every stage, the maps last, with the panel reflectances the simulator
// used.
int process_flight(const fs::path& flight) {
  Settings settings;
  use_simulated_flight(settings, flight);
  settings.tif_output_path = flight / "output";
  fs::create_directories(*settings.tif_output_path);
  settings.NU_gray_path = flight / "greypanel_761nm.tif";
  settings.radiation_f = 1;
  settings.DIS_out = 1;
  settings.SIF_out = 1;
  settings.sun_corrected_reflectance = true;
  settings.maps = true;
  return run_in_terminal(settings);
}

// A new folder under the system's temporary directory that no other run can have taken.
fs::path fresh_demo_folder() {
  const fs::path temp = temporary_directory();
  std::string pattern = (temp / "radcal-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw Error(temp, "cannot create a folder for the demo flight");
  return pattern;
}

const CommandRegistration kDemo(41, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "demo", "Simulate a small all-band sample flight, run every stage on it and make its maps");
  auto out = std::make_shared<fs::path>();
  command->add_option("--out", *out, "Folder for the flight (default: a new temporary folder)");
  command->callback([out] {
    // Ctrl-C while the flight is simulated ends the command as it would end a run.
    const StopOnSignals stop_on_signals;
    sim::SimulateOptions options;
    options.out = out->empty() ? fresh_demo_folder() : *out;
    options.captures = 6;
    options.lines = 1;
    // The sun climbs between the panel shots and the flight, and the canopy fluoresces as canopies
    // do, so that the sun-corrected reflectance has something to correct.
    options.irradiance_drift_pct_per_min = 2.0;
    options.sif_shape = sim::kFarRedSif;
    run_simulation(options);
    fmt::print("Sample flight written to {}\n", options.out.string());
    const int status = process_flight(options.out);
    if (status != 0) throw ExitStatus{status};
    fmt::print("Products in {}\n", (options.out / "output").string());
    fmt::print("Maps in {}\n", (options.out / "output" / kMapFolder).string());
  });
});

}  // namespace

}  // namespace radcal::cli
