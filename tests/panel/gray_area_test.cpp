#include "panel/gray_area.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <opencv2/highgui.hpp>

#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "panel/review_canvas.hpp"
#include "registration/default_homographies.hpp"
#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::TempDir;
using testing::write_panel_group;

// Records what the review asks of its windows; the key wait plays a scripted mouse session.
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
    if (session < sessions.size() && handler_) {
      for (const Event& e : sessions[session]) handler_(e.event, e.x, e.y, e.flags);
    }
    return ' ';
  }
  void close_all() override { ++closes; }

  std::vector<std::vector<Event>> sessions;  // one per group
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

  // Group 1 picked in tile 0, so for every tile; group 2 ended by a key without a pick.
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
  EXPECT_EQ(windows.key_waits, 2u);
  EXPECT_EQ(windows.closes, 2);

  // First show: only the 761 nm tile filled; the others near black with "waiting..." in red.
  const cv::Mat& first = windows.shown[0];
  ASSERT_EQ(first.size(), cv::Size(2400, 600));
  ASSERT_EQ(first.type(), CV_8UC3);
  EXPECT_TRUE(has_colour(first, kTitleArea, kRed));
  EXPECT_FALSE(has_colour(first, kTitleArea, kCyan));
  EXPECT_TRUE(has_colour(first, kTitleArea + cv::Point(800, 0), kCyan));
  EXPECT_EQ(first.at<cv::Vec3b>(300, 400), cv::Vec3b(1, 1, 1));
  // Last show of the group: every title cyan, tile 1 grey in all three channels.
  const cv::Mat& full = windows.shown[2];
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(has_colour(full, kTitleArea + cv::Point(800 * k, 0), kRed)) << k;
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

}  // namespace
}  // namespace radcal
