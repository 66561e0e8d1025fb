#pragma once
// Zooming and rectangle picking in a panel review window. Everything here works on the composite
// canvas and the display points the window reports; the window itself is the caller's.
//
// Display points are pixels of the shown image (same size as the canvas): each tile of it shows a
// zoomed crop of the same tile of the canvas. Panel regions are canvas points.

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_data.hpp"
#include "panel/panel_finder.hpp"

namespace radcal {

inline constexpr double kZoomStep = 1.1;  // per wheel notch
inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 3.0;

// `param`: the state of one review window, from its creation to the key that ends its group.
struct ViewState {
  cv::Mat canvas;                    // with its titles; never changed by picking
  std::string window_name;           // capture prefix of the group's first file
  std::optional<cv::Point> press;    // last left-button press in this window
  std::optional<cv::Point> release;  // pending release point, until the region step
  int first_index = 0;               // index of the group's first file in the panel selection
  int tiles = 3;                     // tiles per group: the sensors of the mode
  std::vector<double> zoom;          // factor per tile, 1..3
  std::vector<int> centre_col;       // per tile, canvas columns (tile offset included)
  std::vector<int> centre_row;       // per tile
  // The crop of the last view built, per tile: column and row start in tile pixels, and crop
  // size over shown size (at most 1).
  std::vector<int> crop_col;
  std::vector<int> crop_row;
  std::vector<double> crop_scale;
  // The panel as finding proposed it, per tile, until a drag replaces that tile's region.
  std::vector<std::optional<FoundPanel>> proposed;
  // The canvas with the standing proposals drawn on it: every view is built from this, so that
  // they zoom with their tiles.
  cv::Mat marked;

  int group() const { return first_index / tiles; }
};

// The starting view: factor 1 and the tile centre (400 + 800 m, 300) for every tile m.
ViewState make_view_state(cv::Mat canvas, std::string window_name, int first_index, int tiles);

// The picks of one picking: `gray_area` and `select_range` (release point then press point, in
// canvas and in display coordinates), G groups of `tiles` rectangles, all 0 at creation, and how
// each region came to be (none at creation). The last press is kept across windows as well.
struct RegionPicks {
  PanelRegions gray_area;
  PanelRegions select_range;
  PanelRegionSources source;
  std::optional<cv::Point> last_press;
  // A drag whose region would leave the tile it is stored for (one pressed in another tile):
  // not stored, marked in the window, and kept here until a pick of that tile is stored. The
  // caller refuses the picking while one stands when the group ends.
  struct Refused {
    int group = 0;
    int tile = 0;
    PanelRect region{};
  };
  std::optional<Refused> refused;
};

RegionPicks make_region_picks(int groups, int tiles);

// Colours of a proposal (blue, green, red): the panel's outline, and the region inside it in the
// colour of a pick.
inline const cv::Scalar kProposedOutlineColour(0, 255, 0);   // green
inline const cv::Scalar kProposedRegionColour(255, 255, 0);  // cyan

// Proposes the panel found on tile `tile` of the window's group: its region becomes the tile's
// pick, found, and the outline and the region are drawn on every view until a drag replaces that
// tile's region (a drag in tile 0 replaces every tile's). `panel` is in tile pixels.
void propose_region(ViewState& state, RegionPicks& picks, int tile, const FoundPanel& panel);

// The tiles of the window's group that have no region yet: neither found nor drawn.
std::vector<int> tiles_without_region(const ViewState& state, const RegionPicks& picks);

struct ViewBuild {
  cv::Mat shown;
  std::vector<int> crop_col;
  std::vector<int> crop_row;
  std::vector<double> crop_scale;
};

// `updata_image`: the shown image for the given zoom factors and centres. A branch point in tile
// 0 gives the joint view (every tile cropped like tile 0), any other the per-tile view.
ViewBuild updata_image(const cv::Mat& canvas, const std::vector<double>& zoom,
                       const std::vector<int>& centre_col, const std::vector<int>& centre_row,
                       cv::Point branch);

// Canvas point of display point `p` in tile `tile` of the last view of `state`.
cv::Point display_to_canvas(const ViewState& state, int tile, cv::Point p);

// Round to the nearest integer, halves to even, as every position in the review windows is.
int round_half_even(double value);

// `on_mouse`: one mouse event of the window (OpenCV event codes and flags). Updates the view
// state and the picks and returns the images to show, in order (none for an ignored event). A
// drag or release in a window that has seen no press is ignored. Points outside the shown image
// (a drag leaving the window) are taken at its nearest edge.
std::vector<cv::Mat> on_mouse(int event, int x, int y, int flags, ViewState& state,
                              RegionPicks& picks);

}  // namespace radcal
