#pragma once
// What region picking leaves for a run: the panel rectangles and the panel homographies, per
// panel capture group and band tile.

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "registration/registration_report.hpp"

namespace radcal {

// Width of one band tile on the composite canvas of a panel capture group: tile m starts at
// column 800 m.
inline constexpr int kTileWidth = 800;

// The tile of a sensor's image on the composite canvas: tile m holds the sensor at offset m.
constexpr int tile_of(Sensor sensor) {
  return static_cast<int>(sensor_offset(sensor));
}
// The sensor whose image tile `tile` holds.
inline Sensor sensor_of_tile(int tile) {
  return kAllSensors.at(static_cast<std::size_t>(tile));
}

// One panel rectangle {rx, ry, px, py} as region picking stores it: the release point, then the
// press point, on the composite canvas (tile m offset by 800 m in x).
using PanelRect = std::array<int, 4>;

// The panel rectangles: one entry per panel capture group, one rectangle per sensor of the mode.
using PanelRegions = std::vector<std::vector<PanelRect>>;

// A row-major 3 x 3 homography mapping a panel tile onto the rotated 761 nm frame.
using Homography = std::array<double, 9>;

// Per panel capture group and tile, a homography or none (the 761 nm tile needs none).
using PanelHomographies = std::vector<std::vector<std::optional<Homography>>>;

// How each tile of each panel capture group was registered; none for the 761 nm tile, and none
// for a tile whose homography was given rather than estimated here.
using PanelRegistrationReports = std::vector<std::vector<std::optional<RegistrationReport>>>;

// How a tile's panel region came to be: found by panel finding (and accepted in the review
// window, or taken without one), or drawn by the operator's drag.
enum class RegionSource { found, drawn };

// Per panel capture group and tile, how its region came to be; none for a tile never given one.
using PanelRegionSources = std::vector<std::vector<std::optional<RegionSource>>>;

// "found" or "drawn", as the panel-region file and the run record keep them.
const char* region_source_name(RegionSource source);
std::optional<RegionSource> region_source_from_name(const std::string& name);

// `gray_area`, the settings' panel rectangles. Until region picking first gets past its own
// checks the store is in its initial layout, which a run refuses.
struct RegionStore {
  std::optional<PanelRegions> groups;  // none: the initial layout

  bool initial_layout() const { return !groups.has_value(); }
};

inline cv::Matx33d to_matx(const Homography& h) {
  return cv::Matx33d(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]);
}
inline Homography from_matx(const cv::Matx33d& m) {
  return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
}

// The pixel bounds of a panel region inside its 600 x 800 tile: rows [row0, row1), columns
// [col0, col1). The corners are put in order, so a rectangle dragged from any corner is the
// rectangle it spans, and clipped to the tile.
struct RegionBounds {
  int row0 = 0, row1 = 0, col0 = 0, col1 = 0;
  bool empty() const { return row1 <= row0 || col1 <= col0; }
};
RegionBounds region_bounds(const PanelRect& rect, int tile);

// Whether all four numbers lie in tile `tile` of the composite canvas: columns 800 x tile to
// 800 x tile + 800 and rows 0 to 600, ends included since a region excludes its far edge. A
// region that leaves its tile would be cut at the tile's edge and average the wrong pixels.
bool in_tile(const PanelRect& rect, int tile);

// A rectangle never drawn: all four numbers 0.
inline bool never_picked(const PanelRect& rect) {
  return rect == PanelRect{0, 0, 0, 0};
}

// "[rx, ry, px, py] / 800-1600, 0-600": a region and the columns and rows of its tile, for
// messages.
std::string region_and_tile_text(const PanelRect& rect, int tile);

}  // namespace radcal
