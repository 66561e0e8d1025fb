#pragma once
// What both faces do once the run driver has returned: the window and the command line finish a
// run alike. It lives beside the report rather than with the driver: the report draws its charts
// with Qt, which the driver's library must not take in, and both faces already link the report,
// so neither face has to include the other and no include runs back up into src/app.

#include <string>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"

namespace radcal::report {

// Where a face shows what finishing a run says: the window as status lines ("-> " + text), the
// terminal on its standard output and standard error.
class FinishedRunLines {
 public:
  virtual ~FinishedRunLines() = default;
  // What the run left, one line without its line break.
  virtual void line(const std::string& text) = 0;
  // A file that could not be written, naming it.
  virtual void fault(const std::string& text) = 0;
};

// After start_cal returned `outcome` and filled `record`: a run that got past its checks, into
// an output folder that exists, keeps the panel picks it used (regions, and the homographies and
// registration when it was given them) there as kPanelRegionFileName, so that
// `radcal run --panel-regions` can repeat it; then says in one line what registration could not
// do, and writes the quality report when the run left its run.json, naming it in a line. A
// refused or abandoned run leaves nothing. Returns false when a file could not be written (the
// fault told, the rest still done).
bool finish_run(RunOutcome outcome, const RunRecord& record, FinishedRunLines& lines);

}  // namespace radcal::report
