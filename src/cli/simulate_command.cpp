// `radcal simulate`: writes a synthetic KV730 flight with its ground truth.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/command.hpp"
#include "cli/simulate_options.hpp"
#include "sim/simulator.hpp"

namespace radcal::cli {

namespace {

const CommandRegistration kSimulate(40, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "simulate",
      "Write a synthetic KV730 flight (captures, panel groups, flat-field, grey panel, panel "
      "regions) and its ground truth into a folder");
  auto options = std::make_shared<sim::SimulateOptions>();
  auto mode = std::make_shared<std::string>("all");
  command->add_option("--out", options->out, "Folder to write the flight into")->required();
  add_flight_options(*command, *options, *mode);
  command->callback([options, mode] {
    options->mode = *mode_named(*mode);
    const auto summary = run_simulation(*options);
    fmt::print("Simulated flight written to {}\n", options->out.string());
    fmt::print("  {} capture files in input/, {} panel files in panel/, truth in truth/\n",
               summary.capture_files, summary.panel_files);
  });
});

}  // namespace

}  // namespace radcal::cli
