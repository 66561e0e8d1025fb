#pragma once
// One press of the start button: check the settings, lock the controls, call the processing
// stages in their fixed order with status lines between them, and give the controls back. Shared
// by the window and the command line; the stages are handed in, so the driver knows none of them.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "capture/capture_group.hpp"
#include "common/cancellation.hpp"
#include "common/progress.hpp"
#include "fluorescence/sif.hpp"
#include "georef/georeference.hpp"
#include "irradiance/dis.hpp"
#include "maps/flight_maps.hpp"
#include "panel/panel_radiance.hpp"
#include "products/band_stacks.hpp"
#include "products/sun_corrected.hpp"

namespace radcal {

// Output sub-folders of the output folder.
inline constexpr const char* kRadianceFolder = "辐亮度配准图像";
inline constexpr const char* kReflectanceFolder = "反射率配准图像";
inline constexpr const char* kSifFolder = "SIF图像";
// Beside the reflectance folder: the reflectance stacks scaled with each exposure's irradiance.
inline constexpr const char* kSunCorrectedFolder = "反射率配准图像_辐照度校正";

// The driver's warnings (modal, titled "Warning").
inline constexpr const char* kWarnPaths = "相关图像路径错误或选项错误！";
inline constexpr const char* kWarnNoPanel = "未采集定标板！";
inline constexpr const char* kWarnWrongPanel = "未选择正确定标板！";

// The processing stages a run calls, each with the shape of the stage beside its inputs: one
// inputs struct and the progress in, one result struct out. An empty ExifTool placement is
// skipped; any other empty stage that a run needs ends that run with a status line.
struct RunStages {
  // May point the two locations at the program's own folder.
  std::function<void(fs::path& exiftool_path, fs::path& config_path)> place_exiftool;
  // The flight read and checked before any stage (run_checks.hpp); an Error it throws refuses the
  // run with its text. When empty the run has no groups to give its stages.
  std::function<Flight(const Settings&, Progress&)> read_flight;
  std::function<PanelStageResult(const PanelStageInputs&, Progress&)> cal_gray_L;
  // A result that `stopped` comes after the stage's own status line.
  std::function<IrradianceStageResult(const IrradianceStageInputs&, Progress&)> cal_DIS;
  // Places every exposure on the ground before the stacks; when empty the products are not placed.
  std::function<FlightGeometry(const GeoreferenceInputs&, Progress&)> georeference;
  std::function<StackStageResult(const StackStageInputs&, Progress&)> cal_Image;
  std::function<SifStageResult(const SifStageInputs&, Progress&)> cal_SIF;
  std::function<SunCorrectedStageResult(const SunCorrectedStageInputs&, Progress&)> cal_sun_f;
  // The flight maps of the output folder, laid from its run.json (written just before).
  std::function<FlightMaps(const fs::path& output_folder, Progress&)> maps;
};

// What the driver needs from its caller besides progress and status lines.
class RunUi {
 public:
  virtual ~RunUi() = default;
  // A modal warning titled "Warning"; returns when the operator has dismissed it.
  virtual void warn(const std::string& text) = 0;
  // Records the state of every lockable control, then disables them all.
  virtual void disable_widgets() = 0;
  // Puts back exactly the states recorded by the last disable_widgets.
  virtual void enable_widgets() = 0;
  // Deletes all text of the status area.
  virtual void clear_status() = 0;
};

// RunAbandoned (common/cancellation.hpp) is thrown by a RunUi or Progress once the operator has
// left the program during a run: the run ends at once and touches the window no more.

enum class RunOutcome {
  Finished,   // every stage ran
  Refused,    // a check failed and a warning was shown
  Stopped,    // a checked condition stopped the run, with its status lines
  Failed,     // a stage threw; its fault is the last status line
  Abandoned,  // the operator left the program, or a stop was requested (StopRequested)
};

// Whether a run's SIF stage runs: it is asked for, and the irradiance stage, whose irradiance the
// SIF images use, runs too. SIF asked for without irradiance is refused like a path not chosen.
bool sif_stage_runs(const Settings& settings);

// Why the output folder cannot take products, or none when it can: its path travels to ExifTool
// one argument per line, so it must not hold a line break.
std::optional<std::string> output_path_refusal(const fs::path& output_folder);

struct RunRecord;

// `start_cal`: one run. Never throws; every way out after the lock gives the controls back. An
// output folder that output_path_refusal refuses is refused like a path not chosen, before any
// work. The panel checks' warnings add what does not match to the fixed text, and refuse a panel
// region that leaves its tile; the stages' check_inputs then refuse with their own text.
// Every run that gets past the lock leaves its record, run.json, in the output folder (when that
// folder exists), and in `record` when one is given. A panel tile that fell back and a band of a
// capture group that fell back each give a status line and an error.log line.
RunOutcome start_cal(Settings& settings, const RunStages& stages, RunUi& ui, Progress& progress,
                     RunRecord* record = nullptr);

}  // namespace radcal
