// radcal maps: the flight maps (footprints and mosaics) of a finished run's output folder, laid
// by the georeferencing its run.json recorded, or again on a DEM; then recorded in run.json and
// shown in the folder's quality report, written again, as a run that made its maps shows them.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_maps.hpp"
#include "app/run_record.hpp"
#include "cli/command.hpp"
#include "cli/terminal_progress.hpp"
#include "common/stop_request.hpp"
#include "report/quality_report.hpp"

namespace radcal::cli {

namespace {

struct MapsOptions {
  std::filesystem::path output;
  std::string dem;
};

void run_maps(const MapsOptions& options) {
  const StopOnSignals stop_on_signals;
  std::optional<std::filesystem::path> dem;
  if (!options.dem.empty()) dem = std::filesystem::absolute(options.dem);
  FlightMaps maps;
  {
    TerminalProgress progress("maps ");
    maps = make_run_maps(options.output, dem, progress);
  }
  fmt::print("{}\n", maps.footprints.string());
  for (const auto& mosaic : maps.mosaics) fmt::print("{}\n", mosaic.string());
  std::vector<std::filesystem::path> made = {maps.footprints};
  made.insert(made.end(), maps.mosaics.begin(), maps.mosaics.end());
  add_recorded_products(options.output, made);
  fmt::print("质量报告: {}\n", report::write_quality_report(options.output).string());
}

const CommandRegistration kMaps(46, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "maps",
      "Make the flight maps of a run's output folder: the exposures' footprints (足迹.gpkg) "
      "and the mosaics (地图/), listed in its run.json and shown in its quality report");
  auto options = std::make_shared<MapsOptions>();
  command->add_option("OUTPUT", options->output, "Output folder of a run (holds run.json)")
      ->required();
  command->add_option("--dem", options->dem,
                      "Place the flight again on this terrain (any raster GDAL reads, heights in "
                      "metres on the datum of the GPS altitude), from the inputs run.json names");
  command->callback([options] { run_maps(*options); });
});

}  // namespace

}  // namespace radcal::cli
