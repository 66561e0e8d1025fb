#pragma once
// The report's pictures of the products: panel tiles with the picked region, SIF thumbnails on
// one colour scale. Each is returned as PNG bytes.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_data.hpp"

namespace radcal::report {

namespace fs = std::filesystem;

// Tile `tile` of a panel capture group as the review window shows it (aligned with `homography`,
// the 761 nm tile as it is), contrast-stretched, the region drawn in green, in red when the
// homography is a fallback, and the outline the panel was found in (composite canvas points,
// empty when the region was given) in yellow; 0.4 of the frame's size. Throws Error naming an
// unreadable image.
std::string panel_tile_png(const fs::path& image, int tile, const std::optional<Homography>& h,
                           const PanelRect& region, bool fallback,
                           const std::vector<std::array<int, 2>>& found_outline = {});

struct SifThumbnails {
  std::vector<std::string> png;  // one per image, same order
  std::string colour_bar_png;
  double low = 0, high = 0;  // the shared scale, mW m-2 sr-1 nm-1
};

// The SIF images on one colour scale (2nd to 98th percentile of all their finite pixels), missing
// pixels grey. Throws Error naming an unreadable image.
SifThumbnails sif_thumbnails(const std::vector<fs::path>& images);

}  // namespace radcal::report
