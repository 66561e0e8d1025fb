// A run from the window gives the same stacks as the same settings run headless, as
// `radcal run` does, and keeps its panel picks, run record and quality report beside the
// products, with the same closing lines.

#include <gtest/gtest.h>

#include <QTextEdit>
#include <algorithm>

#include "app/run_driver.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "capture/listing.hpp"
#include "formats/geotiff_stack.hpp"
#include "panel/region_file.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/simulated_flight.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace radcal {
namespace {

class QuietUi final : public RunUi {
 public:
  void warn(const std::string&) override {}
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
};

TEST(WindowFlight, WindowRunWritesTheStacksOfAHeadlessRun) {
  testing::TempDir dir;
  const sim::SimulateOptions options = testing::small_flight(dir / "flight", 2);
  testing::simulate(options);

  Settings settings;
  use_simulated_flight(settings, options.out);
  settings.radiation_f = 1;
  settings.DIS_out = 0;
  settings.SIF_out = 0;

  testing::WindowUnderTest window;
  window->settings = settings;
  window->run_stages = available_run_stages();
  window->settings.tif_output_path = dir / "window";
  fs::create_directories(dir / "window");
  ASSERT_EQ(window->start_cal(), RunOutcome::Finished);
  // The window's run leaves its record and report too; the last status line names the report.
  EXPECT_TRUE(fs::exists(dir / "window" / "run.json"));
  const fs::path report = dir / "window" / "质量报告.html";
  EXPECT_TRUE(fs::exists(report));
  EXPECT_TRUE(window->result_text->toPlainText().endsWith(
      QString::fromStdString("-> 质量报告: " + report.string() + "\n")))
      << window->result_text->toPlainText().toStdString();
  // Before it, as on the terminal, the line that says what registration could not do.
  const QStringList lines = window->result_text->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("-> registration"))
      << lines.join('\n').toStdString();

  settings.tif_output_path = dir / "headless";
  fs::create_directories(dir / "headless");
  QuietUi ui;
  testing::RecordingProgress progress;
  ASSERT_EQ(start_cal(settings, available_run_stages(), ui, progress), RunOutcome::Finished);

  for (const char* name : {"KV730_0001_Multi.tif", "KV730_0002_Multi.tif"}) {
    SCOPED_TRACE(name);
    const auto from_window = read_stack_counts(dir / "window" / kRadianceFolder / name);
    const auto headless = read_stack_counts(dir / "headless" / kRadianceFolder / name);
    ASSERT_EQ(from_window.size(), 3u);
    ASSERT_EQ(headless.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p)
      EXPECT_EQ(cv::norm(from_window[p], headless[p], cv::NORM_INF), 0.0);
    EXPECT_TRUE(fs::exists(dir / "window" / kReflectanceFolder / name));
  }
  const PanelRegionFile kept =
      read_panel_regions(dir / "window" / "panel-regions.json", settings.gray_path->size());
  EXPECT_EQ(kept.mode, Mode::kThreeBand);
  EXPECT_EQ(kept.regions, *settings.gray_area.groups);
}

}  // namespace
}  // namespace radcal
