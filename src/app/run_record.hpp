#pragma once
// The record of one run, run.json in the output folder: what was asked, what was read, how every
// band was registered (and what it fell back to), the panel radiance, the irradiance, the wall
// time of each stage and every product written. The quality report and later tools read it; new
// fields may be added, so readers ignore what they do not know.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.hpp"

namespace radcal {

// Raised whenever a field changes meaning; adding a field keeps the version.
inline constexpr int kRunRecordVersion = 1;

struct StageTime {
  std::string stage;  // cal_gray_L, cal_DIS, cal_Image, cal_SIF
  double seconds = 0;
};

struct RunRecord {
  std::string started, finished;  // local time, "YYYY-MM-DD HH:MM:SS"
  RunOutcome outcome = RunOutcome::Failed;
  Settings settings;  // as the run found them
  std::vector<std::string> status_lines;

  // Where the panel homographies came from: "registered in this run", "review windows" (picked
  // with them), or "given" (a region file's homographies).
  std::string panel_homographies_from;
  std::optional<PanelHomographies> panel_homographies;
  std::optional<PanelRegistrationReports> panel_registration;
  std::optional<PanelRadiance> panel_radiance;
  std::optional<IrradianceStageResult> irradiance;
  std::vector<CaptureGroupRegistration> captures;
  std::vector<StageTime> stages;
  std::vector<fs::path> products;
  std::vector<UntaggedStack> untagged;  // stacks kept without their tags
};

struct FallbackSummary {
  int panel_tiles = 0;  // tiles registered (with a known outcome)
  int panel_fallbacks = 0;
  int capture_bands = 0;
  int capture_fallbacks = 0;
  std::vector<std::string> lines;  // one per fallback, as in error.log
};

FallbackSummary summarise_fallbacks(const RunRecord& record);

// One line: "registration: 8 of 8 panel tiles and 48 of 48 capture bands estimated" or
// "registration fallbacks: 2 of 8 panel tiles, 0 of 48 capture bands (see error.log)".
std::string fallback_summary_line(const FallbackSummary& summary);

nlohmann::json run_record_json(const RunRecord& record);

// Writes run.json into the output folder whole: a temporary name first, then renamed. Throws
// Error naming the file when it cannot.
void write_run_record(const fs::path& output_folder, const RunRecord& record);

// The program's version, as `radcal --version` shows it.
const char* program_version();

}  // namespace radcal
