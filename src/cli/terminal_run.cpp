#include "cli/terminal_run.hpp"

#include <fmt/core.h>

#include "app/run_record.hpp"
#include "app/stages.hpp"
#include "cli/terminal_progress.hpp"
#include "common/stop_request.hpp"
#include "report/quality_report.hpp"

namespace radcal::cli {

namespace {

class TerminalUi final : public RunUi {
 public:
  void warn(const std::string& text) override { fmt::print(stderr, "radcal: {}\n", text); }
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
};

}  // namespace

int run_in_terminal(Settings& settings) {
  const StopOnSignals stop_on_signals;
  TerminalUi ui;
  RunOutcome outcome;
  RunRecord record;
  {
    TerminalProgress progress;
    outcome = start_cal(settings, available_run_stages(), ui, progress, &record);
  }
  if (const int signal_number = stop_signal(); signal_number != 0) {
    fmt::print(stderr, "radcal: {}\n", StopRequested(signal_number).what());
    return stopped_exit_status(signal_number);
  }
  if (outcome != RunOutcome::Refused && outcome != RunOutcome::Abandoned) {
    // Whatever the outcome, the last line says what registration could not do.
    fmt::print("{}\n", fallback_summary_line(summarise_fallbacks(record)));
    const fs::path output = *settings.tif_output_path;
    if (fs::exists(output / kRunRecordName)) {
      try {
        fmt::print("质量报告: {}\n", report::write_quality_report(output).string());
      } catch (const std::exception& e) {
        fmt::print(stderr, "radcal: {}\n", e.what());
        return 1;
      }
    }
  }
  return outcome == RunOutcome::Finished ? 0 : 1;
}

}  // namespace radcal::cli
