#pragma once
// The processing stages of this build, ready for the run driver.

#include "app/run_driver.hpp"

namespace radcal {

// Every stage that exists is wired in; a stage still missing is left empty, and a run that
// needs it ends with a status line naming it.
RunStages available_run_stages();

}  // namespace radcal
