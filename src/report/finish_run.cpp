#include "report/finish_run.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "panel/region_file.hpp"
#include "report/quality_report.hpp"

namespace radcal::report {

namespace fs = std::filesystem;

bool finish_run(RunOutcome outcome, const RunRecord& record, FinishedRunLines& lines) {
  if (outcome == RunOutcome::Refused || outcome == RunOutcome::Abandoned) return true;
  const Settings& settings = record.settings;
  std::error_code ec;
  // As for the run record: a run with no folder to write into left nothing to finish.
  if (!settings.tif_output_path || !fs::is_directory(*settings.tif_output_path, ec)) return true;
  const fs::path& output = *settings.tif_output_path;
  bool kept = true;
  const auto told = [&](const std::exception& e) {
    lines.fault(e.what());
    kept = false;
  };

  if (settings.panel_needed() && settings.gray_area.groups) {
    try {
      write_panel_regions(output / kPanelRegionFileName,
                          {settings.mode, *settings.gray_area.groups, settings.homography_gray,
                           settings.panel_registration, settings.panel_region_sources});
    } catch (const std::exception& e) {
      told(e);
    }
  }
  // Whatever the outcome, this says what registration could not do.
  lines.line(fallback_summary_line(summarise_fallbacks(record)));
  if (fs::exists(output / kRunRecordName, ec)) {
    try {
      lines.line("质量报告: " + write_quality_report(output).string());
    } catch (const std::exception& e) {
      told(e);
    }
  }
  return kept;
}

}  // namespace radcal::report
