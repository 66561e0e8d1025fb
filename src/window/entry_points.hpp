#pragma once
// The program's ways into the window, for its main function.

#include <filesystem>

namespace radcal {

// Opens the main window and runs its event loop until the operator leaves; returns the exit code.
int run_main_window(int argc, char** argv);

// Renders the window as it starts to a PNG file; returns the exit code.
int save_main_window_screenshot(const std::filesystem::path& file);

}  // namespace radcal
