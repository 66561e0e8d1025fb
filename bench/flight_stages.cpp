// The measuring half of bench/flight_bench.py (run by hand, not in CI).
//
//   flight_stages floor INPUT FLAT_FIELD [GREY_PANEL]
//     The SIFT floor of an all-band flight: for every capture group, SIFT detection on the five
//     8-bit images the registration detects on (the turned 761 nm reference, the 750 and 778 nm
//     radiances, the G planes of NIR01 and NIR02) and the four knn matchings, one image after
//     another, each with OpenCV's threads, SIFT's buffers kept from pass to pass and the matching
//     in blocks side by side, as the stack stage does them. Making the 8-bit images is not timed.
//
//   flight_stages run RADCAL_RUN_OPTIONS...
//     One run as `radcal run` makes it, with every stage measured on its own.
//
// Both print one JSON object: per measured part its wall seconds, CPU seconds (user + system,
// ExifTool's included), minor page faults and peak resident megabytes.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "app/stages.hpp"
#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "common/error.hpp"
#include "panel/region_file.hpp"
#include "radiometry/band_models.hpp"
#include "registration/alignment.hpp"
#include "registration/feature_matching.hpp"
#include "registration/kept_buffers.hpp"

namespace {

using namespace radcal;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Where a measured part stands: clocks, page faults and the resident peak since the last reset.
struct Sample {
  Clock::time_point wall;
  double user = 0, system = 0;  // CPU seconds of this process and its waited-for children
  long minor_faults = 0;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

Sample sample() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {Clock::now(), seconds(self.ru_utime) + seconds(children.ru_utime),
          seconds(self.ru_stime) + seconds(children.ru_stime), self.ru_minflt + children.ru_minflt};
}

// Linux keeps the resident peak (VmHWM) per process; writing 5 to clear_refs starts it afresh, so
// that each stage gets its own peak.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Measure {
  double wall = 0, user = 0, system = 0, peak = 0;
  long faults = 0;
  void add(const Sample& from, const Sample& to) {
    wall += std::chrono::duration<double>(to.wall - from.wall).count();
    user += to.user - from.user;
    system += to.system - from.system;
    faults += to.minor_faults - from.minor_faults;
  }
  json to_json() const {
    return {{"wall_s", wall},
            {"user_s", user},
            {"system_s", system},
            {"minor_faults", faults},
            {"peak_mb", peak}};
  }
};

// The five 8-bit images of every group, written as PNG files into `folder` (untimed), so that the
// timed pass starts from a process that holds nothing else.
std::size_t write_8bit_images(const fs::path& input, const fs::path& flat_field_file,
                              const std::optional<fs::path>& grey_panel, const fs::path& folder) {
  const cv::Mat flat_field = read_bin(flat_field_file);
  const auto groups = capture_groups(listing_for_mode(input, Mode::kAllBand), Mode::kAllBand);
  if (groups.empty()) throw Error(input, "holds no all-band capture group");
  BandModels models = BandModels::read(groups.front(), Mode::kAllBand);
  std::optional<cv::Mat> grey;
  if (grey_panel) {
    grey = grey_panel_normalisation(*grey_panel, flat_field, models.single_band(kReferenceSensor),
                                    GreyPanelOrder::kDivideFirst);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    cv::Mat reference = KV730_cal_L(group[sensor_offset(kReferenceSensor)], flat_field,
                                    models.single_band(kReferenceSensor));
    if (grey) {
      reference = reference / *grey;
      cv::patchNaNs(reference, 0.0);
    }
    // The reference first, then the other sensors in offset order.
    std::vector<cv::Mat> images{rotate_reference(to_8bit_copy(reference))};
    for (Sensor sensor : mode_sensors(Mode::kAllBand)) {
      const fs::path& file = group[sensor_offset(sensor)];
      if (sensor == kReferenceSensor) continue;
      images.push_back(
          is_mosaic(sensor)
              ? to_8bit_copy(TR460_cal_L(file, models.mosaic_module(sensor)).G)
              : to_8bit_copy(KV730_cal_L(file, std::nullopt, models.single_band(sensor))));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
      const fs::path file = folder / (std::to_string(g) + "_" + std::to_string(i) + ".png");
      if (!cv::imwrite(file.string(), images[i])) throw Error(file, "cannot be written");
    }
  }
  return groups.size();
}

int floor_command(int argc, char** argv) {
  if (argc < 4) throw Error("usage: flight_stages floor INPUT FLAT_FIELD [GREY_PANEL]");
  const fs::path folder = fs::temp_directory_path() / ("flight-stages-" + std::to_string(getpid()));
  fs::create_directories(folder);
  struct Remove {
    fs::path folder;
    ~Remove() { fs::remove_all(folder); }
  } remove{folder};
  const std::size_t groups = write_8bit_images(
      argv[2], argv[3], argc > 4 ? std::optional<fs::path>(argv[4]) : std::nullopt, folder);

  // As the stack stage does, SIFT passes reuse the buffers of the pass before.
  const KeptImageBuffers kept_buffers;
  reset_peak();
  Measure floor;
  for (std::size_t g = 0; g < groups; ++g) {
    std::vector<cv::Mat> images;
    for (int i = 0; i < 5; ++i) {
      images.push_back(
          cv::imread((folder / (std::to_string(g) + "_" + std::to_string(i) + ".png")).string(),
                     cv::IMREAD_UNCHANGED));
    }
    // The reference first, then each band with its matching, one image at a time: every SIFT
    // pass and every matching with OpenCV's threads.
    const Sample from = sample();
    const Features reference = detect_features(images[0]);
    bool matched = true;
    for (int i = 1; i < 5; ++i) {
      const Features other = detect_features(images[static_cast<std::size_t>(i)]);
      matched = matched && !match_features(reference.descriptors, other.descriptors).empty();
    }
    floor.add(from, sample());
    if (!matched) throw Error("a band image of group " + std::to_string(g) + " gave no matches");
  }
  floor.peak = peak_mb();
  json out = floor.to_json();
  out["exposures"] = groups;
  std::cout << json{{"floor", out}}.dump() << "\n";
  return 0;
}

// A RunUi that shows nothing; a warning ends the measurement.
class QuietUi final : public RunUi {
 public:
  void warn(const std::string& text) override { throw Error("the run was refused: " + text); }
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
};

// Wraps a stage so that its call is measured on its own, its peak included.
template <typename Result, typename... Args>
std::function<Result(Args...)> measured(std::function<Result(Args...)> stage, Measure& measure) {
  if (!stage) return stage;
  return [stage, &measure](Args... args) -> Result {
    reset_peak();
    const Sample from = sample();
    struct Done {
      Measure& measure;
      const Sample& from;
      ~Done() {
        measure.add(from, sample());
        measure.peak = peak_mb();
      }
    } done{measure, from};
    return stage(std::forward<Args>(args)...);
  };
}

// The options of `radcal run` that a measured run needs.
int run_command(int argc, char** argv) {
  Settings settings;
  settings.DIS_out = 0;
  settings.SIF_out = 0;
  std::vector<fs::path> panel;
  std::optional<fs::path> regions;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Error(option + " needs a value");
      return argv[++i];
    };
    if (option == "--input") {
      settings.tif_input_path = value();
    } else if (option == "--flat-field") {
      settings.NU_input_path = value();
    } else if (option == "--output") {
      settings.tif_output_path = fs::absolute(value());
    } else if (option == "--grey-panel") {
      settings.NU_gray_path = value();
    } else if (option == "--mode") {
      const std::string name = value();
      const std::optional<Mode> mode = mode_named(name);
      if (!mode) throw Error("--mode is three or all, not " + name);
      settings.mode = *mode;
    } else if (option == "--reflectance") {
      settings.radiation_f = 1;
    } else if (option == "--irradiance") {
      settings.DIS_out = 1;
    } else if (option == "--sif") {
      settings.SIF_out = 1;
    } else if (option == "--panel-regions") {
      regions = value();
    } else if (option == "--panel") {
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
        panel.emplace_back(argv[++i]);
    } else {
      throw Error("unknown option " + option);
    }
  }
  if (!settings.tif_output_path) throw Error("--output is needed");
  fs::create_directories(*settings.tif_output_path);
  if (settings.panel_needed()) {
    if (panel.empty() || !regions)
      throw Error("reflectance and irradiance need --panel and --panel-regions");
    std::sort(panel.begin(), panel.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    settings.gray_path = panel;
    const PanelRegionFile file = read_panel_regions(*regions, panel.size());
    settings.gray_area.groups = file.regions;
    settings.homography_gray = file.homographies;
    if (file.homographies) settings.panel_registration = file.registration;
  }

  std::map<std::string, Measure> measures;
  RunStages stages = available_run_stages();
  stages.cal_gray_L = measured(stages.cal_gray_L, measures["cal_gray_L"]);
  stages.cal_DIS = measured(stages.cal_DIS, measures["cal_DIS"]);
  stages.cal_Image = measured(stages.cal_Image, measures["cal_Image"]);
  stages.cal_SIF = measured(stages.cal_SIF, measures["cal_SIF"]);
  QuietUi ui;
  NullProgress progress;
  RunRecord record;
  const Sample from = sample();
  const RunOutcome outcome = start_cal(settings, stages, ui, progress, &record);
  Measure whole;
  whole.add(from, sample());
  if (outcome != RunOutcome::Finished) {
    throw Error("the run did not finish: " +
                (record.status_lines.empty() ? std::string() : record.status_lines.back()));
  }
  json out;
  for (const auto& stage : record.stages) out[stage.stage] = measures[stage.stage].to_json();
  out["run"] = whole.to_json();
  out["exposures"] = record.captures.size();
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "floor") return floor_command(argc, argv);
    if (command == "run") return run_command(argc, argv);
    std::cerr << "usage: flight_stages floor|run ...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "flight_stages: " << e.what() << "\n";
    return 1;
  }
}
