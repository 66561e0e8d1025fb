#pragma once
// The settings of a run, held in one object owned by the window or the command line and passed to
// the run driver.

namespace radcal {

struct Settings {};

}  // namespace radcal
