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
  b.col0 = clamped(std::int64_t{std::min(rx, px)} - offset, kTileWidth);
  b.col1 = clamped(std::int64_t{std::max(rx, px)} - offset, kTileWidth);
  return b;
}

bool on_canvas(const PanelRect& rect, Mode mode) {
  const std::int64_t width = std::int64_t{kTileWidth} * sensor_count(mode);
  const auto [rx, ry, px, py] = rect;
  return rx >= 0 && px >= 0 && rx <= width && px <= width && ry >= 0 && py >= 0 &&
         ry <= kTileRows && py <= kTileRows;
}

}  // namespace radcal
