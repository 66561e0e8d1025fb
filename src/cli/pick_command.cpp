// `radcal pick`: the panel review windows without the main window, or automatic panel finding
// without any window; the picks go to a panel-region file that a run from the command line reads.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_group.hpp"
#include "cli/command.hpp"
#include "cli/panel_finding.hpp"
#include "common/error.hpp"
#include "panel/gray_area.hpp"
#include "panel/panel_registration.hpp"
#include "panel/region_file.hpp"
#include "window/review_windows.hpp"

namespace radcal::cli {

namespace {

struct PickOptions {
  std::vector<fs::path> panel;
  std::string mode = "three";  // as for radcal run
  fs::path out;
  bool automatic = false;
  double margin = kDefaultPanelMargin;
};

class StderrWarnings final : public PanelWarnings {
 public:
  void warn(const std::string& text) override {
    fmt::print(stderr, "Warning: {}\n", text);
    warned = true;
  }
  bool warned = false;
};

bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// In name order, as the window's panel picker and radcal run take them, so that the groups of the
// file are the groups a run forms.
std::vector<fs::path> in_name_order(std::vector<fs::path> panel) {
  std::sort(panel.begin(), panel.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return panel;
}

// No window: the panel is found on every tile, or the command stops naming the group and band.
void pick_automatically(const PickOptions& options) {
  const Mode mode = *mode_named(options.mode);
  const std::vector<fs::path> panel = in_name_order(options.panel);
  if (panel.size() % static_cast<std::size_t>(sensor_count(mode)) != 0) {
    fmt::print(stderr, "Warning: {}\n", kWrongPanelSelection);
    throw ExitStatus{1};
  }
  const AutoPanelPicks picks = find_panel_and_report(panel, mode, options.margin);
  write_panel_regions(options.out, {mode, picks.gray_area, picks.homography_gray,
                                    picks.registration, picks.region_sources});
  // A tile aligned by the fallback still has its own region; say that it fell back.
  for (const std::string& line :
       panel_fallback_lines(panel_groups_to_review(panel, mode), picks.registration))
    fmt::print("{}\n", line);
  fmt::print("Panel regions of {} panel groups written to {}\n", picks.gray_area.size(),
             options.out.string());
}

void pick(const PickOptions& options) {
  if (options.automatic) return pick_automatically(options);
  // Without this check Qt would abort the program on the first window.
  if (!has_display())
    throw Error("radcal pick: no display for the review windows (DISPLAY is not set)");
  static int argc = 1;
  static char name[] = "radcal";
  static char* argv[] = {name, nullptr};
  // HighGUI uses the application that exists; making it here gives the screen height first.
  QApplication application(argc, argv);
  const int screen_height = QGuiApplication::primaryScreen()->geometry().height();

  const Mode mode = *mode_named(options.mode);
  const std::vector<fs::path> panel = in_name_order(options.panel);
  HighGuiReviewWindows windows;
  StderrWarnings warnings;
  const std::optional<PanelPicks> picks =
      get_gray_area(panel, mode, screen_height, windows, warnings, options.margin);
  // A refused or broken picking leaves no file: a run would read its missing groups as picks.
  if (!picks || warnings.warned) throw ExitStatus{1};

  write_panel_regions(options.out, {mode, picks->gray_area, picks->homography_gray,
                                    picks->registration, picks->region_sources});
  // A tile aligned by the fallback is framed in red in its window; say so here too.
  for (const std::string& line :
       panel_fallback_lines(panel_groups_to_review(panel, mode), picks->registration))
    fmt::print("{}\n", line);
  std::size_t unpicked = 0;
  for (const auto& group : picks->gray_area) {
    for (const PanelRect& rect : group) unpicked += rect == PanelRect{0, 0, 0, 0} ? 1 : 0;
  }
  fmt::print("Panel regions of {} panel groups written to {}\n", picks->gray_area.size(),
             options.out.string());
  if (unpicked > 0) {
    fmt::print(stderr, "Note: {} band tiles have no rectangle; a run reads no panel there\n",
               unpicked);
  }
}

const CommandRegistration kPick(30, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "pick",
      "Open the panel review windows on panel images (or, with --auto, find the panel without "
      "them) and write the panel regions and the panel homographies to a panel-region file");
  auto options = std::make_shared<PickOptions>();
  command
      ->add_option("--panel", options->panel,
                   "Panel images; taken in file-name order, so that each panel capture group's "
                   "files follow each other in band order (750nm, 761nm, 778nm[, NIR01, NIR02])")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("--mode", options->mode, "three: 750/761/778 nm only; all: all five files")
      ->check(CLI::IsMember({"three", "all"}));
  command->add_option("--out", options->out, "Panel-region file to write")->required();
  command->add_flag("--auto", options->automatic,
                    "Find the panel on every band tile without opening a window; stops, naming "
                    "the panel group and band, where no panel or two equally good ones are seen");
  add_panel_margin_option(*command, options->margin);
  command->callback([options] { pick(*options); });
});

}  // namespace

}  // namespace radcal::cli
