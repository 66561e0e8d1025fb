#include "panel/gray_area.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "panel/review_canvas.hpp"
#include "registration/default_homographies.hpp"
#include "sim/simulator.hpp"
#include "support/panel_fixture.hpp"
#include "support/panel_truth.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::TempDir;
using testing::write_panel_group;

// Records what the review asks of its windows; each key wait plays the next scripted mouse
// session and returns its key. Once the sessions are played, the window is closed (-1).
class FakeWindows final : public ReviewWindows {
 public:
  struct Event {
    int event, x, y, flags;
  };
  struct Opened {
    std::string name;
    int width, height, x, y;
  };

  void open(const std::string& name, int width, int height, int x, int y) override {
    opened.push_back({name, width, height, x, y});
  }
  void show(const std::string& name, const cv::Mat& image) override {
    shown_names.push_back(name);
    shown.push_back(image.clone());
  }
  void process_events(int milliseconds) override { waits.push_back(milliseconds); }
  void set_mouse_handler(const std::string& name, MouseHandler handler) override {
    handler_name = name;
    handler_ = std::move(handler);
  }
  int wait_key() override {
    ++key_waits;
    const std::size_t session = key_waits - 1;
    if (session >= sessions.size()) return -1;
    if (handler_) {
      for (const Event& e : sessions[session]) handler_(e.event, e.x, e.y, e.flags);
    }
    return ' ';
  }
  void set_status(const std::string& name, const std::string& text) override {
    statuses.emplace_back(name, text);
  }
  void close_all() override { ++closes; }

  std::vector<std::vector<Event>> sessions;                   // one per key wait
  std::vector<std::pair<std::string, std::string>> statuses;  // window name, status line
  std::vector<Opened> opened;
  std::vector<std::string> shown_names;
  std::vector<cv::Mat> shown;
  std::vector<int> waits;
  std::string handler_name;
  std::size_t key_waits = 0;
  int closes = 0;

 private:
  MouseHandler handler_;
};

class RecordingWarnings final : public PanelWarnings {
 public:
  void warn(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

std::vector<FakeWindows::Event> drag(cv::Point from, cv::Point to) {
  return {{cv::EVENT_LBUTTONDOWN, from.x, from.y, cv::EVENT_FLAG_LBUTTON},
          {cv::EVENT_MOUSEMOVE, to.x, to.y, cv::EVENT_FLAG_LBUTTON},
          {cv::EVENT_LBUTTONUP, to.x, to.y, 0}};
}

bool has_colour(const cv::Mat& image, cv::Rect area, cv::Vec3b colour) {
  const cv::Mat part = image(area);
  for (int r = 0; r < part.rows; ++r) {
    for (int c = 0; c < part.cols; ++c) {
      if (part.at<cv::Vec3b>(r, c) == colour) return true;
    }
  }
  return false;
}

const cv::Vec3b kRed(0, 0, 255), kCyan(255, 255, 0);
const cv::Rect kTitleArea(0, 0, 800, 40);

TEST(GetGrayArea, RefusesMissingOrIncompleteSelectionWithAWarning) {
  FakeWindows windows;
  RecordingWarnings warnings;
  EXPECT_FALSE(get_gray_area(std::nullopt, Mode::kThreeBand, 1080, windows, warnings));
  const std::vector<fs::path> four(4, "KV730_0001_750nm.tif");
  EXPECT_FALSE(get_gray_area(four, Mode::kThreeBand, 1080, windows, warnings));
  EXPECT_EQ(warnings.texts,
            (std::vector<std::string>{"暂未选择标定板影像！", "未选择正确标定板！"}));
  EXPECT_TRUE(windows.opened.empty());

  // An empty selection passes both checks: empty picks and no window.
  const auto empty =
      get_gray_area(std::vector<fs::path>{}, Mode::kAllBand, 1080, windows, warnings);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->gray_area.empty());
  EXPECT_TRUE(empty->homography_gray.empty());
  EXPECT_TRUE(windows.opened.empty());
  EXPECT_EQ(warnings.texts.size(), 2u);
}

TEST(GetGrayArea, ThreeBandGroupsAreShownRegisteredAndPicked) {
  TempDir dir;
  std::vector<fs::path> selection = write_panel_group(dir.path(), 1, 3);
  const auto second = write_panel_group(dir.path(), 2, 3, 23);
  selection.insert(selection.end(), second.begin(), second.end());

  FakeWindows windows;
  windows.sessions = {drag({100, 50}, {300, 200}), {}};
  RecordingWarnings warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings);
  ASSERT_TRUE(picks);
  EXPECT_TRUE(warnings.texts.empty());

  // Group 1 picked in tile 0, so for every tile. No panel lies in these scenes, so nothing is
  // proposed: group 2's key is refused while no tile holds a region, and closing its window ends
  // it without a pick.
  ASSERT_EQ(picks->gray_area.size(), 2u);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(picks->gray_area[0][m], (PanelRect{300 + 800 * m, 200, 100 + 800 * m, 50}));
    EXPECT_EQ(picks->select_range[0][m], (PanelRect{300 + 800 * m, 200, 100 + 800 * m, 50}));
    EXPECT_EQ(picks->gray_area[1][m], (PanelRect{0, 0, 0, 0}));
  }
  // Homographies for tiles 0 and 2 of each group, each its own; none for the 761 nm tile.
  for (int g = 0; g < 2; ++g) {
    EXPECT_FALSE(picks->homography_gray[g][1].has_value());
    ASSERT_TRUE(picks->homography_gray[g][0] && picks->homography_gray[g][2]);
    EXPECT_NE(*picks->homography_gray[g][0], *picks->homography_gray[g][2]);
  }

  // One show per filled tile (761 nm first), the view state's window named for entry 0.
  ASSERT_EQ(windows.opened.size(), 6u);
  for (const auto& o : windows.opened) {
    EXPECT_EQ(o.width, 960);
    EXPECT_EQ(o.height, 240);
    EXPECT_EQ(o.x, 300);  // int(1080 / 2 - 240)
    EXPECT_EQ(o.y, 360);  // int(1080 / 3)
  }
  EXPECT_EQ(windows.opened[0].name, "KV730_0001");
  EXPECT_EQ(windows.opened[3].name, "KV730_0002");
  EXPECT_EQ(windows.handler_name, "KV730_0002");
  // Every show handles the window's events for 30 ms; the slices between are waits for tiles.
  EXPECT_EQ(std::count(windows.waits.begin(), windows.waits.end(), 30), 6);
  EXPECT_EQ(windows.key_waits, 3u);
  EXPECT_EQ(windows.closes, 2);
  EXPECT_EQ(picks->region_sources[0],
            (std::vector<std::optional<RegionSource>>(3, RegionSource::drawn)));
  EXPECT_EQ(picks->region_sources[1], (std::vector<std::optional<RegionSource>>(3)));

  // First show: only the 761 nm tile filled; the others near black with "waiting..." in red.
  // With no panel seen on it, the filled tile's title is red too, but not "waiting...".
  const cv::Mat& first = windows.shown[0];
  ASSERT_EQ(first.size(), cv::Size(2400, 600));
  ASSERT_EQ(first.type(), CV_8UC3);
  EXPECT_TRUE(has_colour(first, kTitleArea, kRed));
  EXPECT_FALSE(has_colour(first, kTitleArea, kCyan));
  EXPECT_FALSE(has_colour(first, kTitleArea + cv::Point(800, 0), kCyan));
  EXPECT_TRUE(has_colour(first, kTitleArea + cv::Point(800, 0), kRed));
  EXPECT_EQ(first.at<cv::Vec3b>(300, 400), cv::Vec3b(1, 1, 1));
  // Last show of the group: every tile filled and titled for the drag it waits for, none
  // "waiting..." (the red text stands where the tile's own title would), tile 1 grey in all three
  // channels.
  const cv::Mat& full = windows.shown[2];
  for (int k = 0; k < 3; ++k) {
    cv::Mat expected = cv::Mat::zeros(40, 800, CV_8UC3);
    cv::putText(expected, no_panel_title(kAllSensors[k]), cv::Point(0, 30),
                cv::FONT_HERSHEY_COMPLEX, 1.0, cv::Scalar(0, 0, 255), 1);
    cv::Mat red_now, red_expected;
    cv::inRange(full(kTitleArea + cv::Point(800 * k, 0)), kRed, kRed, red_now);
    cv::inRange(expected, kRed, kRed, red_expected);
    EXPECT_EQ(cv::countNonZero(red_now != red_expected), 0) << k;
    EXPECT_FALSE(has_colour(full, kTitleArea + cv::Point(800 * k, 0), kCyan)) << k;
  }
  const cv::Vec3b grey = full.at<cv::Vec3b>(300, 1200);
  EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2]);
  // The drag's shows follow: press, move, release (magenta), picks (cyan).
  EXPECT_EQ(windows.shown.size(), 3u + 4u + 3u);
}

// A drag across tiles is not kept; a group that ends with one standing ends the picking with a
// warning naming the panel image, its group and band and the region, as a run would refuse it.
TEST(GetGrayArea, AGroupLeftWithADragAcrossTilesIsRefusedNamingGroupBandAndRegion) {
  TempDir dir;
  const auto selection = write_panel_group(dir.path(), 1, 3);
  FakeWindows windows;
  windows.sessions = {drag({700, 100}, {900, 300})};
  RecordingWarnings warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings);
  ASSERT_TRUE(picks);
  EXPECT_EQ(picks->gray_area[0][1], (PanelRect{0, 0, 0, 0}));
  ASSERT_EQ(warnings.texts.size(), 1u);
  EXPECT_EQ(warnings.texts[0],
            message_text(Message(MessageId::panel_region_outside_tile, selection[1],
                                 "[900, 300, 700, 100] / 800-1600, 0-600", "761nm", 1)));

  // Dragged again inside the tile, the group passes.
  auto redone = drag({700, 100}, {900, 300});
  const auto good = drag({850, 100}, {900, 300});
  redone.insert(redone.end(), good.begin(), good.end());
  FakeWindows again;
  again.sessions = {redone};
  RecordingWarnings quiet;
  const auto kept = get_gray_area(selection, Mode::kThreeBand, 1080, again, quiet);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(quiet.texts.empty()) << quiet.texts.front();
  EXPECT_EQ(kept->gray_area[0][1], (PanelRect{900, 300, 850, 100}));
}

TEST(GetGrayArea, AllBandGroupRegistersTheMosaicsGreenPlane) {
  TempDir dir;
  const auto selection = write_panel_group(dir.path(), 7, 5);
  FakeWindows windows;
  windows.sessions = {drag({1700, 50}, {1900, 200})};
  RecordingWarnings warnings;
  const auto picks = get_gray_area(selection, Mode::kAllBand, 900, windows, warnings);
  ASSERT_TRUE(picks);
  EXPECT_EQ(picks->gray_area[0][2], (PanelRect{1900, 200, 1700, 50}));
  EXPECT_EQ(picks->gray_area[0][0], (PanelRect{0, 0, 0, 0}));
  for (int k : {0, 2, 3, 4}) EXPECT_TRUE(picks->homography_gray[0][k].has_value()) << k;
  EXPECT_FALSE(picks->homography_gray[0][1].has_value());
  EXPECT_EQ(windows.opened.back().width, 1600);
  EXPECT_EQ(windows.opened.back().x, 210);  // int(900 / 2 - 240)
  EXPECT_EQ(windows.opened.back().y, 300);
  EXPECT_EQ(windows.shown.back().size(), cv::Size(4000, 600));
}

// A tile that cannot be registered is aligned with Default A, as before, but never silently:
// its outcome is kept with the picks and the tile is framed in red.
TEST(GetGrayArea, ATileThatFallsBackIsMarkedAndItsOutcomeKept) {
  TempDir dir;
  const auto selection = write_panel_group(dir.path(), 7, 3);
  CaptureFile flat = example_capture("778nm");
  flat.counts = cv::Mat(600, 800, CV_16UC1, cv::Scalar(20000));
  write_capture_file(selection[2], flat);
  FakeWindows windows;
  RecordingWarnings warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 900, windows, warnings);
  ASSERT_TRUE(picks);
  ASSERT_TRUE(picks->registration[0][0] && picks->registration[0][2]);
  EXPECT_FALSE(picks->registration[0][1]);
  EXPECT_EQ(picks->registration[0][0]->outcome, RegistrationOutcome::estimated);
  EXPECT_EQ(picks->registration[0][2]->outcome, RegistrationOutcome::no_descriptors);
  EXPECT_EQ(picks->registration[0][2]->counts.other_descriptors, 0);
  EXPECT_EQ(*picks->homography_gray[0][2], from_matx(kDefaultA));

  const cv::Mat& full = windows.shown.back();
  const cv::Rect left_edge(0, 100, 6, 400);
  EXPECT_TRUE(has_colour(full, left_edge + cv::Point(1600, 0), kRed));
  EXPECT_FALSE(has_colour(full, left_edge, kRed));
  EXPECT_EQ(panel_fallback_lines(panel_groups_to_review(selection, Mode::kThreeBand),
                                 picks->registration),
            std::vector<std::string>{
                "定标板 KV730_0007 778nm 配准回退: no descriptors (reference descriptors " +
                std::to_string(picks->registration[0][2]->counts.reference_descriptors) +
                ", other descriptors 0, good matches 0, inliers 0); 改用 Default A"});
}

TEST(GetGrayArea, UnreadableImageWarnsNamesTheFileAndKeepsEarlierGroups) {
  TempDir dir;
  std::vector<fs::path> selection = write_panel_group(dir.path(), 1, 3);
  const auto second = write_panel_group(dir.path(), 2, 3, 23);
  selection.insert(selection.end(), second.begin(), second.end());
  {
    std::ofstream broken(selection[5], std::ios::trunc);  // 778 nm of group 2
    broken << "not an image";
  }
  FakeWindows windows;
  windows.sessions = {drag({100, 50}, {300, 200})};
  RecordingWarnings warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings);
  ASSERT_TRUE(picks);
  ASSERT_EQ(warnings.texts.size(), 1u);
  EXPECT_NE(warnings.texts[0].find("KV730_0002_778nm.tif"), std::string::npos) << warnings.texts[0];
  EXPECT_EQ(windows.closes, 2);  // after group 1, and on the failure
  EXPECT_EQ(windows.key_waits, 1u);
  EXPECT_EQ(picks->gray_area[0][2], (PanelRect{1900, 200, 1700, 50}));
  EXPECT_TRUE(picks->homography_gray[1][0].has_value());  // stored before the failure
  EXPECT_FALSE(picks->homography_gray[1][2].has_value());
  EXPECT_EQ(picks->gray_area[1][0], (PanelRect{0, 0, 0, 0}));
}

TEST(GetGrayArea, ReferenceOfTheWrongSizeIsRefusedByName) {
  TempDir dir;
  auto selection = write_panel_group(dir.path(), 1, 3);
  CaptureFile small = example_capture("761nm");
  small.counts = cv::Mat(300, 400, CV_16UC1, cv::Scalar(900));
  write_capture_file(selection[1], small);
  FakeWindows windows;
  RecordingWarnings warnings;
  ASSERT_TRUE(get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings));
  ASSERT_EQ(warnings.texts.size(), 1u);
  EXPECT_NE(warnings.texts[0].find("KV730_0001_761nm.tif"), std::string::npos);
  EXPECT_TRUE(windows.opened.empty());
}

const cv::Vec3b kGreen(0, 255, 0);

std::string status_of(MessageId id, const std::string& name, const std::string& bands = {}) {
  return message_text(Message(id, {}, name, bands));
}

// The review opens with the panel found on each tile it can be drawn and proposed; a key accepts
// the proposals, a drag replaces them, and a tile with none waits for a drag: a key alone does
// not end its group. One simulated three-band group, its panel where the truth says; in some
// rows its 778 nm image is flat (no panel can be seen on it, and its registration falls back).
TEST(GetGrayArea, TheWindowProposesThePanelFoundOnEachTileAndAKeyAcceptsIt) {
  using Source = std::optional<RegionSource>;
  constexpr Source kFound = RegionSource::found, kDrawn = RegionSource::drawn;
  // Unzoomed, a display point is a canvas point: a drag from (1700, 250) to (1760, 300) in tile 2
  // is the region [1760, 300, 1700, 250], one from (380, 240) to (460, 330) in tile 0 is
  // [460 + 800 m, 330, 380 + 800 m, 240] on every tile m.
  const struct Scenario {
    const char* name;
    bool panel, flat_778;
    std::vector<std::vector<FakeWindows::Event>> sessions;  // one per key wait
    std::vector<Source> sources;
    std::size_t key_waits;
    std::string refused_bands;  // the tiles a refused key named; empty: no key refused
  } scenarios[] = {
      {"a key accepts every tile's proposal", true, false, {{}}, {kFound, kFound, kFound}, 1, ""},
      {"a drag in tile 2 replaces its proposal alone",
       true,
       false,
       {drag({1700, 250}, {1760, 300})},
       {kFound, kFound, kDrawn},
       1,
       ""},
      {"a tile without a panel waits for its drag",
       true,
       true,
       {{}, drag({1700, 250}, {1760, 300})},
       {kFound, kFound, kDrawn},
       2,
       "778nm"},
      {"a group without a panel needs a drag",
       false,
       false,
       {{}, drag({380, 240}, {460, 330})},
       {kDrawn, kDrawn, kDrawn},
       2,
       "750nm、761nm、778nm"},
      {"closing the window leaves a tile without a region unpicked",
       true,
       true,
       {{}},
       {kFound, kFound, std::nullopt},
       2,
       "778nm"},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    TempDir dir;
    sim::PanelGroupOptions o;
    o.folder = dir.path();
    o.mode = Mode::kThreeBand;
    o.sequence = 4;
    o.seed = 19;
    o.ground_cell_scale = 2.0;
    o.scene.panel = sc.panel;
    const sim::PanelGroupTruth truth = sim::simulate_panel_group(o);
    // What automatic finding makes of the whole group, before any image is changed: the tiles
    // the review proposes must hold exactly these regions.
    std::optional<AutoPanelPicks> automatic;
    if (sc.panel) automatic = find_panel_regions(read_panel_groups(truth.files, o.mode));
    if (sc.flat_778) {
      CaptureFile flat = example_capture("778nm");
      flat.counts = cv::Mat(600, 800, CV_16UC1, cv::Scalar(20000));
      write_capture_file(truth.files[2], flat);
    }

    FakeWindows windows;
    windows.sessions = sc.sessions;
    RecordingWarnings warnings;
    const auto picks = get_gray_area(truth.files, Mode::kThreeBand, 1080, windows, warnings);
    ASSERT_TRUE(picks);
    EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
    EXPECT_EQ(windows.key_waits, sc.key_waits);
    ASSERT_EQ(picks->region_sources.size(), 1u);
    EXPECT_EQ(picks->region_sources[0], sc.sources);

    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(m);
      const PanelRect& region = picks->gray_area[0][static_cast<std::size_t>(m)];
      const Source& source = sc.sources[static_cast<std::size_t>(m)];
      if (source == kFound) {
        ASSERT_TRUE(automatic);
        EXPECT_EQ(region, automatic->gray_area[0][static_cast<std::size_t>(m)]);
        // And, independently of the finder, on the panel the simulation put there.
        const auto panel = testing::corners_on_tile((*truth.corners)[static_cast<std::size_t>(m)],
                                                    m, picks->homography_gray[0][m]);
        EXPECT_TRUE(testing::region_on_panel(region, m, panel).inside);
      } else if (source == kDrawn && sc.panel) {
        EXPECT_EQ(region, (PanelRect{1760, 300, 1700, 250}));
      } else if (source == kDrawn) {
        EXPECT_EQ(region, (PanelRect{460 + 800 * m, 330, 380 + 800 * m, 240}));
      } else {
        EXPECT_EQ(region, (PanelRect{0, 0, 0, 0}));
      }
    }

    // The view the window waits with: each proposal's outline in green on its own tile and
    // nowhere else; a tile with none titled in red. (The titles are looked at clear of the red
    // frame a fallback tile draws across its edges.)
    ASSERT_FALSE(windows.shown.empty());
    std::size_t waiting_view = 2;    // the last show of the registered tiles
    if (sc.panel) waiting_view = 3;  // then the proposals drawn on it
    ASSERT_GT(windows.shown.size(), waiting_view);
    const cv::Mat& view = windows.shown[waiting_view];
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(m);
      const bool proposed = sc.panel && !(sc.flat_778 && m == 2);
      const cv::Rect tile(800 * m, 0, 800, 600);
      EXPECT_EQ(has_colour(view, tile, kGreen), proposed);
      EXPECT_EQ(has_colour(view, cv::Rect(800 * m + 5, 5, 790, 35), kRed), !proposed);
    }

    // The status line: what was found, then what a refused key and the picks made of it.
    ASSERT_FALSE(windows.statuses.empty());
    EXPECT_EQ(windows.statuses.front().first, "KV730_0004");
    std::vector<std::string> missing_first;
    if (!sc.panel) missing_first.push_back("750nm、761nm、778nm");
    if (sc.flat_778) missing_first.push_back("778nm");
    EXPECT_EQ(windows.statuses.front().second,
              missing_first.empty() ? status_of(MessageId::review_status_found, "KV730_0004")
                                    : status_of(MessageId::review_status_needs_drag, "KV730_0004",
                                                missing_first.front()));
    const bool refused =
        std::any_of(windows.statuses.begin(), windows.statuses.end(), [&](const auto& s) {
          return s.second ==
                 status_of(MessageId::review_status_key_refused, "KV730_0004", sc.refused_bands);
        });
    EXPECT_EQ(refused, !sc.refused_bands.empty());
    const bool all_found = std::all_of(sc.sources.begin(), sc.sources.end(),
                                       [&](const Source& s) { return s == kFound; });
    if (!all_found && std::none_of(sc.sources.begin(), sc.sources.end(),
                                   [](const Source& s) { return !s.has_value(); })) {
      std::string drawn;
      for (int m = 0; m < 3; ++m) {
        if (sc.sources[static_cast<std::size_t>(m)] != kDrawn) continue;
        drawn +=
            (drawn.empty() ? "" : "、") + testing::panel_band_tags()[static_cast<std::size_t>(m)];
      }
      EXPECT_EQ(windows.statuses.back().second,
                status_of(MessageId::review_status_ready, "KV730_0004", drawn));
    }
  }
}

}  // namespace
}  // namespace radcal
