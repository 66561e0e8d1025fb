// While the panel review windows are open the main window takes no input but its exit button,
// which ends the picking at once with every review window closed.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"
#include "window/review_windows.hpp"
#include "window_fixture.hpp"

namespace radcal {
namespace {

using testing::WindowUnderTest;

TEST(Picking, TheWindowTakesNoInputButTheExitButtonUntilThePickingIsOver) {
  WindowUnderTest w;
  w->show();
  int pickings = 0;
  w->pick_panel_regions = [&] {
    ++pickings;
    QTest::mouseClick(w->gray_area_button, Qt::LeftButton);  // no second picking inside
    QTest::mouseClick(w->start_button, Qt::LeftButton);      // no run (it would warn)
    QTest::mouseClick(w->all_band_number_button, Qt::LeftButton);
    QTest::mouseClick(w->DIS_number_button, Qt::LeftButton);
    QTest::mouseClick(w->entry_761, Qt::LeftButton);
    QTest::keyClicks(w->entry_761, "9");
    QTest::keyClick(w->gray_button, Qt::Key_Space);
  };
  QTest::mouseClick(w->gray_area_button, Qt::LeftButton);
  EXPECT_EQ(pickings, 1);
  EXPECT_TRUE(w.dialogs->warnings.empty());
  EXPECT_TRUE(w.dialogs->asked.empty());
  EXPECT_EQ(w->settings.mode, Mode::kThreeBand);
  EXPECT_TRUE(w->band_number_button->isChecked());
  EXPECT_FALSE(w->all_band_number_button->isChecked());
  EXPECT_EQ(w->settings.DIS_out, 1);
  EXPECT_EQ(w->entry_761->text(), "0.3601");
  EXPECT_EQ(w->settings.gray_f[1], 0.3601);

  // Once it is over the window answers again.
  QTest::mouseClick(w->all_band_number_button, Qt::LeftButton);
  EXPECT_EQ(w->settings.mode, Mode::kAllBand);
  QTest::mouseClick(w->start_button, Qt::LeftButton);
  EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"相关图像路径错误或选项错误！"});
}

TEST(Picking, ExitEndsThePickingAtOnceWithNoReviewWindowLeftAndTheSettingsUntouched) {
  testing::TempDir dir;
  WindowUnderTest w;
  w->show();
  w->settings.gray_path = testing::write_panel_group(dir.path(), 1, 3);
  bool clicked = false;
  // Exit once the group's window is up, whether its tiles are still being registered or it
  // already waits for its key.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (clicked || HighGuiReviewWindows::view_of("KV730_0001") == nullptr) return;
    clicked = true;
    QTest::mouseClick(w->end_button, Qt::LeftButton);
  });
  poll.start(10);
  w->get_gray_area();
  poll.stop();
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(w->left_during_picking());
  EXPECT_FALSE(w->isVisible());
  QApplication::processEvents();
  EXPECT_EQ(HighGuiReviewWindows::view_of("KV730_0001"), nullptr);
  // Nothing of the abandoned picking is kept.
  EXPECT_FALSE(w->settings.gray_area.groups);
  EXPECT_FALSE(w->settings.homography_gray);
}

}  // namespace
}  // namespace radcal
