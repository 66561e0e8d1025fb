// radcal: the command line, and the main window when started without arguments.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <string_view>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "common/stop_request.hpp"
#include "window/entry_points.hpp"

int main(int argc, char** argv) {
  if (argc == 1) return radcal::run_main_window(argc, argv);
  // The window as it starts, as a picture (for the README and for review); needs no display.
  if (argc == 3 && std::string_view(argv[1]) == "--screenshot") {
    return radcal::save_main_window_screenshot(argv[2]);
  }

  CLI::App app{
      "radcal: calibrated radiance, reflectance, irradiance and SIF products from KV730 "
      "rig captures.\nStarted without arguments it opens the main window."};
  app.set_version_flag("--version", std::string("radcal ") + RADCAL_VERSION);
  app.require_subcommand(1);
  app.footer("radcal --screenshot FILE renders the main window as it starts to a PNG file.");
  radcal::cli::setup_commands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const radcal::cli::ExitStatus& status) {
    return status.code;
  } catch (const radcal::StopRequested& stop) {
    fmt::print(stderr, "radcal: {}\n", stop.what());
    return radcal::stopped_exit_status(stop.signal_number());
  } catch (const std::exception& e) {
    fmt::print(stderr, "radcal: {}\n", e.what());
    return 1;
  }
  return 0;
}
