#pragma once
// Finding the calibration panel without the operator: on every tile of a panel capture group's
// composite (the 761 nm image and the other bands aligned onto it, as the review window shows
// them) the panel is the bright, uniform square with a darker edge; the region is the largest
// axis-aligned rectangle that keeps a margin from its edges, so that edges, blur and shadow stay
// out. Each tile gets its own region, so a tile whose registration fell back still reads the panel.

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Share of the panel's side kept clear of its edges on every side.
inline constexpr double kDefaultPanelMargin = 0.15;
// A region with fewer pixels averages too little to stand for the panel: not found.
inline constexpr int kMinPanelRegionPixels = 100;

// The panel as found on one tile, in tile pixels (0..799, 0..599).
struct FoundPanel {
  std::vector<cv::Point> outline;  // the panel's edge
  cv::Rect region;                 // inside the outline, `margin` of its side from every edge
};

enum class PanelSearch {
  kFound,
  kNoPanel,         // nothing bright, uniform and square with a darker edge lies whole in the tile
  kTwoCandidates,   // two such squares, neither clearly better
  kRegionTooSmall,  // the panel leaves fewer than 100 pixels inside its margin
};

struct TileSearchResult {
  PanelSearch outcome = PanelSearch::kNoPanel;
  FoundPanel panel;   // kFound, kRegionTooSmall (its small region), kTwoCandidates (the better)
  FoundPanel second;  // kTwoCandidates: the other one
};

// Searches one tile: a single-channel 600 x 800 image on the 761 nm frame, of any depth; zero
// where a warped band has no data. `margin` is a share of the panel's side, 0 to below 0.5.
TileSearchResult find_panel_in_tile(const cv::Mat& tile, double margin = kDefaultPanelMargin);

// A found region as region picking stores a drag: the release point at its far corner (excluded),
// then the press point at its near one, on the composite canvas (tile `tile` offset by 800 tile).
PanelRect region_rect(const cv::Rect& region, int tile);

// What `radcal pick --auto` and `radcal run --auto-panel` leave: the picks of a panel selection.
struct AutoPanelPicks {
  PanelRegions gray_area;                 // one rectangle per group and tile, canvas coordinates
  PanelHomographies homography_gray;      // from the panel registration; none for 761 nm
  PanelRegistrationReports registration;  // how each homography was found; likewise
  PanelRegionSources region_sources;      // every one found
  std::vector<std::vector<FoundPanel>> panels;  // per group and tile, tile pixels
};

// Registers every panel capture group as the review windows do and finds the panel on each of its
// tiles. Throws Error naming the band image, its panel group and band when a tile shows no panel,
// two equally good candidates, or a panel too small for a region of 100 pixels.
AutoPanelPicks find_panel_regions(const std::vector<CaptureGroup>& panel_groups,
                                  double margin = kDefaultPanelMargin);

}  // namespace radcal
