#include "panel/panel_data.hpp"

#include <algorithm>

namespace radcal {

namespace {
constexpr int kTileRows = 600;
}

RegionBounds region_bounds(const PanelRect& rect, int tile) {
  const int offset = kTileWidth * tile;
  const auto [rx, ry, px, py] = rect;
  RegionBounds b;
  b.row0 = std::clamp(std::min(ry, py), 0, kTileRows);
  b.row1 = std::clamp(std::max(ry, py), 0, kTileRows);
  b.col0 = std::clamp(std::min(rx, px) - offset, 0, kTileWidth);
  b.col1 = std::clamp(std::max(rx, px) - offset, 0, kTileWidth);
  return b;
}

}  // namespace radcal
