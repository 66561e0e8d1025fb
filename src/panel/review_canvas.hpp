#pragma once
// The composite canvas of a panel capture group: every band image side by side as one 600 x 800
// tile, with a title drawn into each tile.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"

namespace radcal {

inline constexpr int kTileRows = 600;
inline constexpr int kTileCols = 800;
// Near black, so that an empty tile is told from a band image of zeros only by its title.
inline constexpr unsigned char kCanvasFill = 1;

inline const std::string kWaitingTitle = "waiting...";

// 600 x (800 x tiles) x 3, 8-bit, every value 1.
cv::Mat make_review_canvas(int tiles);

// Titles of a group before any tile is filled: "waiting..." for each.
std::vector<std::string> waiting_titles(int tiles);

// The title of a sensor's tile once its band image is in place.
std::string tile_title(Sensor tile);

// The title of a sensor's tile once its band image is in place but panel finding saw no panel on
// it: the tile waits for a drag. Drawn in red, as "waiting..." is.
std::string no_panel_title(Sensor tile);

// Copies an 8-bit grey 600 x 800 image into all three colour channels of a sensor's tile.
void put_tile(cv::Mat& canvas, Sensor tile, const cv::Mat& grey);

// Draws each title into its tile, baseline from column 800 k, row 30, FONT_HERSHEY_COMPLEX, scale
// 1, thickness 1: red for "waiting..." and for a tile with no panel found, cyan for every other
// title.
void draw_titles(cv::Mat& canvas, const std::vector<std::string>& titles);

// Marks a sensor's tile as aligned with a fallback homography: a red frame round the tile and the
// text in red under the title, so the operator does not take a shifted tile for a good one.
void mark_fallback(cv::Mat& canvas, Sensor tile, const std::string& text);

}  // namespace radcal
