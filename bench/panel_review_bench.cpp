// How soon the panel review windows are ready for their keys: a two-group all-band panel
// selection of a simulated flight, from the button to the last group's key wait (reading,
// demosaicing, registering and showing every tile), against one SIFT pass over the same images
// (the 8-bit copies the registration detects on, one image after another, each with OpenCV's
// threads), measured in the same iterations. ratio = ready time / SIFT pass.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "capture/listing.hpp"
#include "common/progress.hpp"
#include "panel/gray_area.hpp"
#include "panel/panel_registration.hpp"
#include "registration/feature_matching.hpp"
#include "sim/simulator.hpp"

namespace {

using namespace radcal;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A flight with two all-band panel groups, made once and removed when the program ends.
struct PanelSelection {
  fs::path folder;
  std::vector<fs::path> files;
  std::vector<cv::Mat> sift_images;  // what registration detects on, reference included

  PanelSelection() {
    folder =
        fs::temp_directory_path() / ("radcal-panel-review-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    sim::SimulateOptions options;
    options.out = folder;
    options.captures = 1;
    options.lines = 1;
    options.panel_groups = 2;
    options.mode = Mode::kAllBand;
    NullProgress quiet;
    sim::simulate_flight(options, quiet);
    files = getFileName_KV730(folder / "panel", ".tif");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Sensor tile = mode_sensors(Mode::kAllBand)[i % mode_sensors(Mode::kAllBand).size()];
      const cv::Mat raw = read_raw_panel_image(files[i]);
      cv::Mat copy = to_8bit_copy(tile == kReferenceSensor ? raw : registration_image(raw, tile));
      // The reference is detected on its turned copy.
      if (tile == kReferenceSensor) cv::rotate(copy, copy, cv::ROTATE_90_COUNTERCLOCKWISE);
      sift_images.push_back(copy);
    }
  }
  ~PanelSelection() { fs::remove_all(folder); }
};

const PanelSelection& selection() {
  static const PanelSelection made;
  return made;
}

// Review windows that show nothing and are closed as soon as they wait for a key: each group ends
// as it stands, whatever its tiles hold.
class ImmediateWindows final : public ReviewWindows {
 public:
  void open(const std::string&, int, int, int, int) override {}
  void show(const std::string&, const cv::Mat&) override {}
  void process_events(int) override {}
  void set_mouse_handler(const std::string&, MouseHandler) override {}
  int wait_key() override { return -1; }
  void set_status(const std::string&, const std::string&) override {}
  void close_all() override {}
};

class NoWarnings final : public PanelWarnings {
 public:
  void warn(const std::string& text) override { throw std::runtime_error(text); }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReviewWindowsReadyAgainstOneSiftPass(benchmark::State& state) {
  const PanelSelection& s = selection();
  if (s.files.size() != 10) {
    state.SkipWithError("the simulated selection is not two all-band groups");
    return;
  }
  double sift_total = 0, ready_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const cv::Mat& image : s.sift_images) benchmark::DoNotOptimize(detect_features(image));
    sift_total += seconds_since(start);

    ImmediateWindows windows;
    NoWarnings warnings;
    start = Clock::now();
    benchmark::DoNotOptimize(get_gray_area(s.files, Mode::kAllBand, 1080, windows, warnings));
    const double ready = seconds_since(start);
    ready_total += ready;
    state.SetIterationTime(ready);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["sift_pass_s"] = sift_total / n;
  state.counters["ready_s"] = ready_total / n;
  state.counters["ratio"] = ready_total / sift_total;
}
BENCHMARK(BM_ReviewWindowsReadyAgainstOneSiftPass)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
