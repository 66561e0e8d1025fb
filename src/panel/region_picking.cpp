#include "panel/region_picking.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/highgui.hpp>  // event codes and flags only
#include <opencv2/imgproc.hpp>
#include <string>

#include "panel/review_canvas.hpp"

namespace radcal {

namespace {

const cv::Scalar kPressColour(0, 0, 255);      // red (blue, green, red order)
const cv::Scalar kDragColour(0, 0, 255);       // red
const cv::Scalar kReleaseColour(255, 0, 255);  // magenta
const cv::Scalar kPickColour(255, 255, 0);     // cyan
const cv::Scalar kRefusedColour(0, 0, 255);    // red
constexpr int kPressRadius = 10;
constexpr int kLineThickness = 2;
// The note on a refused drag, near the foot of its tile.
constexpr int kRefusedTextIndent = 10;
constexpr int kRefusedTextRow = 580;
constexpr double kRefusedTextScale = 0.8;
// The window shows the canvas at 1 / 2.5 of its size: a proposal drawn as thin as a pick would
// fade to a faint line before any zoom.
constexpr int kProposalThickness = 3;

struct Crop {
  int row0, row1, col0, col1;  // tile pixels, ends excluded
};

Crop crop_around(double factor, int centre_col_in_tile, int centre_row) {
  // Truncated half sizes: the crop may be a pixel narrower than the factor says.
  const int hh = static_cast<int>(kTileRows / factor / 2);
  const int hw = static_cast<int>(kTileCols / factor / 2);
  return {std::max(0, centre_row - hh), std::min(kTileRows, centre_row + hh),
          std::max(0, centre_col_in_tile - hw), std::min(kTileCols, centre_col_in_tile + hw)};
}

void store_view(ViewState& state, ViewBuild build) {
  state.crop_col = std::move(build.crop_col);
  state.crop_row = std::move(build.crop_row);
  state.crop_scale = std::move(build.crop_scale);
}

ViewBuild build_view(const ViewState& state, cv::Point branch) {
  return updata_image(state.marked, state.zoom, state.centre_col, state.centre_row, branch);
}

void draw_proposals(ViewState& state) {
  const bool any = std::any_of(state.proposed.begin(), state.proposed.end(),
                               [](const auto& p) { return p.has_value(); });
  if (!any) {
    state.marked = state.canvas;
    return;
  }
  state.marked = state.canvas.clone();
  for (int m = 0; m < state.tiles; ++m) {
    const auto& panel = state.proposed[static_cast<std::size_t>(m)];
    if (!panel) continue;
    const cv::Point offset(kTileWidth * m, 0);
    std::vector<cv::Point> outline;
    for (const cv::Point& p : panel->outline) outline.push_back(p + offset);
    cv::polylines(state.marked, std::vector<std::vector<cv::Point>>{outline}, true,
                  kProposedOutlineColour, kProposalThickness);
    cv::rectangle(state.marked, panel->region + offset, kProposedRegionColour, kProposalThickness);
  }
}

// A drawn region replaces what was there for tile m; a proposal standing there is taken away.
void store_drawn(ViewState& state, RegionPicks& picks, int g, int m, const PanelRect& region,
                 const PanelRect& screen, bool& proposal_dropped) {
  const auto gi = static_cast<std::size_t>(g), mi = static_cast<std::size_t>(m);
  picks.gray_area[gi][mi] = region;
  picks.select_range[gi][mi] = screen;
  picks.source[gi][mi] = RegionSource::drawn;
  if (state.proposed[mi]) {
    state.proposed[mi].reset();
    proposal_dropped = true;
  }
}

double zoomed(double factor, int flags) {
  if (flags > 0) factor *= kZoomStep;
  if (flags < 0) factor /= kZoomStep;
  return std::clamp(factor, kMinZoom, kMaxZoom);
}

void zoom_step(ViewState& state, cv::Point p, int flags) {
  if (flags == 0) return;
  const int tile = p.x / kTileWidth;
  if (tile == 0) {
    const double factor = zoomed(state.zoom[0], flags);
    for (int m = 0; m < state.tiles; ++m) {
      // The point under the pointer, mapped through each tile's own crop.
      const cv::Point centre = display_to_canvas(state, m, {p.x + kTileWidth * m, p.y});
      state.zoom[m] = factor;
      state.centre_col[m] = centre.x;
      state.centre_row[m] = centre.y;
    }
    return;
  }
  const cv::Point centre = display_to_canvas(state, tile, p);
  state.zoom[tile] = zoomed(state.zoom[tile], flags);
  state.centre_col[tile] = centre.x;
  state.centre_row[tile] = centre.y;
}

// Stores the rectangle from the press to the release point and returns the view with every pick
// of the group drawn in cyan.
cv::Mat region_step(ViewState& state, RegionPicks& picks) {
  const cv::Point q = *state.release;
  ViewBuild build = build_view(state, q);
  store_view(state, build);
  const cv::Point p = *state.press;
  const int g = state.group();
  const auto& screens = picks.select_range.at(static_cast<std::size_t>(g));
  bool proposal_dropped = false;

  if (p.x < kTileWidth && q.x < kTileWidth) {
    // Every tile shows the same ground, so a pick in tile 0 holds for all of them.
    for (int m = 0; m < state.tiles; ++m) {
      const int offset = kTileWidth * m;
      const cv::Point rc = display_to_canvas(state, m, {q.x + offset, q.y});
      const cv::Point pc = display_to_canvas(state, m, {p.x + offset, p.y});
      store_drawn(state, picks, g, m, {rc.x, rc.y, pc.x, pc.y},
                  {q.x + offset, q.y, p.x + offset, p.y}, proposal_dropped);
    }
    if (picks.refused && picks.refused->group == g) picks.refused.reset();
  } else {
    // The press point is mapped with the release tile's crop, wherever it lies.
    const int m = q.x / kTileWidth;
    const cv::Point rc = display_to_canvas(state, m, q);
    const cv::Point pc = display_to_canvas(state, m, p);
    const PanelRect region{rc.x, rc.y, pc.x, pc.y};
    if (in_tile(region, m)) {
      store_drawn(state, picks, g, m, region, {q.x, q.y, p.x, p.y}, proposal_dropped);
      if (picks.refused && picks.refused->group == g && picks.refused->tile == m) {
        picks.refused.reset();
      }
    } else {
      // A drag across tiles: stored, it would be cut at the tile's edge and average the wrong
      // pixels. The tile keeps its earlier pick.
      picks.refused = RegionPicks::Refused{g, m, region};
      cv::rectangle(build.shown, q, p, kRefusedColour, kLineThickness);
      cv::putText(
          build.shown,
          "drag left the " + std::string(kSensors[sensor_of_tile(m)].tag) + " tile: not kept",
          cv::Point(kTileWidth * m + kRefusedTextIndent, kRefusedTextRow), cv::FONT_HERSHEY_SIMPLEX,
          kRefusedTextScale, kRefusedColour, kLineThickness);
    }
  }

  if (proposal_dropped) {
    // The same crop, without the proposals the drag replaced.
    draw_proposals(state);
    build.shown = build_view(state, q).shown;
  }
  for (const PanelRect& s : screens) {
    cv::rectangle(build.shown, cv::Point(s[0], s[1]), cv::Point(s[2], s[3]), kPickColour,
                  kLineThickness);
  }
  state.release.reset();
  return build.shown;
}

}  // namespace

int round_half_even(double value) {
  // The default floating-point rounding mode rounds halves to even.
  return static_cast<int>(std::nearbyint(value));
}

ViewState make_view_state(cv::Mat canvas, std::string window_name, int first_index, int tiles) {
  ViewState state;
  state.canvas = std::move(canvas);
  state.window_name = std::move(window_name);
  state.first_index = first_index;
  state.tiles = tiles;
  const auto n = static_cast<std::size_t>(tiles);
  state.zoom.assign(n, 1.0);
  state.centre_col.resize(n);
  for (int m = 0; m < tiles; ++m) state.centre_col[m] = kTileCols / 2 + kTileWidth * m;
  state.centre_row.assign(n, kTileRows / 2);
  state.crop_col.assign(n, 0);
  state.crop_row.assign(n, 0);
  state.crop_scale.assign(n, 1.0);
  state.proposed.assign(n, std::nullopt);
  state.marked = state.canvas;
  return state;
}

RegionPicks make_region_picks(int groups, int tiles) {
  RegionPicks picks;
  const std::vector<PanelRect> zeros(static_cast<std::size_t>(tiles), PanelRect{0, 0, 0, 0});
  picks.gray_area.assign(static_cast<std::size_t>(groups), zeros);
  picks.select_range.assign(static_cast<std::size_t>(groups), zeros);
  picks.source.assign(static_cast<std::size_t>(groups),
                      std::vector<std::optional<RegionSource>>(static_cast<std::size_t>(tiles)));
  return picks;
}

void propose_region(ViewState& state, RegionPicks& picks, int tile, const FoundPanel& panel) {
  const auto g = static_cast<std::size_t>(state.group()), t = static_cast<std::size_t>(tile);
  picks.gray_area.at(g).at(t) = region_rect(panel.region, tile);
  picks.source.at(g).at(t) = RegionSource::found;
  state.proposed.at(t) = panel;
  draw_proposals(state);
}

std::vector<int> tiles_without_region(const ViewState& state, const RegionPicks& picks) {
  const auto& sources = picks.source.at(static_cast<std::size_t>(state.group()));
  std::vector<int> missing;
  for (int m = 0; m < state.tiles; ++m)
    if (!sources.at(static_cast<std::size_t>(m))) missing.push_back(m);
  return missing;
}

ViewBuild updata_image(const cv::Mat& canvas, const std::vector<double>& zoom,
                       const std::vector<int>& centre_col, const std::vector<int>& centre_row,
                       cv::Point branch) {
  const int tiles = canvas.cols / kTileWidth;
  const bool joint = branch.x < kTileWidth;
  ViewBuild build;
  build.shown = canvas.clone();
  for (int m = 0; m < tiles; ++m) {
    Crop crop = joint ? crop_around(zoom[0], centre_col[0], centre_row[0])
                      : crop_around(zoom[m], centre_col[m] - kTileWidth * m, centre_row[m]);

    // Keep the tile's aspect: shorten the relatively longer side of the crop. A crop clamped at
    // a tile edge is not shifted back, so it stays smaller and shows more magnified.
    const double rows_share = static_cast<double>(crop.row1 - crop.row0) / kTileRows;
    const double cols_share = static_cast<double>(crop.col1 - crop.col0) / kTileCols;
    double scale = 0.0;
    if (rows_share > cols_share) {
      crop.row1 = round_half_even(cols_share * kTileRows) + crop.row0;
      scale = cols_share;
    } else {
      crop.col1 = round_half_even(rows_share * kTileCols) + crop.col0;
      scale = rows_share;
    }

    const cv::Rect source(kTileWidth * m + crop.col0, crop.row0, crop.col1 - crop.col0,
                          crop.row1 - crop.row0);
    cv::Mat tile = build.shown(cv::Rect(kTileWidth * m, 0, kTileCols, kTileRows));
    cv::resize(canvas(source), tile, tile.size(), 0, 0, cv::INTER_LINEAR);
    build.crop_col.push_back(crop.col0);
    build.crop_row.push_back(crop.row0);
    build.crop_scale.push_back(scale);
  }
  return build;
}

cv::Point display_to_canvas(const ViewState& state, int tile, cv::Point p) {
  const double s = state.crop_scale[tile];
  const int offset = kTileWidth * tile;
  return {round_half_even((p.x - offset) * s) + state.crop_col[tile] + offset,
          round_half_even(p.y * s) + state.crop_row[tile]};
}

std::vector<cv::Mat> on_mouse(int event, int x, int y, int flags, ViewState& state,
                              RegionPicks& picks) {
  const cv::Point p(std::clamp(x, 0, state.canvas.cols - 1),
                    std::clamp(y, 0, state.canvas.rows - 1));

  switch (event) {
    case cv::EVENT_LBUTTONDOWN: {
      state.press = p;
      picks.last_press = p;
      ViewBuild build = build_view(state, p);
      cv::circle(build.shown, p, kPressRadius, kPressColour, kLineThickness);
      cv::Mat shown = build.shown;
      store_view(state, std::move(build));
      return {shown};
    }
    case cv::EVENT_MOUSEMOVE: {
      if (!(flags & cv::EVENT_FLAG_LBUTTON) || !state.press || !picks.last_press) return {};
      const cv::Point press = *picks.last_press;
      ViewBuild build = build_view(state, press);
      cv::rectangle(build.shown, press, p, kDragColour, kLineThickness);
      cv::Mat shown = build.shown;
      store_view(state, std::move(build));
      return {shown};
    }
    case cv::EVENT_LBUTTONUP: {
      if (!state.press || !picks.last_press) return {};
      ViewBuild build = build_view(state, p);
      cv::rectangle(build.shown, p, *picks.last_press, kReleaseColour, kLineThickness);
      cv::Mat released = build.shown;
      store_view(state, std::move(build));
      state.release = p;
      return {released, region_step(state, picks)};
    }
    case cv::EVENT_MOUSEWHEEL: {
      zoom_step(state, p, flags);
      ViewBuild build = build_view(state, p);
      cv::Mat shown = build.shown;
      store_view(state, std::move(build));
      return {shown};
    }
    default:
      return {};
  }
}

}  // namespace radcal
