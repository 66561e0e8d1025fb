/*
 * Checks how the option check boxes set which grey-panel controls and reflectance rows are
 * enabled, how the two band boxes behave as an exclusive pair, how the reflectance entries parse
 * into settings.gray_f as keys are typed, and which flags the SIF, fixed-point and reflectance
 * boxes set. RowView pairs each label and entry with the text the entry shows once enabled, and
 * expect_rows checks a whole group of rows against one expected state.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "window_fixture.hpp"

namespace radcal {
namespace {

using testing::WindowUnderTest;

// start_up_text is the default gray_f value that the entry shows once its row is enabled.
struct RowView {
  QLabel* label;
  QLineEdit* entry;
  const char* start_up_text;
};

std::vector<RowView> single_band_rows(MainWindow* w) {
  return {{w->label_750, w->entry_750, "0.3606"},
          {w->label_761, w->entry_761, "0.3601"},
          {w->label_778, w->entry_778, "0.3582"}};
}

// These five rows are enabled only in all-band mode. Their texts are the last five gray_f
// defaults, from 0.3697 for 450 to 0.3477 for 840.
std::vector<RowView> mosaic_rows(MainWindow* w) {
  return {{w->label_450, w->entry_450, "0.3697"},
          {w->label_555, w->entry_555, "0.3525"},
          {w->label_660, w->entry_660, "0.3527"},
          {w->label_720, w->entry_720, "0.3591"},
          {w->label_840, w->entry_840, "0.3477"}};
}

void expect_rows(const std::vector<RowView>& rows, bool enabled) {
  for (const RowView& row : rows) {
    SCOPED_TRACE(row.label->text().toStdString());
    EXPECT_EQ(row.label->isEnabled(), enabled);
    EXPECT_EQ(row.entry->isEnabled(), enabled);
    // A disabled row shows an empty entry, and an enabled one shows its stored value.
    EXPECT_EQ(row.entry->text(), enabled ? row.start_up_text : "");
  }
}

// The panel controls are on whenever reflectance or irradiance is on. The single-band rows follow
// the panel, and the mosaic rows also need all-band mode.
TEST(Options, PanelControlsAndRowsFollowTheOptionStateTable) {
  const struct {
    const char* name;
    bool radiation, irradiance, all_band;
    bool panel, single_band, mosaic;
  } cases[] = {
      {"irradiance, three-band", false, true, false, true, true, false},
      {"irradiance, all-band", false, true, true, true, true, true},
      {"reflectance, three-band", true, false, false, true, true, false},
      {"reflectance, all-band", true, false, true, true, true, true},
      {"both, all-band", true, true, true, true, true, true},
      {"neither, three-band", false, false, false, false, false, false},
      {"neither, all-band", false, false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowUnderTest w;
    // Each case starts from the defaults, irradiance on and three-band, so it clicks only to
    // change those. Turning irradiance off therefore takes one click on its ticked box.
    if (c.radiation) w->radiation_number_button->click();
    if (!c.irradiance) w->DIS_number_button->click();
    if (c.all_band) w->all_band_number_button->click();
    EXPECT_EQ(w->settings.radiation_f, c.radiation ? 1 : 0);
    EXPECT_EQ(w->settings.DIS_out, c.irradiance ? 1 : 0);
    EXPECT_EQ(w->gray_button->isEnabled(), c.panel);
    EXPECT_EQ(w->gray_area_button->isEnabled(), c.panel);
    EXPECT_EQ(w->label_f->isEnabled(), c.panel);
    expect_rows(single_band_rows(w.window.get()), c.single_band);
    expect_rows(mosaic_rows(w.window.get()), c.mosaic);
  }
}

// A click on either box, ticked or not, flips the mode, and the two ticks always end up opposite
// each other.
TEST(Options, EitherBandBoxSwitchesTheModeAndTheBoxesStayOpposite) {
  WindowUnderTest w;
  const struct {
    QCheckBox* clicked;
    Mode mode;
  } steps[] = {
      {w->band_number_button, Mode::kAllBand},        // clicking the ticked three-band box
      {w->all_band_number_button, Mode::kThreeBand},  // clicking the ticked all-band box
      {w->all_band_number_button, Mode::kAllBand},    // clicking the unticked all-band box
      {w->band_number_button, Mode::kThreeBand},      // clicking the unticked three-band box
  };
  for (const auto& step : steps) {
    step.clicked->click();
    EXPECT_EQ(w->settings.mode, step.mode);
    EXPECT_EQ(w->band_number_button->isChecked(), step.mode == Mode::kThreeBand);
    EXPECT_EQ(w->all_band_number_button->isChecked(), step.mode == Mode::kAllBand);
    // entry_450 stands for the mosaic rows, which are enabled only in all-band mode.
    EXPECT_EQ(w->entry_450->isEnabled(), step.mode == Mode::kAllBand);
  }
}

TEST(Options, TypedReflectanceComesBackWhenTheRowIsEnabledAgain) {
  WindowUnderTest w;
  // gray_f[1] holds the 761 nm value.
  w->entry_761->clear();
  QTest::keyClicks(w->entry_761, "0.35");
  EXPECT_EQ(w->settings.gray_f[1], 0.35);

  w->DIS_number_button->click();  // irradiance off, reflectance off: no panel
  EXPECT_FALSE(w->entry_761->isEnabled());
  // Disabling blanks the entry but keeps 0.35 in the settings, and re-enabling writes 0.35 back
  // into the entry.
  EXPECT_EQ(w->entry_761->text(), "");
  EXPECT_EQ(w->settings.gray_f[1], 0.35);

  w->DIS_number_button->click();
  EXPECT_TRUE(w->entry_761->isEnabled());
  EXPECT_EQ(w->entry_761->text(), "0.35");
}

TEST(Options, ReflectanceEntriesParseOnEveryKeyReleaseAndKeepTheLastNumber) {
  WindowUnderTest w;
  // Spaces around the number, negative values and values above 1 are all stored as they were
  // typed.
  const struct {
    const char* typed;
    double stored;
  } cases[] = {
      {"0.5", 0.5},    {" 0.25 ", 0.25}, {"1.2", 1.2}, {"-0.1", -0.1},
      {"0", 0.0},      {"0.3x", 0.3},  // the stray character keeps the value of "0.3"
      {"abc", 0.3601},                 // never a number: the start-up value stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh window for each row makes the value before typing always the start-up 0.3601.
    WindowUnderTest fresh;
    fresh->entry_761->clear();
    QTest::keyClicks(fresh->entry_761, c.typed);
    EXPECT_EQ(fresh->settings.gray_f[1], c.stored);
  }
  // Emptying the entry keeps the stored value.
  w->entry_750->selectAll();
  // Backspace over the selected text is the key release that leaves the entry empty.
  QTest::keyClick(w->entry_750, Qt::Key_Backspace);
  EXPECT_EQ(w->entry_750->text(), "");
  EXPECT_EQ(w->settings.gray_f[0], 0.3606);
}

TEST(Options, SifBoxIsTiedToIrradiance) {
  WindowUnderTest w;
  // Turning irradiance off disables and unticks SIF and clears its flag. Turning irradiance back
  // on re-enables SIF without ticking it.
  w->DIS_number_button->click();  // off
  EXPECT_FALSE(w->SIF_number_button->isEnabled());
  EXPECT_FALSE(w->SIF_number_button->isChecked());
  EXPECT_EQ(w->settings.SIF_out, 0);

  w->DIS_number_button->click();  // on again: enabled, still unticked
  EXPECT_TRUE(w->SIF_number_button->isEnabled());
  EXPECT_FALSE(w->SIF_number_button->isChecked());
  EXPECT_EQ(w->settings.SIF_out, 0);

  w->SIF_number_button->click();
  EXPECT_EQ(w->settings.SIF_out, 1);
  w->SIF_number_button->click();
  EXPECT_EQ(w->settings.SIF_out, 0);
}

// Each box toggles its own flag between 1 and 0, whatever the state of the other box.
TEST(Options, FixedPointAndReflectanceBoxesSetTheirFlags) {
  WindowUnderTest w;
  w->point_number_button->click();
  EXPECT_EQ(w->settings.point_out, 1);
  w->radiation_number_button->click();
  EXPECT_EQ(w->settings.radiation_f, 1);
  w->point_number_button->click();
  w->radiation_number_button->click();
  EXPECT_EQ(w->settings.point_out, 0);
  EXPECT_EQ(w->settings.radiation_f, 0);
}

}  // namespace
}  // namespace radcal
