/*
 * Drives MainWindow::start_cal with stub stages and scripted dialogs, and checks each RunOutcome:
 * refusals before any work, a finished run, a failing stage and an exit pressed mid-run. Each test
 * snapshots the enabled state of the window's interactive widgets before start_cal and compares it
 * after, so a run must give every control back as it found it. Stages reach the window through
 * on_window_thread, which blocks the stage until the window's thread has run the call, so a
 * snapshot taken there sees the controls mid-run.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "common/cancellation.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "window_fixture.hpp"

namespace radcal {
namespace {

using testing::WindowUnderTest;

// Keyed by widget pointer, so two snapshots compare control by control and the map's size counts
// the listed controls.
std::map<QWidget*, bool> enabled_states(const MainWindow& w) {
  std::map<QWidget*, bool> states;
  for (QWidget* widget : w.interactive_widgets) states[widget] = widget->isEnabled();
  return states;
}

// A window whose run writes radiance stacks only, with the given stack stage.
void ready_for_stacks_only(MainWindow& w, std::function<void(Progress&)> stack_stage) {
  w.settings.tif_input_path = "/flight";
  w.settings.tif_output_path = "/out";
  w.settings.NU_input_path = "/flat.bin";
  // Clicking flips the irradiance box, so this run needs no panel and passes the check that
  // refuses the next-but-one test.
  w.DIS_number_button->click();  // irradiance (and with it SIF) off: no panel needed
  // The stub runs the test's body, then returns an empty result so start_cal goes on to its
  // closing status line.
  w.run_stages.cal_Image = [stage = std::move(stack_stage)](const StackStageInputs&,
                                                            Progress& progress) {
    stage(progress);
    return StackStageResult{};
  };
}

TEST(WindowRun, PathRefusalWarnsAndKeepsTheStatusArea) {
  WindowUnderTest w;
  w->result_text->setPlainText("-> 数据处理已完成...\n");
  const auto before = enabled_states(*w.window);
  // No input, output or flat-field path is set, so start_cal refuses before it touches the status
  // area.
  EXPECT_EQ(w->start_cal(), RunOutcome::Refused);
  EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"相关图像路径错误或选项错误！"});
  EXPECT_EQ(w->result_text->toPlainText(), "-> 数据处理已完成...\n");
  EXPECT_EQ(enabled_states(*w.window), before);
}

TEST(WindowRun, PanelRefusalEmptiesTheStatusAreaAndRestoresTheControls) {
  WindowUnderTest w;
  w->settings.tif_input_path = "/flight";
  w->settings.tif_output_path = "/out";
  w->settings.NU_input_path = "/flat.bin";
  w->result_text->setPlainText("old lines\n");
  const auto before = enabled_states(*w.window);
  // The paths pass, but irradiance is still on and no panel was picked, so this refusal comes
  // after the status area was emptied.
  EXPECT_EQ(w->start_cal(), RunOutcome::Refused);
  EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"未采集定标板！"});
  EXPECT_EQ(w->result_text->toPlainText(), "");
  EXPECT_EQ(enabled_states(*w.window), before);
}

TEST(WindowRun, ARunLocksExactlyTheListedControlsAndRestoresTheirStates) {
  WindowUnderTest w;
  std::map<QWidget*, bool> during;
  bool exit_live = false;
  ready_for_stacks_only(*w.window, [&](Progress& progress) {
    testing::on_window_thread(w.window.get(), [&] {
      during = enabled_states(*w.window);
      // These four stay live during a run, so the operator can still end it and read its status.
      exit_live = w->end_button->isEnabled() && w->result_text->isEnabled() &&
                  w->SIF_warn->isEnabled() && w->radiation_warn->isEnabled();
    });
    // 42.7 is shown truncated, as 42 in the bar and "42%" in the label.
    report_progress(progress, 42.7);
  });
  // Before the run the SIF box and the panel controls are disabled by the options.
  const auto before = enabled_states(*w.window);
  ASSERT_FALSE(before.at(w->SIF_number_button));
  ASSERT_FALSE(before.at(w->gray_button));

  EXPECT_EQ(w->start_cal(), RunOutcome::Finished);
  for (const auto& [widget, enabled] : during) EXPECT_FALSE(enabled);
  // The size of interactive_widgets; adding or removing a listed control changes it.
  EXPECT_EQ(during.size(), 29u);
  EXPECT_TRUE(exit_live);
  EXPECT_EQ(enabled_states(*w.window), before);
  EXPECT_EQ(w->result_text->toPlainText(), "-> 相机图像配准中...\n-> 数据处理已完成...\n");
  EXPECT_EQ(w->progressbarOne->value(), 42);
  EXPECT_EQ(w->progressbar_label->text(), "42%");
}

TEST(WindowRun, StatusLinesScrollTheStatusAreaToItsEnd) {
  WindowUnderTest w;
  ready_for_stacks_only(*w.window, [](Progress& progress) {
    for (int i = 0; i < 60; ++i) progress.append_status("-> line " + std::to_string(i) + "\n");
  });
  w->show();
  w->start_cal();
  const QScrollBar* bar = w->result_text->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(w->result_text->toPlainText().endsWith("-> 数据处理已完成...\n"));
}

TEST(WindowRun, AStageFaultBecomesAStatusLineAndGivesTheControlsBack) {
  WindowUnderTest w;
  ready_for_stacks_only(*w.window, [](Progress&) {
    throw Error("/flight/KV730_0002_761nm.tif", "file cannot be read");
  });
  const auto before = enabled_states(*w.window);
  EXPECT_EQ(w->start_cal(), RunOutcome::Failed);
  EXPECT_EQ(w->result_text->toPlainText(),
            "-> 相机图像配准中...\n-> /flight/KV730_0002_761nm.tif: file cannot be read\n");
  EXPECT_EQ(enabled_states(*w.window), before);
}

TEST(WindowRun, ExitDuringARunEndsItAtTheNextProgressUpdate) {
  WindowUnderTest w;
  int updates_after_exit = 0;
  ready_for_stacks_only(*w.window, [&](Progress& progress) {
    // The click marks the run cancelled, so the next report_progress throws instead of returning
    // and the counter stays at 0.
    testing::on_window_thread(w.window.get(), [&] { w->end_button->click(); });
    report_progress(progress, 10);
    ++updates_after_exit;
  });
  w->show();
  EXPECT_EQ(w->start_cal(), RunOutcome::Abandoned);
  EXPECT_EQ(updates_after_exit, 0);
  // An abandoned run also hides the window.
  EXPECT_FALSE(w->isVisible());
}

TEST(WindowRun, TheWindowHandlesItsEventsWhileAStageWorks) {
  WindowUnderTest w;
  std::atomic<bool> answered{false};
  ready_for_stacks_only(*w.window, [&](Progress&) {
    // No progress call: only a window that handles its events on its own lets the timer fire.
    QTimer::singleShot(0, w.window.get(), [&] { answered = true; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(w->start_cal(), RunOutcome::Finished);
  EXPECT_TRUE(answered);
}

TEST(WindowRun, ExitEndsARunAtItsNextCancellationPoint) {
  WindowUnderTest w;
  bool went_on = false;
  ready_for_stacks_only(*w.window, [&](Progress&) {
    testing::on_window_thread(w.window.get(), [&] { w->end_button->click(); });
    // The exit is seen here even though no progress call comes first.
    throw_if_cancelled();  // as a SIFT pass does before it starts
    went_on = true;
  });
  w->show();
  EXPECT_EQ(w->start_cal(), RunOutcome::Abandoned);
  EXPECT_FALSE(went_on);
  EXPECT_FALSE(w->isVisible());
}

TEST(WindowRun, ACatalogueErrorOfAStageBecomesItsChineseStatusLine) {
  WindowUnderTest w;
  ready_for_stacks_only(*w.window, [](Progress&) {
    // The message id is turned into its catalogue text, so the status line is the Chinese wording
    // followed by the path.
    throw Error(Message(MessageId::panel_image_unreadable, "/panel/KV730_0001_750nm.tif"));
  });
  EXPECT_EQ(w->start_cal(), RunOutcome::Failed);
  EXPECT_EQ(w->result_text->toPlainText(),
            "-> 相机图像配准中...\n-> 标定板影像无法读取：/panel/KV730_0001_750nm.tif\n");
}

}  // namespace
}  // namespace radcal
