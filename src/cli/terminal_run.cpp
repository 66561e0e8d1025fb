/*
 * Runs start_cal with a terminal UI, a progress bar and a run record. Unless a signal stopped the
 * run, it then lets report::finish_run report the outcome and turns both results into the exit
 * status.
 */
#include "cli/terminal_run.hpp"

#include <fmt/core.h>

#include "app/run_record.hpp"
#include "app/stages.hpp"
#include "cli/terminal_progress.hpp"
#include "common/stop_request.hpp"
#include "report/finish_run.hpp"

namespace radcal::cli {

namespace {

class TerminalUi final : public RunUi {
 public:
  void warn(const std::string& text) override { fmt::print(stderr, "radcal: {}\n", text); }
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
};

// What finishing a run says: on standard output as the status lines, faults as error messages.
class TerminalLines final : public report::FinishedRunLines {
 public:
  void line(const std::string& text) override { fmt::print("{}\n", text); }
  void fault(const std::string& text) override { fmt::print(stderr, "radcal: {}\n", text); }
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
  // A stopped run is not finished: its report step is skipped.
  if (const int signal_number = stop_signal(); signal_number != 0) {
    fmt::print(stderr, "radcal: {}\n", StopRequested(signal_number).what());
    return stopped_exit_status(signal_number);
  }
  TerminalLines lines;
  // A failed finish gives 1 even when every stage ran.
  if (!report::finish_run(outcome, record, lines)) return 1;
  return outcome == RunOutcome::Finished ? 0 : 1;
}

}  // namespace radcal::cli
