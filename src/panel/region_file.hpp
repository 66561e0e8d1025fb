#pragma once
// The panel-region file: the picks of a panel selection, kept so that a run can be repeated from
// the command line.
//   {"mode": 5, "regions": [[[rx, ry, px, py], ...one per tile...], ...one per panel group...],
//    "homographies": [[[[h00, h01, h02], [h10, ...], [...]] or null, ...], ...],   (optional)
//    "registration": [[{"outcome": "estimated", "reference_descriptors": n, "other_descriptors": n,
//                       "good_matches": n, "inliers": n} or null, ...], ...],      (optional)
//    "region_sources": [["found" or "drawn" or null, ...], ...]}                      (optional)
// A file written before region sources were kept has none; a run then cannot tell them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "capture/band_layout.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

// The name a run keeps the picks it used under, beside its products.
inline constexpr const char* kPanelRegionFileName = "panel-regions.json";

struct PanelRegionFile {
  Mode mode = Mode::kAllBand;  // the mode the picks were made in; the file keeps channel_num
  PanelRegions regions;
  std::optional<PanelHomographies> homographies;  // none: computed again by a run
  // How picking found those homographies, so that a run reports a tile that fell back.
  std::optional<PanelRegistrationReports> registration;
  // Whether each tile's region was found by panel finding or drawn; null for a tile never picked.
  std::optional<PanelRegionSources> sources;
};

// The largest panel-region file the picks of `panel_images` panel images could need, with room
// to spare: a tile's rectangle, homography and registration take well under a kilobyte.
std::uintmax_t region_file_size_limit(std::size_t panel_images);

// Reads the picks of `panel_images` panel images. Throws Error naming the file and what is
// wrong: larger than region_file_size_limit (before it is parsed), unreadable, not JSON, a mode
// other than 3 or 5, a group without one rectangle per tile, a rectangle that is not four
// integers or leaves its own tile (one never drawn, 0, 0, 0, 0, is kept), a homography that is
// not 3 x 3 numbers, homographies nested unlike the regions, a region source other than "found"
// or "drawn", nested unlike the regions, or given for a tile never picked (or missing for one
// picked).
PanelRegionFile read_panel_regions(const std::filesystem::path& path, std::size_t panel_images);

void write_panel_regions(const std::filesystem::path& path, const PanelRegionFile& file);

}  // namespace radcal
