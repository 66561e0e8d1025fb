#pragma once
// The footprints GeoPackage of a flight: where each exposure looked, the track and the panel
// captures, in WGS 84 (EPSG:4326), for any GIS to lay over its plots.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "georef/exposure_geometry.hpp"

namespace radcal {

// What the footprint of one exposure tells beside its outline.
struct FootprintAttributes {
  std::optional<double> irradiance_761;  // W m-2 nm-1; absent when the run has none
  std::string fallbacks;                 // its registration fallbacks, "" when none
};

// Layer names, as a GIS lists them.
inline constexpr const char* kFootprintLayer = "footprints";
inline constexpr const char* kTrackLayer = "track";
inline constexpr const char* kPanelLayer = "panel_captures";

// Writes `path` whole through a PendingFile: layer "footprints" with one polygon per exposure
// that has an outline and is not left out (fields prefix, time, line, height_m, yaw_deg,
// irradiance_761 (null when absent), fallbacks); layer "track", one line through the exposures'
// positions in order; layer "panel_captures", one point each. `attributes` runs parallel to
// flight.exposures. Throws Error naming the file when it cannot be written.
void write_footprints(const std::filesystem::path& path, const FlightGeometry& flight,
                      const std::vector<FootprintAttributes>& attributes);

}  // namespace radcal
