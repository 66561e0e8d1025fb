#include "panel/region_picking.hpp"

#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "panel/review_canvas.hpp"

namespace radcal {
namespace {

constexpr int kForward = 120 << 16;  // one wheel notch as HighGUI reports it
constexpr int kBackward = -kForward;

// A canvas whose every pixel differs from its neighbours, so a wrong crop shows.
cv::Mat patterned_canvas(int tiles) {
  cv::Mat canvas = make_review_canvas(tiles);
  cv::randu(canvas, cv::Scalar::all(0), cv::Scalar::all(256));
  return canvas;
}

struct Window {
  explicit Window(int channel_num = 5, int groups = 1, int group = 0)
      : view(make_view_state(patterned_canvas(channel_num), "KV730_0001", group * channel_num,
                             channel_num)),
        picks(make_region_picks(groups, channel_num)) {}

  std::vector<cv::Mat> event(int event, int x, int y, int flags = 0) {
    return on_mouse(event, x, y, flags, view, picks);
  }
  void drag(cv::Point from, cv::Point to) {
    event(cv::EVENT_LBUTTONDOWN, from.x, from.y, cv::EVENT_FLAG_LBUTTON);
    event(cv::EVENT_MOUSEMOVE, (from.x + to.x) / 2, (from.y + to.y) / 2, cv::EVENT_FLAG_LBUTTON);
    event(cv::EVENT_LBUTTONUP, to.x, to.y);
  }
  PanelRect region(int tile, int group = 0) const { return picks.gray_area[group][tile]; }
  PanelRect screen(int tile, int group = 0) const { return picks.select_range[group][tile]; }

  ViewState view;
  RegionPicks picks;
};

cv::Vec3b pixel(const cv::Mat& image, int x, int y) {
  return image.at<cv::Vec3b>(y, x);
}

// The tile of the shown image must be the given crop of the canvas tile, resized bilinearly.
void expect_tile_shows(const cv::Mat& shown, const cv::Mat& canvas, int tile, cv::Rect crop) {
  cv::Mat expected;
  cv::resize(canvas(crop + cv::Point(kTileWidth * tile, 0)), expected,
             cv::Size(kTileCols, kTileRows), 0, 0, cv::INTER_LINEAR);
  const cv::Mat got = shown(cv::Rect(kTileWidth * tile, 0, kTileCols, kTileRows));
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << "tile " << tile;
}

TEST(RegionPicking, UnzoomedDragInTileZeroIsStoredForEveryTile) {
  Window w;
  w.drag({100, 50}, {300, 200});
  for (int m = 0; m < 5; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(w.region(m), (PanelRect{300 + 800 * m, 200, 100 + 800 * m, 50}));
    EXPECT_EQ(w.screen(m), (PanelRect{300 + 800 * m, 200, 100 + 800 * m, 50}));
  }
  EXPECT_FALSE(w.view.release.has_value());
}

TEST(RegionPicking, DragInAnotherTileIsStoredForThatTileOnly) {
  Window w;
  w.drag({100, 50}, {300, 200});
  w.drag({1700, 50}, {1900, 200});
  EXPECT_EQ(w.region(2), (PanelRect{1900, 200, 1700, 50}));
  EXPECT_EQ(w.screen(2), (PanelRect{1900, 200, 1700, 50}));
  for (int m : {0, 1, 3, 4}) {
    EXPECT_EQ(w.region(m), (PanelRect{300 + 800 * m, 200, 100 + 800 * m, 50})) << m;
  }
}

// A drag across tiles maps its press point with the release tile's crop, off that tile: stored,
// the region would be cut at the tile's edge and average the wrong pixels. It is kept out and
// marked, and stands refused until a pick of that tile is stored.
TEST(RegionPicking, ADragThatLeavesItsTileIsNotStoredAndStandsRefused) {
  const struct {
    const char* name;
    cv::Point from, to;
    int tile;
    PanelRect region;
  } cases[] = {
      {"pressed in tile 0, released in tile 1", {700, 100}, {900, 300}, 1, {900, 300, 700, 100}},
      {"pressed in tile 2, released in tile 0", {1650, 100}, {300, 300}, 0, {300, 300, 1650, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(3, 2, 1);
    w.drag({100, 50}, {300, 200});
    const PanelRect before = w.region(c.tile, 1);
    w.drag(c.from, c.to);
    EXPECT_EQ(w.region(c.tile, 1), before);
    ASSERT_TRUE(w.picks.refused);
    EXPECT_EQ(w.picks.refused->group, 1);
    EXPECT_EQ(w.picks.refused->tile, c.tile);
    EXPECT_EQ(w.picks.refused->region, c.region);
    // A pick of another tile leaves the refusal standing; one of that tile ends it.
    w.drag({2000, 100}, {2100, 200});
    EXPECT_TRUE(w.picks.refused);
    const int left = kTileWidth * c.tile;
    w.drag({left + 100, 100}, {left + 200, 200});
    EXPECT_FALSE(w.picks.refused);
    EXPECT_EQ(w.region(c.tile, 1), (PanelRect{left + 200, 200, left + 100, 100}));
  }
}

TEST(RegionPicking, PicksGoToTheGroupOfTheWindow) {
  Window w(3, 3, 2);
  w.drag({100, 50}, {300, 200});
  EXPECT_EQ(w.region(1, 2), (PanelRect{1100, 200, 900, 50}));
  EXPECT_EQ(w.region(1, 0), (PanelRect{0, 0, 0, 0}));
  EXPECT_EQ(w.region(1, 1), (PanelRect{0, 0, 0, 0}));
}

TEST(RegionPicking, ReversedDragKeepsItsCornersAsDragged) {
  Window w;
  w.drag({300, 200}, {100, 50});
  EXPECT_EQ(w.region(0), (PanelRect{100, 50, 300, 200}));
  EXPECT_EQ(w.region(3), (PanelRect{2500, 50, 2700, 200}));
}

TEST(RegionPicking, DragOrReleaseWithoutPressInThisWindowIsIgnored) {
  Window earlier;
  earlier.event(cv::EVENT_LBUTTONDOWN, 10, 10);  // a press in the window of an earlier group
  Window w;
  w.picks.last_press = earlier.picks.last_press;
  EXPECT_TRUE(w.event(cv::EVENT_MOUSEMOVE, 300, 200, cv::EVENT_FLAG_LBUTTON).empty());
  EXPECT_TRUE(w.event(cv::EVENT_LBUTTONUP, 300, 200).empty());
  EXPECT_EQ(w.region(0), (PanelRect{0, 0, 0, 0}));
  // Moving without the button and other buttons do nothing either.
  w.event(cv::EVENT_LBUTTONDOWN, 100, 50);
  EXPECT_TRUE(w.event(cv::EVENT_MOUSEMOVE, 300, 200, 0).empty());
  EXPECT_TRUE(w.event(cv::EVENT_RBUTTONDOWN, 300, 200).empty());
}

TEST(RegionPicking, DrawsPressCircleDragRectangleAndPicks) {
  Window w(3);
  const auto pressed = w.event(cv::EVENT_LBUTTONDOWN, 100, 50, cv::EVENT_FLAG_LBUTTON);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pixel(pressed[0], 110, 50), cv::Vec3b(0, 0, 255));  // radius 10, red

  const auto dragged = w.event(cv::EVENT_MOUSEMOVE, 300, 200, cv::EVENT_FLAG_LBUTTON);
  ASSERT_EQ(dragged.size(), 1u);
  EXPECT_EQ(pixel(dragged[0], 200, 50), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(pixel(dragged[0], 300, 120), cv::Vec3b(0, 0, 255));

  const auto released = w.event(cv::EVENT_LBUTTONUP, 300, 200);
  ASSERT_EQ(released.size(), 2u);  // magenta at release, then the picks in cyan
  EXPECT_EQ(pixel(released[0], 200, 200), cv::Vec3b(255, 0, 255));
  EXPECT_NE(pixel(released[0], 1000, 200), cv::Vec3b(255, 0, 255));
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(pixel(released[1], 200 + 800 * m, 200), cv::Vec3b(255, 255, 0)) << m;
  }
  // The next event starts from the unmarked canvas.
  const auto next = w.event(cv::EVENT_MOUSEWHEEL, 500, 500, 0);
  EXPECT_EQ(cv::norm(next[0], w.view.canvas, cv::NORM_INF), 0.0);
}

TEST(RegionPicking, ForwardWheelStepZoomsEveryTileAroundThePointer) {
  Window w;
  w.event(cv::EVENT_MOUSEWHEEL, 400, 300, kForward);
  for (int m = 0; m < 5; ++m) {
    SCOPED_TRACE(m);
    EXPECT_DOUBLE_EQ(w.view.zoom[m], 1.1);
    EXPECT_EQ(w.view.centre_col[m], 400 + 800 * m);
    EXPECT_EQ(w.view.centre_row[m], 300);
    EXPECT_EQ(w.view.crop_row[m], 28);
    EXPECT_EQ(w.view.crop_col[m], 37);
    EXPECT_DOUBLE_EQ(w.view.crop_scale[m], 544.0 / 600.0);
  }
  // Rows 28..572 and columns 37..762 after the aspect correction.
  const ViewBuild build =
      updata_image(w.view.canvas, w.view.zoom, w.view.centre_col, w.view.centre_row, {400, 300});
  for (int m = 0; m < 5; ++m) expect_tile_shows(build.shown, w.view.canvas, m, {37, 28, 725, 544});

  w.event(cv::EVENT_LBUTTONDOWN, 0, 0, cv::EVENT_FLAG_LBUTTON);
  EXPECT_EQ(display_to_canvas(w.view, 0, {0, 0}), cv::Point(37, 28));
  w.event(cv::EVENT_LBUTTONUP, 300, 200);
  // round(300 x 544 / 600) = 272, round(200 x 544 / 600) = 181.33 -> 181
  EXPECT_EQ(w.region(0), (PanelRect{309, 209, 37, 28}));
  EXPECT_EQ(w.region(4), (PanelRect{3509, 209, 3237, 28}));
}

TEST(RegionPicking, WheelInAnotherTileZoomsThatTileOnly) {
  Window w;
  w.event(cv::EVENT_MOUSEWHEEL, 2000, 300, kForward);  // tile 2, tile column 400
  EXPECT_DOUBLE_EQ(w.view.zoom[2], 1.1);
  EXPECT_EQ(w.view.centre_col[2], 2000);
  for (int m : {0, 1, 3, 4}) EXPECT_DOUBLE_EQ(w.view.zoom[m], 1.0) << m;
  EXPECT_EQ(w.view.crop_col[2], 37);
  EXPECT_EQ(w.view.crop_col[0], 0);
  // A drag in tile 2 maps through tile 2's own crop.
  w.drag({1600, 0}, {1900, 200});
  EXPECT_EQ(w.region(2), (PanelRect{1600 + 272 + 37, 181 + 28, 1600 + 37, 28}));
  EXPECT_EQ(w.region(0), (PanelRect{0, 0, 0, 0}));
}

TEST(RegionPicking, FactorThreeCropsAThirdOfTheTile) {
  const cv::Mat canvas = patterned_canvas(3);
  const ViewBuild build =
      updata_image(canvas, {3.0, 3.0, 3.0}, {400, 1200, 2000}, {300, 300, 300}, {400, 300});
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(build.crop_row[m], 200);
    EXPECT_EQ(build.crop_col[m], 267);
    EXPECT_DOUBLE_EQ(build.crop_scale[m], 266.0 / 800.0);
    // Rows 200..400: the half pixel of 266 / 800 x 600 = 199.5 rounds to the even 200.
    expect_tile_shows(build.shown, canvas, m, {267, 200, 266, 200});
  }
}

TEST(RegionPicking, PerTileViewCropsEachTileAroundItsOwnCentre) {
  const cv::Mat canvas = patterned_canvas(3);
  // Branch point in tile 1: tile 0 keeps factor 1 while tiles 1 and 2 use their own.
  const ViewBuild build =
      updata_image(canvas, {1.0, 3.0, 1.1}, {400, 1200, 2000}, {300, 300, 300}, {1000, 300});
  expect_tile_shows(build.shown, canvas, 0, {0, 0, 800, 600});
  expect_tile_shows(build.shown, canvas, 1, {267, 200, 266, 200});
  expect_tile_shows(build.shown, canvas, 2, {37, 28, 725, 544});
}

TEST(RegionPicking, ZoomStaysBetweenOneAndThree) {
  Window w(3);
  for (int step = 1; step <= 11; ++step) w.event(cv::EVENT_MOUSEWHEEL, 400, 300, kForward);
  EXPECT_LT(w.view.zoom[0], 3.0);
  w.event(cv::EVENT_MOUSEWHEEL, 400, 300, kForward);  // the twelfth
  EXPECT_DOUBLE_EQ(w.view.zoom[0], 3.0);
  w.event(cv::EVENT_MOUSEWHEEL, 400, 300, kForward);
  EXPECT_DOUBLE_EQ(w.view.zoom[2], 3.0);
  for (int step = 0; step < 20; ++step) w.event(cv::EVENT_MOUSEWHEEL, 400, 300, kBackward);
  EXPECT_DOUBLE_EQ(w.view.zoom[0], 1.0);
  // Flags 0 changes nothing but still shows the view.
  const auto centre = w.view.centre_col;
  EXPECT_EQ(w.event(cv::EVENT_MOUSEWHEEL, 100, 100, 0).size(), 1u);
  EXPECT_EQ(w.view.centre_col, centre);
}

TEST(RegionPicking, BackwardStepAtFactorOneMovesTheCentre) {
  Window w(3);
  w.event(cv::EVENT_MOUSEWHEEL, 100, 300, kBackward);
  EXPECT_DOUBLE_EQ(w.view.zoom[0], 1.0);
  EXPECT_EQ(w.view.centre_col[0], 100);
  EXPECT_EQ(w.view.crop_col[0], 0);
  EXPECT_EQ(w.view.crop_row[0], 0);
  EXPECT_DOUBLE_EQ(w.view.crop_scale[0], 500.0 / 800.0);
  const ViewBuild build =
      updata_image(w.view.canvas, w.view.zoom, w.view.centre_col, w.view.centre_row, {100, 300});
  expect_tile_shows(build.shown, w.view.canvas, 0, {0, 0, 500, 375});
}

TEST(RegionPicking, RoundsHalvesToEven) {
  EXPECT_EQ(round_half_even(0.5), 0);
  EXPECT_EQ(round_half_even(1.5), 2);
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(-0.5), 0);
  EXPECT_EQ(round_half_even(2.51), 3);
}

TEST(RegionPicking, PointsOutsideTheImageAreTakenAtItsEdge) {
  Window w(3);
  w.event(cv::EVENT_LBUTTONDOWN, 100, 50, cv::EVENT_FLAG_LBUTTON);
  w.event(cv::EVENT_LBUTTONUP, -40, 700);  // released after leaving the window
  EXPECT_EQ(w.region(0), (PanelRect{0, 599, 100, 50}));
}

}  // namespace
}  // namespace radcal
