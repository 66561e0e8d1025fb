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
#include "cli/command.hpp"
#include "cli/simulate_options.hpp"
#include "cli/terminal_run.hpp"
#include "common/error.hpp"
#include "panel/region_file.hpp"
#include "sim/simulator.hpp"

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

// A demo flight's products: every stage, with the panel reflectances the simulator used.
int process_flight(const fs::path& flight) {
  Settings settings;
  settings.tif_input_path = flight / "input";
  settings.tif_output_path = flight / "output";
  fs::create_directories(*settings.tif_output_path);
  settings.NU_input_path = flight / "flatfield.bin";
  settings.NU_gray_path = flight / "greypanel_761nm.tif";
  settings.channel_num = 5;
  settings.radiation_f = 1;
  settings.DIS_out = 1;
  settings.SIF_out = 1;

  std::ifstream truth_file(flight / "truth" / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  const auto& f = truth.at("panel").at("standard_reflectances");  // acquisition order
  settings.f_750 = f[0], settings.f_761 = f[1], settings.f_778 = f[2], settings.f_450 = f[3];
  settings.f_720 = f[4], settings.f_555 = f[5], settings.f_660 = f[6], settings.f_840 = f[7];

  std::vector<fs::path> panel;
  for (const auto& entry : fs::directory_iterator(flight / "panel")) panel.push_back(entry.path());
  std::sort(panel.begin(), panel.end());
  settings.gray_path = panel;
  settings.gray_area.groups = read_panel_regions(flight / "panel-regions.json").regions;
  return run_in_terminal(settings);
}

// A new folder under the system's temporary directory that no other run can have taken.
fs::path fresh_demo_folder() {
  std::string pattern = (fs::temp_directory_path() / "radcal-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw Error(fs::temp_directory_path(), "cannot create a folder for the demo flight");
  return pattern;
}

const CommandRegistration kDemo(41, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "demo", "Simulate a small all-band sample flight and run every stage on it");
  auto out = std::make_shared<fs::path>();
  command->add_option("--out", *out, "Folder for the flight (default: a new temporary folder)");
  command->callback([out] {
    sim::SimulateOptions options;
    options.out = out->empty() ? fresh_demo_folder() : *out;
    options.captures = 6;
    options.lines = 1;
    run_simulation(options);
    fmt::print("Sample flight written to {}\n", options.out.string());
    const int status = process_flight(options.out);
    if (status != 0) throw ExitStatus{status};
    fmt::print("Products in {}\n", (options.out / "output").string());
  });
});

}  // namespace

}  // namespace radcal::cli
