#pragma once
// The flat ground the rig looks at: per-band reflectance and SIF on a metric grid.
//
// The ground is a pure function of the seed and the position (fields of crops in rows, bare soil,
// meadow and stubble, field margins, roads with dashed markings, trees and buildings with their
// shadows), rasterised once per flight onto a grid that covers every footprint and then sampled
// bilinearly through each pixel's ray. Reflectance and SIF are the same at 750, 761 and 778 nm.

#include <array>
#include <cstdint>
#include <vector>

namespace radcal::sim {

// One ground cell: reflectance of the six distinct spectra, then SIF, then padding.
using Texel = std::array<float, 8>;
inline constexpr int kNirChannel = 0;  // 750, 761 and 778 nm
inline constexpr int kSifChannel = 6;
// Texel channel of each band, by band index (capture/band_layout.hpp).
inline constexpr std::array<int, 8> kBandChannel = {0, 0, 0, 1, 2, 3, 4, 5};

// Ground area in metres, north and east of the flight's origin.
struct GroundBounds {
  double north_min = 0, north_max = 0, east_min = 0, east_max = 0;
};

struct GroundScene {
  GroundBounds bounds;
  double cell_m = 0.1;
  int rows = 0, cols = 0;  // row 0 at north_max, column 0 at east_min
  std::vector<Texel> texels;

  // Grid position (column, row) of a ground point; cell centres lie on whole numbers.
  double column_of(double east) const { return (east - bounds.east_min) / cell_m - 0.5; }
  double row_of(double north) const { return (bounds.north_max - north) / cell_m - 0.5; }
  // Bilinear sample at a grid position; positions outside the grid take the edge values.
  Texel sample(double column, double row) const;
};

// Rasterises the ground of `seed` over `bounds` (uses all cores).
GroundScene make_ground_scene(std::uint64_t seed, const GroundBounds& bounds, double cell_m);

// Replaces the reflectance the mosaic modules see (every channel but the 750/761/778 nm one) by
// its mean over the scene: no texture left for them.
void flatten_mosaic_channels(GroundScene& scene);

// Lays a square calibration panel (reflectance per acquisition band, no SIF) with a thin dark
// frame onto the scene, its sides along north and east.
void add_panel(GroundScene& scene, double north, double east, double side_m,
               const std::array<double, 8>& reflectance);

}  // namespace radcal::sim
