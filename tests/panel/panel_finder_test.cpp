// Finding the calibration panel on a tile without the operator: drawn tiles whose panel corners are
// known exactly, then simulated panel capture groups, registered as the review window does.

#include "panel/panel_finder.hpp"

#include "capture/capture_group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "sim/simulator.hpp"
#include "support/panel_truth.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// Tiles are drawn four times finer and averaged down, so that edges are blurred as a lens does.
constexpr int kFine = 4;
const cv::Size kTile(800, 600);

constexpr int kShift = 4;  // fractional bits of the drawn coordinates

// A tile position on the fine drawing, in fixed point.
cv::Point to_fine(cv::Point2d p) {
  return {static_cast<int>(std::lround((kFine * p.x + (kFine - 1) / 2.0) * (1 << kShift))),
          static_cast<int>(std::lround((kFine * p.y + (kFine - 1) / 2.0) * (1 << kShift)))};
}

// Corners of a square of side `side` pixels turned `degrees`, in tile pixels.
std::vector<cv::Point2f> square(cv::Point2d centre, double side, double degrees) {
  const double a = degrees * CV_PI / 180, h = side / 2;
  std::vector<cv::Point2f> corners;
  for (const auto& [u, v] :
       {std::pair{h, h}, std::pair{h, -h}, std::pair{-h, -h}, std::pair{-h, h}})
    corners.emplace_back(static_cast<float>(centre.x + u * std::cos(a) - v * std::sin(a)),
                         static_cast<float>(centre.y + u * std::sin(a) + v * std::cos(a)));
  return corners;
}

struct Drawing {
  cv::Mat fine = cv::Mat(kTile * kFine, CV_32F);

  // Ground reflectance 0.2 to 0.5: smooth variation, patches and grain, none of it flat. Made at
  // tile size; only the shapes on it are drawn finer.
  explicit Drawing(std::uint64_t seed, double level = 0.35) {
    cv::RNG rng(seed);
    cv::Mat ground(kTile, CV_32F, cv::Scalar(level));
    for (const int feature : {30, 8, 2}) {
      cv::Mat noise(kTile.height / feature + 2, kTile.width / feature + 2, CV_32F), layer;
      rng.fill(noise, cv::RNG::UNIFORM, -0.5, 0.5);
      cv::resize(noise, layer, kTile, 0, 0, cv::INTER_CUBIC);
      ground += layer * (level * 0.35);
    }
    cv::resize(ground, fine, fine.size(), 0, 0, cv::INTER_NEAREST);
  }
  void polygon(const std::vector<cv::Point2f>& corners, double value) {
    std::vector<cv::Point> points;
    for (const auto& c : corners) points.push_back(to_fine(cv::Point2d(c)));
    cv::fillConvexPoly(fine, points, cv::Scalar(value), cv::LINE_8, kShift);
  }
  // The panel with its dark frame, 3 pixels wide.
  void panel(cv::Point2d centre, double side, double degrees, double level = 0.5) {
    polygon(square(centre, side + 6, degrees), 0.04);
    polygon(square(centre, side, degrees), level);
  }
  // A bright square with a dark rim like the panel's, its surface blotched by about 12 % rms in
  // patches some 12 pixels across, as a weathered slab or a tarpaulin is.
  void blotched(cv::Point2d centre, double side, double degrees, double level) {
    polygon(square(centre, side + 6, degrees), 0.04);
    cv::Mat mask = cv::Mat::zeros(fine.size(), CV_8U);
    std::vector<cv::Point> points;
    for (const auto& c : square(centre, side, degrees)) points.push_back(to_fine(cv::Point2d(c)));
    cv::fillConvexPoly(mask, points, cv::Scalar(255), cv::LINE_8, kShift);
    cv::Mat coarse(kTile.height / 12 + 2, kTile.width / 12 + 2, CV_32F), field;
    cv::RNG(21).fill(coarse, cv::RNG::UNIFORM, -0.5, 0.5);
    cv::resize(coarse, field, fine.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat surface = level * (1.0 + 0.6 * field);
    surface.copyTo(fine, mask);
  }
  void disc(cv::Point2d centre, double radius, double value) {
    cv::circle(fine, to_fine(centre), static_cast<int>(kFine * radius * (1 << kShift)),
               cv::Scalar(value), cv::FILLED, cv::LINE_8, kShift);
  }
  // Raw counts as a sensor gives them: vignetting, black level and noise.
  cv::Mat counts(std::uint64_t seed = 5) const {
    cv::Mat tile;
    cv::resize(fine, tile, kTile, 0, 0, cv::INTER_AREA);
    for (int r = 0; r < tile.rows; ++r)
      for (int c = 0; c < tile.cols; ++c) {
        const double d2 = (std::pow(c - 400.0, 2) + std::pow(r - 300.0, 2)) / (500.0 * 500.0);
        tile.at<float>(r, c) *= static_cast<float>(1.0 / (1.0 + 0.32 * d2 + 0.1 * d2 * d2));
      }
    cv::Mat noise(tile.size(), CV_32F);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, 25.0);
    cv::Mat out;
    cv::Mat(tile * 40000.0 + 256.0 + noise).convertTo(out, CV_16U);
    return out;
  }
};

// The region as a rectangle on the canvas of tile 0.
PanelRect as_rect(const cv::Rect& r) {
  return {r.x + r.width, r.y + r.height, r.x, r.y};
}

struct Case {
  const char* name;
  cv::Point2d centre;
  double side, degrees, level;
  void (*extra)(Drawing&);  // what else lies on the ground
};

// Every panel is found, its region inside it by the margin, covering at least a fifth of it (a
// square turned 45 degrees leaves a quarter inside a 15 % margin).
TEST(PanelFinder, FindsThePanelWhateverItsSizeTurnPlaceBrightnessAndSurroundings) {
  const Case cases[] = {
      {"upright, mid-sized", {400, 300}, 100, 0, 0.5, nullptr},
      {"turned 45 degrees", {380, 320}, 120, 45, 0.5, nullptr},
      {"small and turned", {250, 200}, 45, 20, 0.5, nullptr},
      {"large", {450, 280}, 240, 10, 0.5, nullptr},
      {"darker than the ground round it",
       {400, 300},
       90,
       30,
       0.3,
       [](Drawing& d) {
         d.polygon(square({400, 300}, 260, 30), 0.55);
         d.panel({400, 300}, 90, 30, 0.3);
       }},
      {"near a corner, where vignetting tilts it", {120, 110}, 110, 60, 0.6, nullptr},
      {"beside a brighter disc",
       {300, 300},
       100,
       15,
       0.5,
       [](Drawing& d) {
         d.disc({470, 300}, 60, 0.85);
       }},
      {"beside a brighter strip",
       {300, 300},
       100,
       70,
       0.5,
       [](Drawing& d) {
         d.polygon({{420, 250}, {680, 250}, {680, 345}, {420, 345}}, 0.85);
       }},
      {"beside a brighter triangle",
       {300, 300},
       100,
       5,
       0.5,
       [](Drawing& d) {
         d.polygon({{430, 380}, {600, 380}, {515, 230}}, 0.85);
       }},
      {"on a patch of bright soil",
       {420, 300},
       100,
       35,
       0.5,
       [](Drawing& d) {
         d.disc({400, 310}, 170, 0.6);
         d.disc({520, 240}, 110, 0.62);
         d.panel({420, 300}, 100, 35, 0.5);
       }},
      {"beside a pale road",
       {300, 300},
       100,
       25,
       0.5,
       [](Drawing& d) {
         d.polygon({{380, 0}, {500, 0}, {620, 600}, {500, 600}}, 0.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d(11);
    d.panel(c.centre, c.side, c.degrees, c.level);
    if (c.extra) c.extra(d);
    const TileSearchResult found = find_panel_in_tile(d.counts());
    ASSERT_EQ(found.outcome, PanelSearch::kFound);
    const auto truth = square(c.centre, c.side, c.degrees);
    const auto on_panel = testing::region_on_panel(as_rect(found.panel.region), 0, truth);
    EXPECT_TRUE(on_panel.inside) << found.panel.region;
    EXPECT_GE(on_panel.coverage, 0.2) << found.panel.region;
    // The margin: no region corner nearer an edge than 15 % of the side, less a pixel of blur.
    const cv::Rect& r = found.panel.region;
    for (float x : {r.x - 0.5f, r.x + r.width - 0.5f})
      for (float y : {r.y - 0.5f, r.y + r.height - 0.5f})
        EXPECT_GE(cv::pointPolygonTest(truth, {x, y}, true), 0.15 * c.side - 1.0) << x << ", " << y;
  }
}

TEST(PanelFinder, AMarginOfNothingTakesInMoreOfThePanel) {
  Drawing d(12);
  d.panel({400, 300}, 100, 0);
  const cv::Mat tile = d.counts();
  const cv::Rect with = find_panel_in_tile(tile, 0.15).panel.region;
  const cv::Rect without = find_panel_in_tile(tile, 0.0).panel.region;
  // An upright square of 100 pixels: 70 inside a 15 % margin, nearly all of it without one.
  EXPECT_NEAR(with.width, 70, 2);
  EXPECT_NEAR(without.width, 100, 3);
  EXPECT_EQ((with & without), with);
}

TEST(PanelFinder, SaysWhenThereIsNoPanelTwoOrOneTooSmall) {
  struct Refusal {
    const char* name;
    void (*draw)(Drawing&);
    double margin;
    PanelSearch outcome;
  } refusals[] = {
      {"bright things, none of them a square",
       [](Drawing& d) {
         d.disc({250, 250}, 60, 0.85);
         d.polygon({{420, 250}, {680, 250}, {680, 345}, {420, 345}}, 0.85);
         d.polygon({{330, 520}, {500, 520}, {415, 370}}, 0.85);
       },
       0.15, PanelSearch::kNoPanel},
      {"a bright square, blotched, with a dark rim",
       [](Drawing& d) {
         d.blotched({400, 300}, 110, 15, 0.6);
       },
       0.15, PanelSearch::kNoPanel},
      {"the panel cut by the edge of the tile",
       [](Drawing& d) {
         d.panel({30, 300}, 120, 10);
       },
       0.15, PanelSearch::kNoPanel},
      {"two alike panels",
       [](Drawing& d) {
         d.panel({250, 300}, 100, 20);
         d.panel({550, 300}, 100, 20);
       },
       0.15, PanelSearch::kTwoCandidates},
      {"a panel with too little inside a wide margin",
       [](Drawing& d) {
         d.panel({400, 300}, 30, 0);
       },
       0.4, PanelSearch::kRegionTooSmall},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Drawing d(13);
    r.draw(d);
    EXPECT_EQ(find_panel_in_tile(d.counts(), r.margin).outcome, r.outcome);
  }
}

// A band warped onto the frame has no data (exact zeros) where it does not reach: a panel cut by
// that border is not whole; one beside it is found.
TEST(PanelFinder, ThePanelMustLieWhollyWhereTheWarpedBandHasData) {
  // Cut, the upright panel is 85 x 100 pixels: square enough to be taken for a whole one.
  for (const double x : {235.0, 400.0}) {
    Drawing d(14);
    d.panel({x, 300}, 100, 0);
    cv::Mat tile = d.counts();
    tile.colRange(0, 200).setTo(0);
    EXPECT_EQ(find_panel_in_tile(tile).outcome,
              x < 300 ? PanelSearch::kNoPanel : PanelSearch::kFound)
        << x;
  }
}

// Simulated panel capture groups of varied kinds, registered and searched as `radcal pick --auto`
// does: the region of every tile lies on the true panel of that tile. Three-band groups keep it
// quick; one all-band group brings in the mosaic modules, whose ground round the panel has no
// texture, so that their tiles fall back to the default homography and show the panel elsewhere.
// The evaluation over fifty groups is bench/panel_finder_bench.
TEST(PanelFinder, FindsThePanelOnEveryTileOfSimulatedGroups) {
  testing::TempDir dir;
  const int kGroups = 5;
  for (int i = 0; i < kGroups; ++i) {
    sim::PanelGroupOptions o;
    o.folder = dir / std::to_string(i);
    o.mode = i == 0 ? Mode::kAllBand : Mode::kThreeBand;
    o.seed = 40 + static_cast<std::uint64_t>(i);
    o.sequence = i + 1;
    o.ground_cell_scale = 2.0;
    o.scene = sim::varied_panel_scene(3, i);
    if (i == 0) {  // nothing on the ground for the mosaic modules to match but the panel
      o.poor_nir_panel_texture = true;
      o.scene.bright_soil = o.scene.road = false;
      o.scene.second_object = sim::SecondObject::kNone;
    }
    SCOPED_TRACE(sim::describe(o.scene));
    const sim::PanelGroupTruth truth = sim::simulate_panel_group(o);
    ASSERT_TRUE(truth.corners);
    const AutoPanelPicks picks = find_panel_regions(read_panel_groups(truth.files, o.mode));
    ASSERT_EQ(picks.gray_area.size(), 1u);
    if (o.poor_nir_panel_texture) {
      for (const std::size_t t : {3u, 4u}) {
        ASSERT_TRUE(picks.registration[0][t]);
        EXPECT_FALSE(picks.registration[0][t]->estimated()) << "tile " << t;
      }
    }
    for (int t = 0; t < sensor_count(o.mode); ++t) {
      const auto panel =
          testing::corners_on_tile((*truth.corners)[static_cast<std::size_t>(t)], t,
                                   picks.homography_gray[0][static_cast<std::size_t>(t)]);
      const auto on_panel =
          testing::region_on_panel(picks.gray_area[0][static_cast<std::size_t>(t)], t, panel);
      EXPECT_TRUE(on_panel.inside) << "tile " << t;
      EXPECT_GE(on_panel.coverage, 0.2) << "tile " << t;
    }
  }
}

// The group search refuses whatever a tile refuses, not only a missing panel, and names the
// first band that does.
TEST(PanelFinder, TheGroupSearchRefusesEachWayATileCan) {
  struct Refusal {
    const char* name;
    bool panel;
    double side_m, margin;
    sim::SecondObject second;
    MessageId id;
  } const refusals[] = {
      {"no panel, a bright blotched square", false, 2.0, kDefaultPanelMargin,
       sim::SecondObject::kTexturedSquare, MessageId::panel_not_found},
      {"two alike panels", true, 2.0, kDefaultPanelMargin, sim::SecondObject::kSecondPanel,
       MessageId::panel_two_candidates},
      {"a panel too small for its margin", true, 0.9, 0.4, sim::SecondObject::kNone,
       MessageId::panel_region_too_small},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    testing::TempDir dir;
    sim::PanelGroupOptions o;
    o.folder = dir.path();
    o.mode = Mode::kThreeBand;
    o.sequence = 3;
    o.seed = 61;
    o.ground_cell_scale = 2.0;
    o.scene.panel = r.panel;
    o.scene.side_m = r.side_m;
    o.scene.second_object = r.second;
    const sim::PanelGroupTruth truth = sim::simulate_panel_group(o);
    try {
      find_panel_regions(read_panel_groups(truth.files, o.mode), r.margin);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, r.id) << e.what();
      EXPECT_EQ(e.file(), truth.files[0]);
      EXPECT_EQ(e.message()->group, 1);
    }
  }
}

TEST(PanelFinder, AGroupWithoutAPanelIsRefusedNamingItsGroupAndBand) {
  testing::TempDir dir;
  sim::PanelGroupOptions o;
  o.folder = dir.path();
  o.mode = Mode::kThreeBand;
  o.sequence = 7;
  o.ground_cell_scale = 2.0;
  o.scene.panel = false;
  o.scene.second_object = sim::SecondObject::kStrip;
  o.scene.bright_soil = true;
  const sim::PanelGroupTruth truth = sim::simulate_panel_group(o);
  EXPECT_FALSE(truth.corners);
  try {
    find_panel_regions(read_panel_groups(truth.files, Mode::kThreeBand));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), truth.files[0]);
    EXPECT_EQ(std::string(e.what()),
              "第1组标定板影像750nm中未找到标定板（明亮均匀、边缘较暗、完整可见的正方形），"
              "请手动选取标定板范围：" +
                  truth.files[0].string());
    ASSERT_TRUE(e.message());
    EXPECT_EQ(message_text(*e.message(), Language::english),
              "panel group 1, band 750nm: no calibration panel found (a bright, uniform square "
              "with a darker edge, whole in the view); pick its region by hand: " +
                  truth.files[0].string());
  }
}

}  // namespace
}  // namespace radcal
