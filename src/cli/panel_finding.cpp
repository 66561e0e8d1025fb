/*
 * Gives the pick and run commands one --panel-margin option and one routine that reads the panel
 * capture groups, finds the panel in each, and prints every group's region for each tile.
 */
#include "cli/panel_finding.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <string>

#include "capture/capture_group.hpp"

namespace radcal::cli {

// Range rejects margins outside 0 to 0.49 when the command line is parsed; capture_default_str
// shows the variable's starting value in --help.
void add_panel_margin_option(CLI::App& command, double& margin) {
  command
      .add_option("--panel-margin", margin,
                  "With automatic panel finding: the share of the panel's side each found region "
                  "keeps from the panel's edges")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 0.49));
}

AutoPanelPicks find_panel_and_report(const std::vector<std::filesystem::path>& panel, Mode mode,
                                     double margin) {
  const std::vector<CaptureGroup> groups = read_panel_groups(panel, mode);
  fmt::print("Finding the calibration panel in {} panel groups...\n", groups.size());
  // Flushed so the message shows before the search begins.
  std::fflush(stdout);
  AutoPanelPicks picks = find_panel_regions(groups, margin);
  // Iterates over gray_area's size and uses the same index for groups and panels.
  for (std::size_t g = 0; g < picks.gray_area.size(); ++g) {
    std::string line = groups[g].prefix + ":";
    const std::span<const Sensor> sensors = mode_sensors(groups[g].mode);
    for (Sensor sensor : sensors) {
      const cv::Rect& r = picks.panels[g].at(sensor_offset(sensor)).region;
      if (sensor != sensors.front()) line += ",";
      // x is shifted right by kTileWidth for each tile before this sensor's tile, so it counts
      // from the left edge of the whole image rather than the tile.
      line += fmt::format(" {} {}x{} at ({}, {})", band_tag(groups[g].file(sensor)), r.width,
                          r.height, r.x + kTileWidth * tile_of(sensor), r.y);
    }
    fmt::print("{}\n", line);
  }
  return picks;
}

}  // namespace radcal::cli
