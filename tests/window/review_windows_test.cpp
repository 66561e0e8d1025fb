// The review window driven with real Qt events: HighGUI's own view must neither zoom on the wheel
// nor shift the positions it reports, so the regions come out as region picking computes them.

#include "window/review_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <cmath>

#include "common/messages.hpp"
#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "review_windows_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  return app ? *app : *qobject_cast<QApplication*>(QApplication::instance());
}

// The widget position HighGUI reports as display point p of an image of `image` size.
QPoint widget_point(const QGraphicsView& view, cv::Size image, cv::Point p) {
  const double rx = static_cast<double>(view.width()) / image.width;
  const double ry = static_cast<double>(view.height()) / image.height;
  return QPoint(static_cast<int>(std::lround((p.x + 0.5) * rx)),
                static_cast<int>(std::lround((p.y + 0.5) * ry)));
}

class PanelWarningsList final : public PanelWarnings {
 public:
  void warn(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// The HighGUI windows, with a session of real events played into the window once it waits for
// its key.
class DrivenWindows final : public ReviewWindows {
 public:
  std::function<void(QGraphicsView& view, cv::Size image)> session;
  bool driven = false;

  void open(const std::string& name, int width, int height, int x, int y) override {
    inner.open(name, width, height, x, y);
  }
  void show(const std::string& name, const cv::Mat& image) override {
    inner.show(name, image);
    last_name = name;
    image_size = image.size();
  }
  void process_events(int milliseconds) override { inner.process_events(milliseconds); }
  void set_mouse_handler(const std::string& name, MouseHandler handler) override {
    inner.set_mouse_handler(name, std::move(handler));
  }
  void set_status(const std::string& name, const std::string& text) override {
    inner.set_status(name, text);
  }
  int wait_key() override {
    QTimer::singleShot(0, [this] {
      QGraphicsView* view = HighGuiReviewWindows::view_of(last_name);
      if (!view) return;  // the key wait then runs into the test's timeout
      session(*view, image_size);
      driven = true;
    });
    return inner.wait_key();
  }
  void close_all() override { inner.close_all(); }

  HighGuiReviewWindows inner;
  std::string last_name;
  cv::Size image_size;
};

TEST(ReviewWindows, WheelAndDragInARealWindowStoreTheRegionsOfOneZoomStep) {
  application();
  testing::TempDir dir;
  const auto selection = testing::write_panel_group(dir.path(), 3, 3);

  DrivenWindows windows;
  windows.session = [](QGraphicsView& view, cv::Size image) {
    QWidget* surface = view.viewport();
    const QPoint wheel_at = widget_point(view, image, {402, 302});
    QWheelEvent wheel(QPointF(wheel_at), QPointF(surface->mapToGlobal(wheel_at)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &wheel);

    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier,
                      widget_point(view, image, {102, 52}));
    QMouseEvent move(QEvent::MouseMove, QPointF(widget_point(view, image, {200, 120})),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier,
                        widget_point(view, image, {302, 202}));
    QTest::keyClick(view.window(), Qt::Key_Space);
  };
  PanelWarningsList warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings);
  ASSERT_TRUE(windows.driven);
  ASSERT_TRUE(picks);
  EXPECT_TRUE(warnings.texts.empty());

  // One step of 1.1 around (402, 302): crop from column 39, row 30 at scale 544 / 600, so the
  // press (102, 52) is canvas (131, 77) and the release (302, 202) is (313, 213). A second zoom
  // by HighGUI's own view would have moved both.
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(picks->gray_area[0][m], (PanelRect{313 + 800 * m, 213, 131 + 800 * m, 77})) << m;
    EXPECT_EQ(picks->select_range[0][m], (PanelRect{302 + 800 * m, 202, 102 + 800 * m, 52}));
  }
  // Every review window is gone once the group's key was pressed.
  QApplication::processEvents();
  EXPECT_EQ(HighGuiReviewWindows::view_of("KV730_0003"), nullptr);
}

TEST(ReviewWindows, ClosingTheWindowEndsItsGroupLikeAKey) {
  application();
  testing::TempDir dir;
  const auto selection = testing::write_panel_group(dir.path(), 4, 3);
  DrivenWindows windows;
  windows.session = [](QGraphicsView& view, cv::Size) { view.window()->close(); };
  PanelWarningsList warnings;
  const auto picks = get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings);
  ASSERT_TRUE(windows.driven);
  ASSERT_TRUE(picks);
  EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
  EXPECT_EQ(picks->gray_area[0][0], (PanelRect{0, 0, 0, 0}));
}

TEST(ReviewWindows, PickingStoresFreshPicksInTheSettingsUnlessRefused) {
  application();
  Settings settings;
  settings.mode = Mode::kThreeBand;
  settings.gray_area.groups = PanelRegions{{PanelRect{1, 2, 3, 4}}};
  PanelWarningsList warnings;
  pick_panel_regions(settings, 1080, warnings);  // no panel selection yet
  EXPECT_EQ(warnings.texts, std::vector<std::string>{"暂未选择标定板影像！"});
  EXPECT_EQ(settings.gray_area.groups, (PanelRegions{{PanelRect{1, 2, 3, 4}}}));
  EXPECT_FALSE(settings.homography_gray);
  EXPECT_FALSE(settings.panel_region_sources);

  settings.gray_path = std::vector<fs::path>{};  // a cancelled panel dialog: no groups, no window
  pick_panel_regions(settings, 1080, warnings);
  EXPECT_EQ(warnings.texts.size(), 1u);
  EXPECT_EQ(settings.gray_area.groups, PanelRegions{});
  EXPECT_EQ(settings.homography_gray, PanelHomographies{});
  EXPECT_EQ(settings.panel_region_sources, PanelRegionSources{});
}

// The status line sits under the image and says what the window waits for; the window grows by
// it, so the image keeps the 960 x 240 it was shown at and display points stay where they were.
TEST(ReviewWindows, TheStatusLineSaysWhatTheWindowWaitsForAndLeavesTheImageItsSize) {
  application();
  testing::TempDir dir;
  const auto selection = testing::write_panel_group(dir.path(), 5, 3);
  DrivenWindows windows;
  std::string status;
  QSize view_size;
  windows.session = [&](QGraphicsView& view, cv::Size) {
    status = HighGuiReviewWindows::status_of("KV730_0005");
    view_size = view.size();
    view.window()->close();
  };
  PanelWarningsList warnings;
  ASSERT_TRUE(get_gray_area(selection, Mode::kThreeBand, 1080, windows, warnings));
  ASSERT_TRUE(windows.driven);
  // No panel lies in this scene: every band waits for a drag.
  EXPECT_EQ(status, message_text(Message(MessageId::review_status_needs_drag, {}, "KV730_0005",
                                         "750nm、761nm、778nm")));
  EXPECT_EQ(view_size, QSize(960, 240));
}

}  // namespace
}  // namespace radcal
