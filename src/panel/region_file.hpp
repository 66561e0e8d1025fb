#pragma once
// The panel-region file: the picks of a panel selection, kept so that a run can be repeated from
// the command line.
//   {"mode": 5, "regions": [[[rx, ry, px, py], ...one per tile...], ...one per panel group...],
//    "homographies": [[[[h00, h01, h02], [h10, ...], [...]] or null, ...], ...],   (optional)
//    "registration": [[{"outcome": "estimated", "reference_descriptors": n, "other_descriptors": n,
//                       "good_matches": n, "inliers": n} or null, ...], ...]}       (optional)

#include <filesystem>
#include <optional>

#include "capture/band_layout.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

struct PanelRegionFile {
  Mode mode = Mode::kAllBand;  // the mode the picks were made in; the file keeps channel_num
  PanelRegions regions;
  std::optional<PanelHomographies> homographies;  // none: computed again by a run
  // How picking found those homographies, so that a run reports a tile that fell back.
  std::optional<PanelRegistrationReports> registration;
};

// Throws Error naming the file and what is wrong: unreadable, not JSON, a mode other than 3 or
// 5, a group without one rectangle per tile, a rectangle that is not four integers, a
// homography that is not 3 x 3 numbers, homographies nested unlike the regions.
PanelRegionFile read_panel_regions(const std::filesystem::path& path);

void write_panel_regions(const std::filesystem::path& path, const PanelRegionFile& file);

}  // namespace radcal
