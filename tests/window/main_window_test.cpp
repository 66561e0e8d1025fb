/*
 * Checks the main window as the test fixture builds it: its fixed size, title and place on the
 * screen, where each control sits with its start-up text, which controls are in the locked list,
 * the initial option ticks and stored settings, the fonts it resolves to, the hover tips on the
 * two question-mark labels, and that the exit button and the close box both hide the window. Each
 * test builds its own WindowUnderTest, so no state carries from one test to the next.
 */
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEnterEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <vector>

#include "window_fixture.hpp"

namespace radcal {
namespace {

using testing::WindowUnderTest;

TEST(MainWindow, IsAFixedWindowPlacedCentredAcrossAndAThirdDown) {
  WindowUnderTest w;
  EXPECT_EQ(w->windowTitle(), "Rad_Calibration_KV730");
  // Equal minimum and maximum sizes mean the window cannot be resized. Every placement case below
  // subtracts this 704 by 624 size from the screen.
  EXPECT_EQ(w->size(), QSize(704, 624));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  // On the 1920 by 1080 screen the window sits at (1920 − 704) / 2 = 608 across and (1080 − 624) /
  // 3 = 152 down.
  EXPECT_EQ(w->pos(), QPoint(608, 152));
  EXPECT_EQ(QSize(w->win_width, w->win_height), QSize(1920, 1080));

  // Every row follows the same arithmetic. For 1366 by 768 it gives (1366 − 704) / 2 = 331 and
  // (768 − 624) / 3 = 48. For 640 by 480 it gives −64 / 2 = −32 and −144 / 3 = −48, so a screen
  // smaller than the window pushes the window past the screen's top-left corner.
  const struct {
    QSize screen;
    QPoint position;
  } cases[] = {
      {{1920, 1080}, {608, 152}},
      {{1366, 768}, {331, 48}},
      {{704, 624}, {0, 0}},
      // Narrower than the window: truncated toward zero, -1 / 2 gives 0 and -3 / 2 gives -1.
      {{703, 623}, {0, 0}},
      {{701, 621}, {-1, -1}},
      {{640, 480}, {-32, -48}},
  };
  for (const auto& c : cases) {
    // The trace names each case by its screen width, which differs in every row.
    SCOPED_TRACE(c.screen.width());
    EXPECT_EQ(window_position(c.screen), c.position);
  }
  // A window built directly on a 640 by 480 screen lands at the same −32, −48 as the table, so the
  // constructor places itself by this same rule.
  MainWindow narrow(std::make_unique<testing::ScriptedDialogs>(), QSize(640, 480));
  EXPECT_EQ(narrow.pos(), QPoint(-32, -48));
}

TEST(MainWindow, ControlsSitAtTheirPositionsWithTheirTexts) {
  WindowUnderTest w;
  const struct {
    QWidget* widget;
    int x, y;
    QString text;
  } cases[] = {
      {w->tif_input_label, 20, 20, "原始影像目录"},
      {w->tif_input_entry, 180, 20, ""},
      {w->tif_input_button, 630, 18, "..."},
      {w->NU_input_label, 20, 60, "校正矩阵文件"},
      {w->NU_input_entry, 180, 60, ""},
      {w->NU_input_button, 630, 58, "..."},
      {w->NU_gray_label, 20, 100, "纯灰板影像文件"},
      {w->NU_gray_entry, 180, 100, ""},
      {w->NU_gray_button, 630, 98, "..."},
      {w->tif_output_label, 20, 140, "配准结果目录"},
      {w->tif_output_entry, 180, 140, ""},
      {w->tif_output_button, 630, 138, "..."},
      {w->band_number_button, 20, 190, "三波段输出"},
      {w->DIS_number_button, 200, 190, "太阳入射辐照度输出"},
      {w->SIF_number_button, 430, 190, "日光诱导叶绿素荧光输出"},
      {w->SIF_warn, 624, 192, "?"},
      {w->all_band_number_button, 20, 230, "全波段输出"},
      {w->radiation_number_button, 200, 230, "辐射校正"},
      {w->radiation_warn, 286, 232, "?"},
      {w->point_number_button, 430, 230, "定点拍摄"},
      {w->canvas, 20, 270, ""},
      {w->gray_button, 45, 290, "添加标定板影像"},
      {w->gray_area_button, 200, 290, "选取标定板范围"},
      {w->label_f, 45, 335, "标准反射率"},
      {w->label_450, 45, 370, "450nm"},
      {w->entry_450, 100, 370, ""},
      {w->label_555, 45, 405, "555nm"},
      {w->entry_555, 100, 405, ""},
      {w->label_660, 45, 440, "660nm"},
      {w->entry_660, 100, 440, ""},
      {w->label_720, 45, 475, "720nm"},
      {w->entry_720, 100, 475, ""},
      {w->label_840, 45, 510, "840nm"},
      {w->entry_840, 100, 510, ""},
      {w->label_750, 200, 370, "750nm"},
      {w->entry_750, 255, 370, "0.3606"},
      {w->label_761, 200, 405, "761nm"},
      {w->entry_761, 255, 405, "0.3601"},
      {w->label_778, 200, 440, "778nm"},
      {w->entry_778, 255, 440, "0.3582"},
      {w->result_text, 360, 273, ""},
      {w->progressbarOne, 22, 560, ""},
      {w->progressbar_label, 340, 561, "0%"},
      {w->start_button, 230, 590, "开始"},
      {w->end_button, 420, 590, "退出"},
  };
  // Checking the table's length keeps a dropped row from leaving a control unchecked.
  ASSERT_EQ(std::size(cases), 45u);
  // Creation order is stacking order: each control lies above the ones before it.
  const QObjectList children = w->children();
  // indexOf gives −1 for a control that is not a direct child of the window, and that fails the
  // first comparison against this starting value.
  int last_index = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString() + " " + c.text.toStdString());
    EXPECT_EQ(c.widget->pos(), QPoint(c.x, c.y));
    // Each control must lie wholly inside the window's own rectangle, so the fixed size clips none
    // of them.
    EXPECT_TRUE(QRect(QPoint(0, 0), w->size()).contains(c.widget->geometry()));
    // The canvas and progress bar match none of the four casts, so their text stays empty, as
    // their rows expect. Check boxes and push buttons both pass the QAbstractButton cast.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(c.widget)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) text = button->text();
    if (auto* entry = qobject_cast<QLineEdit*>(c.widget)) text = entry->text();
    if (auto* box = qobject_cast<QTextEdit*>(c.widget)) text = box->toPlainText();
    EXPECT_EQ(text, c.text);
    const int index = children.indexOf(c.widget);
    EXPECT_GT(index, last_index);
    last_index = index;
  }
  // The bar starts at x 22 and is 645 wide, so it ends at 667, inside the 704 width.
  EXPECT_EQ(w->tif_input_entry->size(), QSize(430, 25));
  EXPECT_EQ(w->progressbarOne->width(), 645);
  EXPECT_EQ(w->progressbarOne->maximum(), 100);
  EXPECT_EQ(w->progressbarOne->value(), 0);
}

TEST(MainWindow, LockedControlsAreTheTwentyNineInCreationOrder) {
  WindowUnderTest w;
  // The list leaves out every label, both question marks, the canvas, the result text, the
  // progress bar and the exit button. The reflectance entries come in creation order, 450 to 840
  // first and then 750, 761 and 778.
  const std::vector<QWidget*> expected{w->tif_input_label,
                                       w->tif_input_entry,
                                       w->tif_input_button,
                                       w->NU_input_label,
                                       w->NU_input_entry,
                                       w->NU_input_button,
                                       w->NU_gray_label,
                                       w->NU_gray_entry,
                                       w->NU_gray_button,
                                       w->tif_output_label,
                                       w->tif_output_entry,
                                       w->tif_output_button,
                                       w->band_number_button,
                                       w->DIS_number_button,
                                       w->SIF_number_button,
                                       w->all_band_number_button,
                                       w->radiation_number_button,
                                       w->point_number_button,
                                       w->gray_button,
                                       w->gray_area_button,
                                       w->entry_450,
                                       w->entry_555,
                                       w->entry_660,
                                       w->entry_720,
                                       w->entry_840,
                                       w->entry_750,
                                       w->entry_761,
                                       w->entry_778,
                                       w->start_button};
  EXPECT_EQ(w->interactive_widgets, expected);
}

TEST(MainWindow, StartsInThreeBandModeWithIrradianceAndSifOn) {
  WindowUnderTest w;
  // All six boxes start enabled, SIF included, because irradiance starts ticked.
  const struct {
    QAbstractButton* box;
    bool ticked;
    bool enabled;
  } boxes[] = {
      {w->band_number_button, true, true},       {w->DIS_number_button, true, true},
      {w->SIF_number_button, true, true},        {w->all_band_number_button, false, true},
      {w->radiation_number_button, false, true}, {w->point_number_button, false, true},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.box->text().toStdString());
    EXPECT_EQ(b.box->isChecked(), b.ticked);
    EXPECT_EQ(b.box->isEnabled(), b.enabled);
  }
  // In three-band mode only the 750, 761 and 778 rows can be used. The five rows from 450 to 840
  // start disabled, while the panel buttons and label_f stay enabled.
  const struct {
    QWidget* widget;
    bool enabled;
  } states[] = {
      {w->gray_button, true}, {w->gray_area_button, true}, {w->label_f, true},
      {w->label_450, false},  {w->entry_450, false},       {w->label_555, false},
      {w->entry_555, false},  {w->label_660, false},       {w->entry_660, false},
      {w->label_720, false},  {w->entry_720, false},       {w->label_840, false},
      {w->entry_840, false},  {w->label_750, true},        {w->entry_750, true},
      {w->label_761, true},   {w->entry_761, true},        {w->label_778, true},
      {w->entry_778, true},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.widget->metaObject()->className());
    EXPECT_EQ(s.widget->isEnabled(), s.enabled);
  }
  // The stored settings mirror the ticks as 1 and 0 flags, and no path has been chosen yet.
  const Settings& settings = w->settings;
  EXPECT_EQ(settings.mode, Mode::kThreeBand);
  EXPECT_EQ(settings.DIS_out, 1);
  EXPECT_EQ(settings.SIF_out, 1);
  EXPECT_EQ(settings.radiation_f, 0);
  EXPECT_EQ(settings.point_out, 0);
  EXPECT_FALSE(settings.tif_input_path || settings.NU_input_path || settings.gray_path);
  EXPECT_TRUE(settings.gray_area.initial_layout());
  // The first three values are the 750, 761 and 778 entries' texts. The last five match the
  // start-up texts of the 450, 720, 555, 660 and 840 rows, in that order.
  EXPECT_EQ(settings.gray_f, (std::array<double, 8>{0.3606, 0.3601, 0.3582, 0.3697, 0.3591, 0.3525,
                                                    0.3527, 0.3477}));
}

TEST(MainWindow, LayoutFontsResolveToInstalledFamilies) {
  WindowUnderTest w;
  // Chinese labels need a CJK font; "宋体" itself does not exist on Linux.
  EXPECT_EQ(QFontInfo(w->tif_input_label->font()).family(), "AR PL UMing CN");
  // QFontInfo reports the family actually matched on this machine, so these checks depend on the
  // fonts installed where the tests run.
  EXPECT_TRUE(QFontInfo(w->tif_input_label->font()).bold());
  // The wavelength labels resolve to a Latin family.
  EXPECT_EQ(QFontInfo(w->label_450->font()).family(), "Liberation Sans");
}

TEST(ToolTip, OpensBesideThePointerAndClosesOnLeave) {
  WindowUnderTest w;
  // Each question-mark label owns a ToolTip bound to it. Entering at global (300, 400) puts the
  // tip at (310, 410), ten pixels right of and below the pointer.
  const struct {
    QLabel* label;
    ToolTip* tip;
    QString text;
  } cases[] = {{w->SIF_warn, w->SIF_tooltip, "3FLD方法计算"},
               {w->radiation_warn, w->radiation_tooltip, "配准影像为反射率影像"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ASSERT_EQ(c.tip->widget(), c.label);
    // The local and window points are both (2, 2). Only the third point, the global one, shows up
    // in the expected tip position.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(300, 400));
    QCoreApplication::sendEvent(c.label, &enter);
    ASSERT_NE(c.tip->tooltip(), nullptr);
    EXPECT_EQ(c.tip->tooltip()->text(), c.text);
    EXPECT_EQ(c.tip->tooltip()->pos(), QPoint(310, 410));
    // The tip opens as its own top-level window, not as a child of the label.
    EXPECT_TRUE(c.tip->tooltip()->isWindow());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(c.label, &leave);
    // After Leave the ToolTip holds no tip, so tooltip() is null again.
    EXPECT_EQ(c.tip->tooltip(), nullptr);
    c.tip->hide();  // again: no harm
  }
}

TEST(MainWindow, ExitButtonAndCloseBoxEndTheWindow) {
  // The test runs once for each way of closing, each time with a freshly shown window.
  for (bool by_button : {true, false}) {
    WindowUnderTest w;
    w->show();
    if (by_button) {
      w->end_button->click();
    } else {
      w->close();
    }
    EXPECT_FALSE(w->isVisible());
  }
}

}  // namespace
}  // namespace radcal
