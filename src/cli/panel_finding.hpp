#pragma once
// Automatic panel finding from the command line, shared by `radcal pick --auto` and
// `radcal run --auto-panel`: its option and what it tells the operator.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <vector>

#include "panel/panel_finder.hpp"

namespace radcal::cli {

// --panel-margin: the share of the panel's side a found region keeps from its edges.
void add_panel_margin_option(CLI::App& command, double& margin);

// Finds the panel in every panel capture group of `panel` (in name order) and prints, per group,
// the region found on each tile. Throws Error as find_panel_regions does.
AutoPanelPicks find_panel_and_report(const std::vector<std::filesystem::path>& panel, Mode mode,
                                     double margin);

}  // namespace radcal::cli
