#pragma once

namespace radcal {

// Opens the main window and runs its event loop until the operator leaves; returns the exit code.
int run_main_window(int argc, char** argv);

}  // namespace radcal
