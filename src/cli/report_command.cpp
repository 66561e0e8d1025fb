// radcal report: the quality report of an output folder, built again from its run record.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "cli/command.hpp"
#include "report/quality_report.hpp"

namespace radcal::cli {

namespace {

const CommandRegistration kReport(45, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "report", "Build the quality report (质量报告.html) of a run's output folder again");
  auto output = std::make_shared<std::filesystem::path>();
  command->add_option("OUTPUT", *output, "Output folder of a run (holds run.json)")->required();
  command->callback(
      [output] { fmt::print("{}\n", report::write_quality_report(*output).string()); });
});

}  // namespace

}  // namespace radcal::cli
