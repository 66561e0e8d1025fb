#include "app/run_driver.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>

#include "app/run_record.hpp"
#include "app/stage_inputs.hpp"
#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/stop_request.hpp"
#include "irradiance/dis.hpp"
#include "panel/panel_registration.hpp"
#include "products/error_log.hpp"
#include "products/exiftool_process.hpp"

namespace radcal {

namespace {

template <typename Stage>
const Stage& offered(const Stage& stage, const char* name) {
  if (!stage) throw Error(Message(MessageId::stage_unavailable, {}, name));
  return stage;
}

constexpr const char* kStopOnPanelFallback = "-> 定标板配准回退, 按 --strict 停止处理！\n";

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Passes everything on and keeps the status lines for the run record.
class StatusRecorder final : public Progress {
 public:
  StatusRecorder(Progress& inner, std::vector<std::string>& lines) : inner_(inner), lines_(lines) {}
  void set_value(double percent) override { inner_.set_value(percent); }
  void set_label(const std::string& text) override { inner_.set_label(text); }
  void append_status(const std::string& text) override {
    inner_.append_status(text);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  void process_events() override { inner_.process_events(); }

 private:
  Progress& inner_;
  std::vector<std::string>& lines_;
};

// Runs one stage and keeps its wall time, also when it throws.
template <typename Call>
auto timed(RunRecord& record, const char* stage, Call call) {
  const auto start = std::chrono::steady_clock::now();
  struct Stamp {
    RunRecord& record;
    const char* stage;
    std::chrono::steady_clock::time_point start;
    ~Stamp() {
      record.stages.push_back(
          {stage, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
    }
  } stamp{record, stage, start};
  return call();
}

// Panel tiles that fell back: a status line and an error.log line each.
bool report_panel_fallbacks(const std::vector<CaptureGroup>& panel_groups,
                            const PanelRegistrationReports& reports, const fs::path& log_file,
                            RunRecord& record, Progress& progress) {
  const auto lines = panel_fallback_lines(panel_groups, reports);
  if (lines.empty()) return false;
  radcal::create_directory(log_file.parent_path());
  for (const std::string& line : lines) {
    write_to_log(line, log_file);
    progress.append_status("-> " + line + "\n");
  }
  record.products.push_back(log_file);
  return true;
}

// The warning that refuses panel picks which do not fit the panel selection: the fixed text, then
// what does not fit. None when they fit. A tile never drawn on passes; the panel stage says so.
std::optional<std::string> wrong_panel(const Settings& settings, std::size_t group_size) {
  const auto& images = *settings.gray_path;
  const auto& groups = *settings.gray_area.groups;
  const auto refusal = [](const Message& what) {
    return std::string(kWarnWrongPanel) + "\n" + message_text(what);
  };
  if (images.size() % group_size != 0) {
    return refusal(Message(MessageId::panel_images_not_whole_groups, {},
                           std::to_string(images.size()) + " / " + std::to_string(group_size)));
  }
  if (groups.size() != images.size() / group_size) {
    return refusal(Message(MessageId::panel_regions_group_count, {},
                           std::to_string(groups.size()) + " / " + std::to_string(images.size()) +
                               " / " + std::to_string(images.size() / group_size)));
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t t = 0; t < groups[g].size() && t < group_size; ++t) {
      const PanelRect& rect = groups[g][t];
      const int tile = static_cast<int>(t);
      if (never_picked(rect) || in_tile(rect, tile)) continue;
      return message_text(Message(MessageId::panel_region_outside_tile, images[g * group_size + t],
                                  region_and_tile_text(rect, tile),
                                  std::string(kSensors[sensor_of_tile(tile)].tag),
                                  static_cast<int>(g) + 1));
    }
  }
  return std::nullopt;
}

// Steps after the lock. Returns how the run ended; a throw means a stage failed.
RunOutcome run_locked(const Settings& settings, const RunStages& stages, RunUi& ui,
                      Progress& progress, RunRecord& record) {
  const auto group_size = static_cast<std::size_t>(sensor_count(settings.mode));
  const bool panel_needed = settings.panel_needed();

  if (panel_needed) {
    const auto& groups = settings.gray_area.groups;
    if (!settings.gray_path || !groups || groups->empty()) {
      ui.warn(kWarnNoPanel);
      ui.enable_widgets();
      return RunOutcome::Refused;
    }
    if (const auto refusal = wrong_panel(settings, group_size)) {
      ui.warn(*refusal);
      ui.enable_widgets();
      return RunOutcome::Refused;
    }
  }
  // The flight is read once, here, and every stage takes its groups.
  if (stages.read_flight) {
    try {
      record.flight = stages.read_flight(settings, progress);
    } catch (const Error& e) {
      ui.warn(e.what());
      ui.enable_widgets();
      return RunOutcome::Refused;
    }
  }
  const Flight& flight = record.flight;

  // The log is appended to by several stages; what stands at its name is judged before any work.
  check_log_file(radiance_folder(settings) / "error.log");

  const fs::path& output = *settings.tif_output_path;
  PanelRadiance panel;
  if (panel_needed) {
    progress.append_status("-> 定标板数据提取中...\n");
    PanelStageResult result = timed(record, "cal_gray_L", [&] {
      return offered(stages.cal_gray_L, "cal_gray_L")(panel_stage_inputs(settings, flight),
                                                      progress);
    });
    panel = result.radiance;
    record.panel_radiance = panel;
    if (settings.homography_gray) {
      record.panel_homographies = settings.homography_gray;
      record.panel_registration = settings.panel_registration;
      record.panel_homographies_from = settings.found_panels         ? "panel finding"
                                       : settings.panel_registration ? "review windows"
                                                                     : "given";
    } else {
      record.panel_homographies = result.homographies;
      record.panel_registration = result.registration;
      record.panel_homographies_from = "registered in this run";
    }
    const bool fell_back =
        record.panel_registration &&
        report_panel_fallbacks(flight.panel_groups, *record.panel_registration,
                               radiance_folder(settings) / "error.log", record, progress);
    if (fell_back && settings.stop_on_panel_fallback) {
      progress.append_status(kStopOnPanelFallback);
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
  }

  std::optional<IrradianceStageResult> irradiance;
  if (settings.DIS_out == 1) {
    progress.append_status("-> DIS太阳入射辐照度提取中...\n");
    progress.set_value(0);
    progress.process_events();
    irradiance = timed(record, "cal_DIS", [&] {
      return offered(stages.cal_DIS, "cal_DIS")(irradiance_stage_inputs(settings, flight, panel),
                                                progress);
    });
    if (irradiance->stopped) {
      irradiance.reset();
    } else {
      record.irradiance = irradiance;
      record.products.push_back(output / kDisWorkbookName);
    }
    if (!irradiance) {
      progress.append_status("-> 数据异常停止处理！\n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
    // Every gain must be 1: all 0 means the sensor never responded, any other gain means it
    // saturated. Each gain is looked at, since a sum can hide a mix ({0, 2} adds up to 2).
    const auto& gains = irradiance->Gain_dls_all;
    if (std::all_of(gains.begin(), gains.end(), [](double g) { return g == 0.0; })) {
      progress.append_status("-> DIS辐照度响应异常！\n-> 数据异常停止处理 \n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
    if (!std::all_of(gains.begin(), gains.end(), [](double g) { return g == 1.0; })) {
      progress.append_status("-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
  }

  // Where every exposure lies on the ground, for the products to carry. Quick, so it has no status
  // line of its own; it says only what the operator must know (no flight line, exposures left out).
  std::vector<GroundControl> control;
  if (stages.georeference) {
    record.georeferencing = timed(record, "georeference", [&] {
      return stages.georeference(georeference_inputs(settings, flight), progress);
    });
    const fs::path log_file = radiance_folder(settings) / "error.log";
    for (const ExposureGeometry& e : record.georeferencing->exposures) {
      control.push_back(e.control);
      if (e.left_out && std::find(record.products.begin(), record.products.end(), log_file) ==
                            record.products.end())
        record.products.push_back(log_file);
    }
  }

  progress.append_status("-> 相机图像配准中...\n");
  StackStageResult stacks = timed(record, "cal_Image", [&] {
    StackStageInputs inputs = stack_stage_inputs(settings, flight, panel);
    inputs.control = control;
    return offered(stages.cal_Image, "cal_Image")(inputs, progress);
  });
  record.captures = std::move(stacks.groups);
  record.untagged = std::move(stacks.untagged);
  for (auto& p : stacks.products)
    if (std::find(record.products.begin(), record.products.end(), p) == record.products.end())
      record.products.push_back(std::move(p));

  if (sif_stage_runs(settings)) {
    progress.append_status("-> SIF日光诱导叶绿素荧光计算中...\n");
    progress.set_value(0);
    progress.process_events();
    const SifStageResult sif = timed(record, "cal_SIF", [&] {
      SifStageInputs inputs = sif_stage_inputs(settings, flight, irradiance.value());
      inputs.control = control;
      return offered(stages.cal_SIF, "cal_SIF")(inputs, progress);
    });
    record.products.insert(record.products.end(), sif.images.begin(), sif.images.end());
  }

  if (settings.sun_corrected_reflectance && irradiance) {
    progress.append_status("-> 辐照度校正反射率计算中...\n");
    progress.set_value(0);
    progress.process_events();
    SunCorrectedStageResult corrected = timed(record, "cal_sun_f", [&] {
      SunCorrectedStageInputs inputs = sun_corrected_stage_inputs(settings, flight, *irradiance);
      inputs.control = control;
      return offered(stages.cal_sun_f, "cal_sun_f")(inputs, progress);
    });
    for (auto& p : corrected.products)
      if (std::find(record.products.begin(), record.products.end(), p) == record.products.end())
        record.products.push_back(std::move(p));
    record.untagged.insert(record.untagged.end(), corrected.untagged.begin(),
                           corrected.untagged.end());
    record.sun_corrected = std::move(corrected);
  }

  // Last, from run.json as it stands, so that the maps are laid exactly as `radcal maps` lays them
  // from this folder later; the record is written again, with the maps, when the run ends.
  if (settings.maps) {
    progress.append_status("-> 飞行地图制作中...\n");
    progress.set_value(0);
    progress.process_events();
    const auto& make_maps = offered(stages.maps, "maps");
    record.finished = local_time_now();
    write_run_record(output, record);
    const FlightMaps maps = timed(record, "maps", [&] { return make_maps(output, progress); });
    record.products.push_back(maps.footprints);
    record.products.insert(record.products.end(), maps.mosaics.begin(), maps.mosaics.end());
  }

  progress.append_status("-> 数据处理已完成...\n");
  ui.enable_widgets();
  return RunOutcome::Finished;
}

// The fault as one status line, then the controls back.
RunOutcome report_fault(const std::string& fault, RunUi* ui, Progress& progress) {
  try {
    progress.append_status("-> " + fault + "\n");
    if (ui) ui->enable_widgets();
  } catch (const RunAbandoned&) {
    return RunOutcome::Abandoned;
  } catch (...) {
    // The window itself failed; nothing more can be shown.
  }
  return RunOutcome::Failed;
}

// The record of a run that got past the lock and its checks, into the output folder when it
// exists. A record that cannot be written is a status line, not a changed outcome.
void keep_record(RunRecord& record, RunOutcome outcome, Progress& progress, RunRecord* out) {
  record.outcome = outcome;
  record.finished = local_time_now();
  const bool ran = outcome != RunOutcome::Abandoned && outcome != RunOutcome::Refused;
  if (ran && record.settings.tif_output_path) {
    std::error_code ec;
    if (fs::is_directory(*record.settings.tif_output_path, ec)) {
      try {
        write_run_record(*record.settings.tif_output_path, record);
      } catch (const std::exception& e) {
        try {
          progress.append_status(std::string("-> ") + e.what() + "\n");
        } catch (...) {
          // The window is gone; nothing more can be shown.
        }
      }
    }
  }
  if (out) *out = std::move(record);
}

}  // namespace

bool sif_stage_runs(const Settings& settings) {
  return settings.SIF_out == 1 && settings.DIS_out == 1;
}

std::optional<std::string> output_path_refusal(const fs::path& output_folder) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(output_folder, ec);
  return argument_refusal((ec ? output_folder : absolute).string());
}

RunOutcome start_cal(Settings& settings, const RunStages& stages, RunUi& ui, Progress& progress,
                     RunRecord* record_out) {
  // Before the checks, so that a refused run still leaves ExifTool where the next one finds it.
  try {
    if (stages.place_exiftool) stages.place_exiftool(settings.exiftool_path, settings.config_path);
  } catch (const std::exception& e) {
    return report_fault(e.what(), nullptr, progress);
  }

  try {
    // The window's option handlers allow neither another mode nor SIF without irradiance; other
    // callers might. Sun-corrected reflectance rescales the reflectance stacks with the
    // irradiance, so it needs both.
    const bool options_valid =
        std::find(kModes.begin(), kModes.end(), settings.mode) != kModes.end() &&
        (settings.SIF_out == 0 || sif_stage_runs(settings)) &&
        (!settings.sun_corrected_reflectance ||
         (settings.radiation_f == 1 && settings.DIS_out == 1));
    if (!settings.tif_input_path || !settings.tif_output_path || !settings.NU_input_path ||
        !options_valid || output_path_refusal(*settings.tif_output_path)) {
      ui.warn(kWarnPaths);
      return RunOutcome::Refused;
    }
    ui.disable_widgets();
    ui.clear_status();
  } catch (const RunAbandoned&) {
    return RunOutcome::Abandoned;
  } catch (const std::exception& e) {
    return report_fault(e.what(), nullptr, progress);
  }

  RunRecord record;
  record.settings = settings;
  record.started = local_time_now();
  StatusRecorder recorded(progress, record.status_lines);
  RunOutcome outcome = RunOutcome::Failed;
  try {
    outcome = run_locked(settings, stages, ui, recorded, record);
  } catch (const RunAbandoned&) {
    outcome = RunOutcome::Abandoned;
  } catch (const StopRequested&) {
    // The product in progress went with the unwinding; nothing more is shown.
    outcome = RunOutcome::Abandoned;
  } catch (const std::exception& e) {
    outcome = report_fault(e.what(), &ui, recorded);
  } catch (...) {
    outcome = report_fault(message_text(Message{MessageId::unknown_fault}), &ui, recorded);
  }
  keep_record(record, outcome, recorded, record_out);
  return outcome;
}

}  // namespace radcal
