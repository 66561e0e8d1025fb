#pragma once
// A run of the shared driver from the terminal: status lines on standard output, a progress bar on
// standard error when it is a terminal, warnings as error messages.

#include "app/run_driver.hpp"
#include "app/settings.hpp"

namespace radcal::cli {

// Runs the driver with the stages of this build and finishes the run as the window does
// (report::finish_run); returns the process exit status: 0 when every stage ran and every file
// was kept, 128 + the signal's number when SIGINT or SIGTERM stopped the run (the product in
// progress discarded, ExifTool ended), 1 otherwise.
int run_in_terminal(Settings& settings);

}  // namespace radcal::cli
