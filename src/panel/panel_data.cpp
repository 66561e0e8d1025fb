/*
 * Turns a stored panel rectangle into pixel bounds inside its band tile, checks that a rectangle
 * lies within its tile, converts region sources to and from their names, and formats a rectangle
 * with its tile's extent for messages. Each function that works on a tile shifts x by the tile's
 * offset, kTileWidth times the tile index, computed in 64 bits.
 */
#include "panel/panel_data.hpp"

#include <algorithm>
#include <cstdint>

#include "panel/review_canvas.hpp"

namespace radcal {

RegionBounds region_bounds(const PanelRect& rect, int tile) {
  // In 64 bits: no number of a rectangle can overflow the subtraction of the tile offset.
  const std::int64_t offset = std::int64_t{kTileWidth} * tile;
  const auto [rx, ry, px, py] = rect;
  const auto clamped = [](std::int64_t v, int high) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, high));
  };
  RegionBounds b;
  b.row0 = clamped(std::min(ry, py), kTileRows);
  b.row1 = clamped(std::max(ry, py), kTileRows);
  // The corners are ordered before the offset is taken, and each end is clamped separately. For
  // example, rect {1700, 50, 1650, 10} on tile 2 has offset 1600 and gives columns 50 to 100 and
  // rows 10 to 50.
  b.col0 = clamped(std::int64_t{std::min(rx, px)} - offset, kTileWidth);
  b.col1 = clamped(std::int64_t{std::max(rx, px)} - offset, kTileWidth);
  return b;
}

const char* region_source_name(RegionSource source) {
  // Any value other than found is named "drawn".
  return source == RegionSource::found ? "found" : "drawn";
}

std::optional<RegionSource> region_source_from_name(const std::string& name) {
  if (name == "found") return RegionSource::found;
  if (name == "drawn") return RegionSource::drawn;
  return std::nullopt;
}

bool in_tile(const PanelRect& rect, int tile) {
  const std::int64_t left = std::int64_t{kTileWidth} * tile;
  const auto [rx, ry, px, py] = rect;
  // Both ends count as inside, so x = left + 800 passes because a region's far edge is excluded.
  const auto column = [&](std::int64_t x) { return x >= left && x <= left + kTileWidth; };
  const auto row = [](std::int64_t y) { return y >= 0 && y <= kTileRows; };
  return column(rx) && column(px) && row(ry) && row(py);
}

std::string region_and_tile_text(const PanelRect& rect, int tile) {
  const std::int64_t left = std::int64_t{kTileWidth} * tile;
  return "[" + std::to_string(rect[0]) + ", " + std::to_string(rect[1]) + ", " +
         std::to_string(rect[2]) + ", " + std::to_string(rect[3]) + "] / " + std::to_string(left) +
         "-" + std::to_string(left + kTileWidth) + ", 0-" + std::to_string(kTileRows);
}

}  // namespace radcal
