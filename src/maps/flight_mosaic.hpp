#pragma once
// One flight mosaic: the products of the exposures warped by GDAL onto the flight's grid, tile by
// tile, each ground pixel from the exposure whose nadir is nearest it among those with data there,
// written as a Cloud-Optimized GeoTIFF.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.hpp"
#include "maps/map_grid.hpp"

namespace radcal {

// An index mosaic made from two bands of the same pixels: (a - b) / (a + b), no-data where
// a + b is 0 or either has none.
struct NormalizedDifference {
  std::filesystem::path path;
  int plane_a = 0, plane_b = 0;  // 0-based bands of the sources
  std::string description;       // of its one band: "NDVI"
};

// Side of a square tile of the grid: the mosaic is warped one tile at a time, so memory follows
// the tile and the exposures over it, never the flight.
inline constexpr int kMosaicTile = 512;

// Writes the mosaic of `sources` (parallel to grid.exposures; none for an exposure without this
// product) to `path`, 32-bit float, NaN no-data, every band of the sources with the first
// source's band descriptions and metadata; and each of `indices`. Every file is written through a
// PendingFile and takes its final name only when all are whole. The sources are placed by their
// exposures' ground control points in `flight`. `percent_from`..`percent_to` is this mosaic's
// share of the bar. Throws Error naming a source that cannot be read or whose band count differs
// from the first's, and naming a mosaic that cannot be written.
void write_mosaic(const MapGrid& grid, const FlightGeometry& flight,
                  const std::vector<std::optional<std::filesystem::path>>& sources,
                  const std::filesystem::path& path,
                  const std::vector<NormalizedDifference>& indices, Progress& progress,
                  double percent_from, double percent_to);

}  // namespace radcal
