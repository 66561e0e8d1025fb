// `radcal demo`: a small simulated all-band flight to try the tool on.

#include <fmt/core.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "cli/simulate_options.hpp"
#include "common/error.hpp"
#include "sim/simulator.hpp"

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

// A new folder under the system's temporary directory that no other run can have taken.
fs::path fresh_demo_folder() {
  std::string pattern = (fs::temp_directory_path() / "radcal-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw Error(fs::temp_directory_path(), "cannot create a folder for the demo flight");
  return pattern;
}

const CommandRegistration kDemo(41, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "demo", "Simulate a small all-band sample flight and print the folder it is in");
  auto out = std::make_shared<fs::path>();
  command->add_option("--out", *out, "Folder for the flight (default: a new temporary folder)");
  command->callback([out] {
    sim::SimulateOptions options;
    options.out = out->empty() ? fresh_demo_folder() : *out;
    run_simulation(options);
    fmt::print("Sample flight written to {}\n", options.out.string());
  });
});

}  // namespace

}  // namespace radcal::cli
