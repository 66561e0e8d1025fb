// What both faces do after a run: the picks the run used are kept beside its products, the
// registration summary and the report are named in lines, and a file that cannot be written is
// told without stopping the rest.

#include "report/finish_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_record.hpp"
#include "panel/region_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

struct RecordedLines final : report::FinishedRunLines {
  void line(const std::string& text) override { lines.push_back(text); }
  void fault(const std::string& text) override { faults.push_back(text); }
  std::vector<std::string> lines, faults;
};

// A three-band run with the panel (irradiance on by default): one panel group whose regions lie
// inside their tiles, the 750 nm tile with a homography of its own.
RunRecord panel_run(const fs::path& output) {
  RunRecord record;
  record.outcome = RunOutcome::Finished;
  Settings& s = record.settings;
  s.tif_output_path = output;
  s.mode = Mode::kThreeBand;
  s.gray_path = std::vector<fs::path>{"/p/KV730_0001_750nm.tif", "/p/KV730_0001_761nm.tif",
                                      "/p/KV730_0001_778nm.tif"};
  s.gray_area.groups = PanelRegions{{{60, 70, 10, 20}, {860, 70, 810, 20}, {1660, 70, 1610, 20}}};
  s.homography_gray =
      PanelHomographies{{Homography{1, 0.01, 3, -0.02, 1, 5, 0, 0, 1}, std::nullopt, std::nullopt}};
  // The 750 nm region dragged in the review window, the others found there and accepted.
  s.panel_region_sources =
      PanelRegionSources{{RegionSource::drawn, RegionSource::found, RegionSource::found}};
  return record;
}

// No panel tile was registered in the record and it holds no capture group.
constexpr const char* kNothingRegistered =
    "registration: 0 of 0 panel tiles and 0 of 0 capture bands estimated, no fallbacks";

TEST(FinishRun, KeepsThePicksAndNamesTheSummaryThenTheReport) {
  testing::TempDir dir;
  const RunRecord record = panel_run(dir.path());
  write_run_record(dir.path(), record);
  RecordedLines told;
  EXPECT_TRUE(report::finish_run(RunOutcome::Finished, record, told));

  const PanelRegionFile kept = read_panel_regions(dir / "panel-regions.json", 3);
  EXPECT_EQ(kept.mode, Mode::kThreeBand);
  EXPECT_EQ(kept.regions, *record.settings.gray_area.groups);
  EXPECT_EQ(kept.homographies, record.settings.homography_gray);
  EXPECT_EQ(kept.sources, record.settings.panel_region_sources);
  EXPECT_EQ(told.lines, (std::vector<std::string>{
                            kNothingRegistered, "质量报告: " + (dir / "质量报告.html").string()}));
  EXPECT_TRUE(told.faults.empty());
  EXPECT_TRUE(fs::exists(dir / "质量报告.html"));
}

TEST(FinishRun, LeavesWhatTheRunDidNotReach) {
  const struct {
    const char* name;
    RunOutcome outcome;
    void (*change)(RunRecord&, const fs::path& dir);
    std::vector<std::string> lines;
    bool regions_kept;
  } cases[] = {
      {"refused", RunOutcome::Refused, [](RunRecord&, const fs::path&) {}, {}, false},
      {"abandoned", RunOutcome::Abandoned, [](RunRecord&, const fs::path&) {}, {}, false},
      {"no output folder",
       RunOutcome::Failed,
       [](RunRecord& r, const fs::path& dir) { r.settings.tif_output_path = dir / "gone"; },
       {},
       false},
      // The panel was not needed, so a run never used its picks.
      {"no panel",
       RunOutcome::Finished,
       [](RunRecord& r, const fs::path&) {
         r.settings.DIS_out = r.settings.SIF_out = r.settings.radiation_f = 0;
       },
       {kNothingRegistered},
       false},
      // A stopped or failed run still keeps its picks and says its summary; without its run.json
      // there is no report to write.
      {"stopped",
       RunOutcome::Stopped,
       [](RunRecord&, const fs::path&) {},
       {kNothingRegistered},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    RunRecord record = panel_run(dir.path());
    c.change(record, dir.path());
    RecordedLines told;
    EXPECT_TRUE(report::finish_run(c.outcome, record, told));
    EXPECT_EQ(told.lines, c.lines);
    EXPECT_TRUE(told.faults.empty());
    EXPECT_EQ(fs::exists(dir / "panel-regions.json"), c.regions_kept);
    EXPECT_FALSE(fs::exists(dir / "质量报告.html"));
  }
}

TEST(FinishRun, ARegionFileThatCannotBeWrittenIsToldAndTheReportStillWritten) {
  testing::TempDir dir;
  fs::create_directories(dir / "panel-regions.json" / "in the way");
  const RunRecord record = panel_run(dir.path());
  write_run_record(dir.path(), record);
  RecordedLines told;
  EXPECT_FALSE(report::finish_run(RunOutcome::Finished, record, told));
  ASSERT_EQ(told.faults.size(), 1u);
  EXPECT_NE(told.faults[0].find((dir / "panel-regions.json").string()), std::string::npos)
      << told.faults[0];
  EXPECT_EQ(told.lines, (std::vector<std::string>{
                            kNothingRegistered, "质量报告: " + (dir / "质量报告.html").string()}));
  EXPECT_TRUE(fs::is_directory(dir / "panel-regions.json" / "in the way"));
}

}  // namespace
}  // namespace radcal
