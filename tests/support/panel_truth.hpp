#pragma once
// Where the simulated panel lies on each tile of a group's composite, and how a found region sits
// on it: the truth gives the panel's corners in every band image, and a tile shows its band
// warped with the group's panel homography and turned clockwise.

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "panel/panel_data.hpp"

namespace radcal::testing {

// The panel's corners on tile `tile` (tile pixels), from its corners in the band image.
inline std::vector<cv::Point2f> corners_on_tile(const std::array<cv::Point2d, 4>& in_image,
                                                int tile,
                                                const std::optional<Homography>& homography) {
  std::vector<cv::Point2f> out;
  for (const cv::Point2d& p : in_image) {
    if (tile == 1) {  // the 761 nm tile is its image
      out.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
      continue;
    }
    const cv::Vec3d q = to_matx(*homography) * cv::Vec3d(p.x, p.y, 1.0);
    // Canvas 600 wide, 800 high, then turned clockwise: canvas (x, y) lands at column 799 - y,
    // row x.
    out.emplace_back(static_cast<float>(799.0 - q[1] / q[2]), static_cast<float>(q[0] / q[2]));
  }
  return out;
}

struct RegionOnPanel {
  bool inside = false;  // every pixel of the region lies on the panel
  double coverage = 0;  // region area over the panel's area on the tile
};

// `rect` in canvas coordinates of tile `tile`; pixel centres on whole numbers, so the region's
// edges lie half a pixel out from its outer pixel centres.
inline RegionOnPanel region_on_panel(const PanelRect& rect, int tile,
                                     const std::vector<cv::Point2f>& panel) {
  const RegionBounds b = region_bounds(rect, tile);
  RegionOnPanel r;
  r.inside = !b.empty();
  for (float x : {b.col0 - 0.5f, b.col1 - 0.5f})
    for (float y : {b.row0 - 0.5f, b.row1 - 0.5f})
      r.inside = r.inside && cv::pointPolygonTest(panel, cv::Point2f(x, y), false) >= 0;
  r.coverage = static_cast<double>(b.row1 - b.row0) * (b.col1 - b.col0) / cv::contourArea(panel);
  return r;
}

}  // namespace radcal::testing
