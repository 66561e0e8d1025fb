#include "app/simulated_flight.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/region_file.hpp"

namespace radcal {

void use_simulated_flight(Settings& settings, const std::filesystem::path& flight) {
  const auto truth_path = flight / "truth" / "truth.json";
  std::ifstream truth_file(truth_path);
  if (!truth_file) throw Error(Message(MessageId::file_read_failed, truth_path));
  nlohmann::json truth;
  try {
    truth = nlohmann::json::parse(truth_file);
  } catch (const nlohmann::json::exception& e) {
    throw Error(Message(MessageId::json_not_parsed, truth_path, e.what()));
  }

  settings.tif_input_path = flight / "input";
  settings.NU_input_path = flight / "flatfield.bin";
  // Every capture of the panel folder: the region file says which mode they are.
  const std::vector<std::filesystem::path> panel = getFileName_KV730(flight / "panel");
  settings.gray_path = panel;
  const PanelRegionFile regions = read_panel_regions(flight / "panel-regions.json", panel.size());
  settings.mode = regions.mode;
  settings.gray_area.groups = regions.regions;

  // Acquisition order; a three-band flight may list only its three bands.
  const auto& f = truth.at("panel").at("standard_reflectances");
  for (std::size_t b = 0; b < std::min(f.size(), settings.gray_f.size()); ++b)
    settings.gray_f[b] = f[b].get<double>();
}

}  // namespace radcal
