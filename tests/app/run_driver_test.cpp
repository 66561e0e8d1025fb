/*
 * Tests `start_cal` by running it against fake stages, a UI that logs every call and a progress
 * sink that keeps the status text, the bar values and the labels. A run goes through the driver's
 * own checks on the paths and the panel, the ExifTool placement, `read_flight`, then `cal_gray_L`,
 * `cal_DIS`, `cal_Image`, `cal_SIF` and `maps`. Each option only adds or skips stages. The tests
 * look at the outcome, the order of warnings and lock events, the status lines, and what each
 * stage was given. `FallbackRun` writes into a real temporary folder, so `error.log` and
 * `run.json` can be read back as the run left them.
 */
#include "app/run_driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/run_record.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/stop_request.hpp"
#include "support/read_file.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_groups.hpp"

namespace radcal {
namespace {

// Records warnings and lock events in one sequence, so tests see their order.
class RecordingUi final : public RunUi {
 public:
  // The "warn " prefix keeps warnings in the same vector as the lock events, so a single
  // comparison checks both their text and where they fall among disable, clear and enable.
  void warn(const std::string& text) override { events.push_back("warn " + text); }
  void disable_widgets() override { events.push_back("disable"); }
  void enable_widgets() override { events.push_back("enable"); }
  // Clearing also empties the string that `status` points at. The tests tell a cleared area
  // (empty) from a kept one (still "previous run\n") by that string alone.
  void clear_status() override {
    events.push_back("clear");
    if (status) status->clear();
  }
  std::vector<std::string> events;
  // Stays null unless `DriverRun` sets it; with null, `clear_status` only records the event.
  std::string* status = nullptr;  // the status area it clears
};

// Fake stages that record their calls and what they were given.
struct FakeStages {
  // Stage names in call order. Tests compare the whole vector, so an extra or missing stage fails
  // the test.
  std::vector<std::string> calls;
  // Returned as `Gain_dls_all`. The default of all ones passes the driver's gain check; the gain
  // tests swap in other values.
  std::vector<double> gains{1, 1};
  // When true, `cal_DIS` writes a status line of its own and returns a stopped result with no
  // irradiance.
  bool irradiance_stops = false;
  // These hold the inputs of the last call to each stage, so tests can check what the driver
  // passed along.
  PanelStageInputs panel_args;
  StackStageInputs stack_args;
  SifStageInputs sif_args;
  IrradianceStageInputs irradiance_args;

  // The lambdas capture `this`, so this `FakeStages` must outlive the returned `RunStages`. Each
  // call builds a fresh set, which tests then edit one member at a time.
  RunStages stages() {
    RunStages s;
    // The panel selection as groups, without reading files that do not exist.
    s.read_flight = [](const Settings& settings, Progress&) {
      Flight flight;
      if (settings.gray_path)
        flight.panel_groups = testing::unread_groups(*settings.gray_path, settings.mode);
      return flight;
    };
    // Fills both out-parameters. The path tests later find the first of them in
    // `settings.exiftool_path`, so the driver stores it even for runs it refuses.
    s.place_exiftool = [this](fs::path& exiftool, fs::path& config) {
      calls.push_back("place_exiftool");
      exiftool = "/opt/radcal/exiftool";
      config = "/opt/radcal/exiftool_config";
    };
    s.cal_gray_L = [this](const PanelStageInputs& args, Progress&) -> PanelStageResult {
      calls.push_back("cal_gray_L");
      panel_args = args;
      // These radiances show up again as the reflectance stage's `panel_radiance` and as the panel
      // radiance in `run.json`.
      return PanelRadiance{{0.1, 0.2, 0.3}, {{0.1, 0.2, 0.3}}};
    };
    s.cal_DIS = [this](const IrradianceStageInputs& args, Progress& progress) {
      calls.push_back("cal_DIS");
      irradiance_args = args;
      IrradianceStageResult result;
      // The stopped path writes its own line first. The driver then adds its stop line after it,
      // as the "failure triple" case expects.
      if (irradiance_stops) {
        progress.append_status("-> stage's own line\n");
        result.stopped = true;
        return result;
      }
      // Three rows of two values; the run record shows them as one row per band in stack order and
      // one column per capture group, so `values[1]` is {3, 4}.
      result.E_all = {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
      result.Gain_dls_all = gains;
      return result;
    };
    s.cal_Image = [this](const StackStageInputs& args, Progress& progress) {
      calls.push_back("cal_Image");
      stack_args = args;
      // A report of 100 gives the bar value 100 and the "100%" label that the full-run test
      // expects.
      report_progress(progress, 100);
      return StackStageResult{};
    };
    s.cal_SIF = [this](const SifStageInputs& args, Progress&) {
      calls.push_back("cal_SIF");
      sif_args = args;
      return SifStageResult{};
    };
    return s;
  }
};

// Every path is set and there is one panel group of three files. The mode and the product options
// keep their defaults; with those defaults every stage runs and the record names the mode "three".
Settings complete_settings() {
  Settings settings;
  settings.tif_input_path = "/flight";
  settings.tif_output_path = "/out";
  settings.NU_input_path = "/flat.bin";
  settings.gray_path = std::vector<fs::path>{"/p/KV730_0001_750nm.tif", "/p/KV730_0001_761nm.tif",
                                             "/p/KV730_0001_778nm.tif"};
  // Only the first tile has a non-zero region; all-zero regions pass the panel checks, as
  // `PickingStartedWithoutRectanglesPassesThePanelChecks` shows.
  settings.gray_area.groups = PanelRegions{{{1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  return settings;
}

// Bundles one run's UI, progress and fakes; `outcome` stays value-initialised until `start` or a
// test sets it.
struct DriverRun {
  RecordingUi ui;
  testing::RecordingProgress progress;
  FakeStages fakes;
  RunOutcome outcome{};

  // Points the UI at the progress text, so `clear_status` empties the same string the assertions
  // read.
  DriverRun() { ui.status = &progress.status; }

  // Seeding the status area lets each test tell a kept status area from a cleared one.
  void start(Settings& settings) {
    progress.status = "previous run\n";
    outcome = start_cal(settings, fakes.stages(), ui, progress);
  }
};

// A path or option refusal gives one warning and no disable or enable. The status area is
// untouched, yet the ExifTool placement has already run.
TEST(RunDriver, PathRefusalsWarnWithoutLockingAndKeepTheStatusArea) {
  const struct {
    const char* name;
    void (*unset)(Settings&);
  } cases[] = {
      {"input", [](Settings& s) { s.tif_input_path.reset(); }},
      {"output", [](Settings& s) { s.tif_output_path.reset(); }},
      {"flat field", [](Settings& s) { s.NU_input_path.reset(); }},
      {"SIF without irradiance", [](Settings& s) { s.DIS_out = 0; }},
      {"no mode", [](Settings& s) { s.mode = static_cast<Mode>(4); }},
      // Stack paths travel to ExifTool one per line.
      {"output with a line break", [](Settings& s) { s.tif_output_path = "/out\nput"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = complete_settings();
    c.unset(settings);
    DriverRun run;
    run.start(settings);
    EXPECT_EQ(run.outcome, RunOutcome::Refused);
    // The same fixed warning for every case, with no detail on which setting failed.
    EXPECT_EQ(run.ui.events, std::vector<std::string>{"warn 相关图像路径错误或选项错误！"});
    EXPECT_EQ(run.progress.status, "previous run\n");
    // The placement happens on every press, refused or not.
    EXPECT_EQ(run.fakes.calls, std::vector<std::string>{"place_exiftool"});
    // The placement's path is written into the settings even though the run was refused.
    EXPECT_EQ(settings.exiftool_path, "/opt/radcal/exiftool");
  }
}

// The fixed warning, then what does not fit, from the catalogue.
std::string wrong_panel(const Message& what) {
  // Builds the expected warning: a fixed first line, then the catalogue text for what did not fit.
  return std::string("未选择正确定标板！\n") + message_text(what);
}

// Panel refusals lock the controls, clear the status area, warn and unlock, in that order; no
// stage after the placement runs.
TEST(RunDriver, PanelRefusalsClearTheStatusAreaAndGiveTheControlsBack) {
  const struct {
    const char* name;
    void (*change)(Settings&);
    std::string warning;
  } cases[] = {
      {"no panel images", [](Settings& s) { s.gray_path.reset(); }, "未采集定标板！"},
      {"initial layout", [](Settings& s) { s.gray_area.groups.reset(); }, "未采集定标板！"},
      {"no group picked", [](Settings& s) { s.gray_area.groups = PanelRegions{}; },
       "未采集定标板！"},
      {"image count no multiple of the mode", [](Settings& s) { s.mode = Mode::kAllBand; },
       wrong_panel(Message(MessageId::panel_images_not_whole_groups, {}, "3 / 5"))},
      {"group count differs",
       [](Settings& s) { s.gray_area.groups->push_back(s.gray_area.groups->front()); },
       wrong_panel(Message(MessageId::panel_regions_group_count, {}, "2 / 3 / 1"))},
      // x 750 to 900 on the 750 nm tile: cut at its edge, it would average 750 to 800 only.
      {"a region leaving its tile",
       [](Settings& s) {
         // The expected message carries the tile's file, the region, the tile's bounds and its
         // band.
         s.gray_area.groups->front()[0] = {900, 300, 750, 200};
       },
       message_text(Message(MessageId::panel_region_outside_tile, "/p/KV730_0001_750nm.tif",
                            "[900, 300, 750, 200] / 0-800, 0-600", "750nm", 1))},
      {"reflectance alone needs the panel too",
       [](Settings& s) {
         // With irradiance and SIF off, reflectance alone still needs panel images.
         s.DIS_out = 0;
         s.SIF_out = 0;
         s.radiation_f = 1;
         s.gray_path.reset();
       },
       "未采集定标板！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = complete_settings();
    c.change(settings);
    DriverRun run;
    run.start(settings);
    EXPECT_EQ(run.outcome, RunOutcome::Refused);
    EXPECT_EQ(run.ui.events,
              (std::vector<std::string>{"disable", "clear", "warn " + c.warning, "enable"}));
    // Empty because the clear came before the warning.
    EXPECT_EQ(run.progress.status, "");
    EXPECT_EQ(run.fakes.calls, std::vector<std::string>{"place_exiftool"});
  }
}

// The flight is read after the driver's own checks and before any stage; what its reading refuses
// is a warning with its text, and the controls come back.
TEST(RunDriver, AFlightThatCannotBeReadIsRefusedBeforeAnyStage) {
  Settings settings = complete_settings();
  DriverRun run;
  RunStages stages = run.fakes.stages();
  std::vector<std::string> checked;
  // Records the input folder it was given, then throws a catalogue error as a failed flight read
  // would.
  stages.read_flight = [&](const Settings& s, Progress&) -> Flight {
    checked.push_back(s.tif_input_path->string());
    throw Error(Message(MessageId::capture_file_missing, "/flight/KV730_0002_761nm.tif",
                        "KV730_0002", "761nm"));
  };
  EXPECT_EQ(start_cal(settings, stages, run.ui, run.progress), RunOutcome::Refused);
  // Read exactly once, with the input folder from the settings.
  EXPECT_EQ(checked, std::vector<std::string>{"/flight"});
  // No stage ran: only the placement, which happens on every press.
  EXPECT_EQ(run.fakes.calls, std::vector<std::string>{"place_exiftool"});
  EXPECT_EQ(
      run.ui.events,
      (std::vector<std::string>{
          "disable", "clear",
          "warn " + message_text(Message(MessageId::capture_file_missing,
                                         "/flight/KV730_0002_761nm.tif", "KV730_0002", "761nm")),
          "enable"}));

  // The driver's own refusals come first.
  settings.gray_path.reset();
  // Reuses the same stages. Without panel images the driver refuses on its own, so `read_flight`
  // is never reached.
  checked.clear();
  start_cal(settings, stages, run.ui, run.progress);
  EXPECT_TRUE(checked.empty());
}

TEST(RunDriver, PickingStartedWithoutRectanglesPassesThePanelChecks) {
  Settings settings = complete_settings();
  // One group whose three regions are all zero, as right after picking starts, is accepted.
  settings.gray_area.groups = PanelRegions{{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  DriverRun run;
  run.start(settings);
  EXPECT_EQ(run.outcome, RunOutcome::Finished);
}

TEST(RunDriver, FullRunCallsTheStagesInOrderWithTheirStatusLines) {
  Settings settings = complete_settings();
  // Index 1 of `gray_f` is the 761 nm reference; it shows up as 0.35 in the second of the eight
  // standard reflectances, while the other seven keep their defaults.
  settings.gray_f[1] = 0.35;  // 761 nm
  DriverRun run;
  run.start(settings);
  EXPECT_EQ(run.outcome, RunOutcome::Finished);
  EXPECT_EQ(run.fakes.calls, (std::vector<std::string>{"place_exiftool", "cal_gray_L", "cal_DIS",
                                                       "cal_Image", "cal_SIF"}));
  // One status line per stage as it begins, then the closing line; no stage line appears for
  // reading the flight.
  EXPECT_EQ(run.progress.status,
            "-> 定标板数据提取中...\n-> DIS太阳入射辐照度提取中...\n-> 相机图像配准中...\n"
            "-> SIF日光诱导叶绿素荧光计算中...\n-> 数据处理已完成...\n");
  // A finished run warns nothing: lock, clear, unlock.
  EXPECT_EQ(run.ui.events, (std::vector<std::string>{"disable", "clear", "enable"}));
  // The bar is reset before the irradiance and SIF stages only, with a full refresh each.
  EXPECT_EQ(run.progress.values, (std::vector<double>{0, 100, 0}));
  EXPECT_EQ(run.progress.labels, std::vector<std::string>{"100%"});
  EXPECT_EQ(run.progress.event_pumps, 3);

  const auto& f = run.fakes;
  ASSERT_EQ(f.panel_args.panel_groups.size(), 1u);
  // The reference-sensor file of the group is the 761 nm image.
  EXPECT_EQ(f.panel_args.panel_groups[0].file(kReferenceSensor), "/p/KV730_0001_761nm.tif");
  EXPECT_EQ(f.panel_args.flat_field, "/flat.bin");
  EXPECT_EQ(f.irradiance_args.output_folder, "/out");
  EXPECT_EQ(f.irradiance_args.panel_groups.size(), 1u);
  EXPECT_EQ(f.irradiance_args.standard_reflectances,
            (std::array<double, 8>{0.3606, 0.35, 0.3582, 0.3697, 0.3591, 0.3525, 0.3527, 0.3477}));
  EXPECT_EQ(f.stack_args.radiance_folder, fs::path("/out") / "辐亮度配准图像");
  // Empty because `radiation_f` is left off in the complete settings.
  EXPECT_FALSE(f.stack_args.reflectance.has_value());
  EXPECT_EQ(f.stack_args.exiftool.exiftool_path, "/opt/radcal/exiftool");
  // The driver gives the stack stage a 60-second limit for ExifTool.
  EXPECT_EQ(f.stack_args.exiftool_time_limit, std::chrono::seconds(60));
  EXPECT_EQ(f.sif_args.radiance_folder, fs::path("/out") / "辐亮度配准图像");
  EXPECT_EQ(f.sif_args.sif_folder, fs::path("/out") / "SIF图像");
  // The SIF stage gets the gains that `cal_DIS` returned, unchanged.
  EXPECT_EQ(f.sif_args.dls_gains, (std::vector<double>{1, 1}));
}

// The SIF images use the run's irradiance: the SIF stage runs only when both are asked for.
TEST(RunDriver, TheSifStageRunsOnlyWithIrradiance) {
  const struct {
    int irradiance, sif;
    RunOutcome outcome;
    std::vector<std::string> calls;
  } cases[] = {
      {1,
       1,
       RunOutcome::Finished,
       {"place_exiftool", "cal_gray_L", "cal_DIS", "cal_Image", "cal_SIF"}},
      {1, 0, RunOutcome::Finished, {"place_exiftool", "cal_gray_L", "cal_DIS", "cal_Image"}},
      {0, 0, RunOutcome::Finished, {"place_exiftool", "cal_Image"}},
      // Refused as the window's options never allow it.
      {0, 1, RunOutcome::Refused, {"place_exiftool"}},
  };
  // Every combination starts from the complete settings, so the panel is present and only these
  // two options change.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "irradiance " << c.irradiance << ", SIF " << c.sif);
    Settings settings = complete_settings();
    settings.DIS_out = c.irradiance;
    settings.SIF_out = c.sif;
    DriverRun run;
    run.start(settings);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.fakes.calls, c.calls);
  }
}

// Reflectance alone runs the panel and stack stages. The stack stage gets the panel radiance from
// `cal_gray_L` and all eight standard reflectances.
TEST(RunDriver, ReflectanceFormGivesPanelRadianceAndStandardReflectances) {
  Settings settings = complete_settings();
  settings.radiation_f = 1;
  settings.DIS_out = 0;
  settings.SIF_out = 0;
  DriverRun run;
  run.start(settings);
  EXPECT_EQ(run.fakes.calls,
            (std::vector<std::string>{"place_exiftool", "cal_gray_L", "cal_Image"}));
  ASSERT_TRUE(run.fakes.stack_args.reflectance);
  EXPECT_EQ(run.fakes.stack_args.reflectance->folder, fs::path("/out") / "反射率配准图像");
  EXPECT_EQ(run.fakes.stack_args.reflectance->panel_radiance, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(run.fakes.stack_args.reflectance->standard_reflectances.size(), 8u);
}

TEST(RunDriver, WithoutPanelOnlyTheStacksAreMadeAndTheyTakeNoReflectance) {
  // No panel is chosen, and none is needed when reflectance, irradiance and SIF are all off; the
  // panel checks pass and only `cal_Image` runs.
  Settings settings;  // no panel chosen: it is not needed
  settings.tif_input_path = "/flight";
  settings.tif_output_path = "/out";
  settings.NU_input_path = "/flat.bin";
  settings.DIS_out = 0;
  settings.SIF_out = 0;
  settings.mode = Mode::kAllBand;
  DriverRun run;
  run.start(settings);
  EXPECT_EQ(run.outcome, RunOutcome::Finished);
  EXPECT_EQ(run.fakes.calls, (std::vector<std::string>{"place_exiftool", "cal_Image"}));
  EXPECT_EQ(run.progress.status, "-> 相机图像配准中...\n-> 数据处理已完成...\n");
  EXPECT_FALSE(run.fakes.stack_args.reflectance.has_value());
}

// After `cal_DIS` the driver checks the gains. All ones go on; all zeros stop with one message;
// any other mix stops with a different one. A stage that stops itself gets only the driver's stop
// line added.
TEST(RunDriver, IrradianceStopsAndGainChecks) {
  const struct {
    const char* name;
    bool stops;
    std::vector<double> gains;
    RunOutcome outcome;
    const char* tail;
  } cases[] = {
      {"gains all 1", false, {1, 1, 1}, RunOutcome::Finished, "-> 数据处理已完成...\n"},
      {"gains all 0",
       false,
       {0, 0, 0},
       RunOutcome::Stopped,
       "-> DIS辐照度响应异常！\n-> 数据异常停止处理 \n"},
      {"gains mixed",
       false,
       {1, 0, 1},
       RunOutcome::Stopped,
       "-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n"},
      // Gains that add up to their count without any being 1 are no good exposures either.
      {"gains 0 and 2",
       false,
       {0, 2},
       RunOutcome::Stopped,
       "-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n"},
      {"gains 0.5 and 1.5",
       false,
       {0.5, 1.5},
       RunOutcome::Stopped,
       "-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n"},
      {"gains 0, 0, 2, 2",
       false,
       {0, 0, 2, 2},
       RunOutcome::Stopped,
       "-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n"},
      {"failure triple",
       true,
       {},
       RunOutcome::Stopped,
       "-> stage's own line\n-> 数据异常停止处理！\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = complete_settings();
    DriverRun run;
    run.fakes.gains = c.gains;
    run.fakes.irradiance_stops = c.stops;
    run.start(settings);
    EXPECT_EQ(run.outcome, c.outcome);
    const std::string& status = run.progress.status;
    // Only the tail is compared, since the stage lines before it are the same in every case.
    EXPECT_TRUE(status.ends_with(c.tail)) << status;
    EXPECT_EQ(run.ui.events.back(), "enable");
    if (c.outcome == RunOutcome::Stopped) {
      // A stop after irradiance leaves `cal_DIS` as the last stage called, so no stacks or SIF
      // images are made.
      EXPECT_EQ(run.fakes.calls.back(), "cal_DIS");
    }
  }
}

// Faults thrown inside a stage become a status line and a Failed outcome rather than a warning
// dialog. Both kinds of `Error` and a plain `std::exception` are caught.
TEST(RunDriver, StageFaultsBecomeAStatusLineAndTheControlsComeBack) {
  const struct {
    const char* name;
    std::function<void()> fault;
    const char* line;
  } cases[] = {
      {"radcal error",
       [] { throw Error("/flight/KV730_0003_761nm.tif", "tag <Camera:IrradianceGain> not found"); },
       "-> /flight/KV730_0003_761nm.tif: tag <Camera:IrradianceGain> not found\n"},
      // A fault of the catalogue reaches the operator in Chinese, with the whole path.
      {"catalogue error",
       [] {
         throw Error(Message(MessageId::xmp_tag_not_found, "/flight/KV730_0003_761nm.tif",
                             "<Camera:IrradianceGain>"));
       },
       "-> XMP数据包中未找到标签<Camera:IrradianceGain>：/flight/KV730_0003_761nm.tif\n"},
      {"other exception", [] { throw std::runtime_error("bad_alloc-like fault"); },
       "-> bad_alloc-like fault\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = complete_settings();
    DriverRun run;
    RunStages stages = run.fakes.stages();
    // Replaces only the stack stage, so the panel and irradiance stages run normally before the
    // fault.
    stages.cal_Image = [&](const StackStageInputs&, Progress&) {
      c.fault();
      return StackStageResult{};
    };
    run.outcome = start_cal(settings, stages, run.ui, run.progress);
    EXPECT_EQ(run.outcome, RunOutcome::Failed);
    // The fault line follows right after the line of the stage that threw it.
    EXPECT_TRUE(run.progress.status.ends_with(std::string("-> 相机图像配准中...\n") + c.line))
        << run.progress.status;
    EXPECT_EQ(run.ui.events, (std::vector<std::string>{"disable", "clear", "enable"}));
  }
}

// A stage left null fails the run with a line naming it, after the earlier stages have run.
TEST(RunDriver, AMissingStageIsReportedNotCalled) {
  Settings settings = complete_settings();
  DriverRun run;
  RunStages stages = run.fakes.stages();
  stages.cal_SIF = nullptr;
  run.outcome = start_cal(settings, stages, run.ui, run.progress);
  EXPECT_EQ(run.outcome, RunOutcome::Failed);
  EXPECT_TRUE(run.progress.status.ends_with("-> 此版本中没有处理步骤cal_SIF\n"))
      << run.progress.status;
  EXPECT_EQ(run.ui.events.back(), "enable");
}

// Leaving the window and a signal stop both end the run as Abandoned.
TEST(RunDriver, LeavingDuringARunEndsItWithoutTouchingTheWindowAgain) {
  // The operator leaving the window, and a stop requested by a signal on the command line.
  const std::function<void()> ends[] = {[] { throw RunAbandoned{}; },
                                        [] { throw StopRequested(SIGINT); }};
  for (const auto& end : ends) {
    Settings settings = complete_settings();
    DriverRun run;
    RunStages stages = run.fakes.stages();
    stages.cal_Image = [&](const StackStageInputs&, Progress&) -> StackStageResult {
      end();
      return {};
    };
    run.outcome = start_cal(settings, stages, run.ui, run.progress);
    EXPECT_EQ(run.outcome, RunOutcome::Abandoned);
    // No "enable" is recorded: after an abandoned run the driver does not touch the window again.
    EXPECT_EQ(run.ui.events, (std::vector<std::string>{"disable", "clear"}));
  }
}

// A run into a real output folder whose panel stage registered tile 2 (778 nm) only by falling
// back.
struct FallbackRun {
  // A real temporary folder for the output, so the driver writes the log and the record to disk.
  testing::TempDir dir;
  Settings settings = complete_settings();
  DriverRun run;
  RunRecord record;

  void start() {
    // Set here rather than at construction because `dir` gets its path only at run time.
    settings.tif_output_path = dir.path();
    RunStages stages = run.fakes.stages();
    stages.cal_gray_L = [this](const PanelStageInputs&, Progress&) {
      run.fakes.calls.push_back("cal_gray_L");
      PanelStageResult r(PanelRadiance{{0.1, 0.2, 0.3}, {{0.1, 0.2, 0.3}}});
      // The 761 nm tile has no homography; the 778 nm one is scaled by 2, and `run.json` shows
      // that as 2.0 in its first cell.
      r.homographies = PanelHomographies{{Homography{1, 0, 0, 0, 1, 0, 0, 0, 1}, std::nullopt,
                                          Homography{2, 0, 0, 0, 2, 0, 0, 0, 1}}};
      // These four counts appear in that order in `kPanelFallbackLine`.
      RegistrationReport fell_back{RegistrationOutcome::too_few_inliers, {147, 300, 16, 13}};
      RegistrationReport good{RegistrationOutcome::estimated, {900, 2400, 310, 280}};
      // Only two tiles have reports, so the fallback summary counts 2 panel tiles, not 3.
      r.registration = PanelRegistrationReports{{good, std::nullopt, fell_back}};
      return r;
    };
    // Passing a record makes the driver fill it; `summarise_fallbacks` then reads the fallbacks
    // from it.
    run.outcome = start_cal(settings, stages, run.ui, run.progress, &record);
  }
};

// The same text is expected in the status area, at the end of `error.log`, and in the record's
// fallback lines.
constexpr const char* kPanelFallbackLine =
    "定标板 KV730_0001 778nm 配准回退: too few inliers (reference descriptors 147, other "
    "descriptors 300, good matches 16, inliers 13); 改用 Default A";

TEST(RunDriver, APanelFallbackGivesAStatusLineAndAnErrorLogLineAndTheRunGoesOn) {
  FallbackRun f;
  f.start();
  EXPECT_EQ(f.run.outcome, RunOutcome::Finished) << f.run.progress.status;
  // The fallback line comes right after the panel stage line, before irradiance begins, and the
  // run still finishes.
  EXPECT_EQ(f.run.progress.status, std::string("-> 定标板数据提取中...\n-> ") + kPanelFallbackLine +
                                       "\n-> DIS太阳入射辐照度提取中...\n-> 相机图像配准中...\n"
                                       "-> SIF日光诱导叶绿素荧光计算中...\n-> 数据处理已完成...\n");
  const std::string log = testing::read_file(f.dir.path() / kRadianceFolder / "error.log");
  // Only the end is compared, because the part before "]  " differs from run to run.
  EXPECT_TRUE(log.ends_with(std::string("]  ") + kPanelFallbackLine + "\n")) << log;
  const FallbackSummary summary = summarise_fallbacks(f.record);
  EXPECT_EQ(summary.panel_tiles, 2);
  EXPECT_EQ(summary.panel_fallbacks, 1);
  EXPECT_EQ(fallback_summary_line(summary),
            "registration fallbacks: 1 of 2 panel tiles, 0 of 0 capture bands (see error.log)");
}

// A log planted as a link in a shared output folder stops the run before any stage, and nothing
// is written through it.
TEST(RunDriver, ALinkInPlaceOfTheErrorLogStopsTheRunBeforeAnyStage) {
  FallbackRun f;
  testing::TempDir elsewhere;
  std::ofstream(elsewhere / "notes.txt") << "kept\n";
  fs::create_directories(f.dir / kRadianceFolder);
  // The log path is a link to a file outside the output folder.
  fs::create_symlink(elsewhere / "notes.txt", f.dir / kRadianceFolder / "error.log");
  f.start();
  // Failed, with only the placement called: the log is checked before any stage.
  EXPECT_EQ(f.run.outcome, RunOutcome::Failed);
  EXPECT_EQ(f.run.fakes.calls, std::vector<std::string>{"place_exiftool"});
  EXPECT_NE(f.run.progress.status.find((f.dir / kRadianceFolder / "error.log").string()),
            std::string::npos)
      << f.run.progress.status;
  // The file behind the link keeps its content, so nothing was appended through the link.
  EXPECT_EQ(testing::read_file(elsewhere / "notes.txt"), "kept\n");
}

TEST(RunDriver, StrictStopsAfterThePanelStageWhenATileFellBack) {
  FallbackRun f;
  // With this option set, a single tile that fell back stops the run after the panel stage.
  f.settings.stop_on_panel_fallback = true;
  f.start();
  EXPECT_EQ(f.run.outcome, RunOutcome::Stopped);
  EXPECT_EQ(f.run.fakes.calls, (std::vector<std::string>{"place_exiftool", "cal_gray_L"}));
  EXPECT_TRUE(f.run.progress.status.ends_with(std::string(kPanelFallbackLine) +
                                              "\n-> 定标板配准回退, 按 --strict 停止处理！\n"))
      << f.run.progress.status;
  EXPECT_EQ(f.run.ui.events.back(), "enable");
  // The record of the stopped run says why.
  const auto j = nlohmann::json::parse(testing::read_file(f.dir.path() / "run.json"));
  EXPECT_EQ(j["outcome"], "stopped");
  EXPECT_EQ(j["fallbacks"]["panel_fallbacks"], 1);
}

TEST(RunDriver, TheRunRecordIsWrittenWholeAndReadsBack) {
  FallbackRun f;
  f.start();
  ASSERT_EQ(f.run.outcome, RunOutcome::Finished);
  // No ".partial" file is left next to the record after a finished run.
  EXPECT_FALSE(fs::exists(f.dir.path() / "run.json.partial"));
  const auto j = nlohmann::json::parse(testing::read_file(f.dir.path() / "run.json"));
  EXPECT_EQ(j["record_version"], 1);
  EXPECT_EQ(j["program"]["version"], program_version());
  EXPECT_EQ(j["outcome"], "finished");
  EXPECT_EQ(j["settings"]["input_folder"], "/flight");
  EXPECT_EQ(j["settings"]["mode"], "three");
  // No `gray_f` override here, so the record shows the 761 nm default.
  EXPECT_EQ(j["settings"]["standard_reflectances"]["761"], 0.3601);
  EXPECT_EQ(j["inputs"]["panel_images"].size(), 3u);

  const auto& panel = j["panel"];
  EXPECT_EQ(panel["homographies_from"], "registered in this run");
  EXPECT_EQ(panel["bands"], nlohmann::json::array({750, 761, 778}));
  const auto& tiles = panel["groups"][0]["tiles"];
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0]["registration"]["outcome"], "estimated");
  EXPECT_TRUE(tiles[0]["fallback"].is_null());
  // A tile without a homography is written as JSON null, not left out.
  EXPECT_TRUE(tiles[1]["homography"].is_null());
  EXPECT_EQ(tiles[2]["band"], "778nm");
  EXPECT_EQ(tiles[2]["registration"]["outcome"], "too few inliers");
  EXPECT_EQ(tiles[2]["registration"]["inliers"], 13);
  EXPECT_EQ(tiles[2]["fallback"], "Default A");
  EXPECT_EQ(tiles[2]["homography"][0][0], 2.0);
  EXPECT_EQ(tiles[0]["region"], nlohmann::json::array({1, 2, 3, 4}));
  EXPECT_EQ(panel["groups"][0]["radiance"], nlohmann::json::array({0.1, 0.2, 0.3}));

  // The fake irradiance: bands in stack order, one column per capture group.
  EXPECT_EQ(j["irradiance"]["bands"], nlohmann::json::array({750, 761, 778}));
  EXPECT_EQ(j["irradiance"]["values"][1], nlohmann::json::array({3.0, 4.0}));
  std::vector<std::string> stages;
  for (const auto& s : j["stages"]) {
    stages.push_back(s["stage"]);
    EXPECT_GE(s["seconds"].get<double>(), 0.0);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"cal_gray_L", "cal_DIS", "cal_Image", "cal_SIF"}));
  // Product paths are relative to the output folder; the error log is listed because the fallback
  // wrote to it.
  EXPECT_EQ(j["products"], nlohmann::json::array({std::string(kRadianceFolder) + "/error.log",
                                                  "DIS太阳入射辐照度.xls"}));
  EXPECT_EQ(j["status_lines"].back(), "-> 数据处理已完成...");
  EXPECT_EQ(j["fallbacks"]["lines"], nlohmann::json::array({kPanelFallbackLine}));
}

}  // namespace
}  // namespace radcal

namespace radcal {
namespace {

// The maps come last, from run.json as it stands then, and join the record's products and stages;
// without the stage the run says so rather than skip them.
TEST(RunDriver, TheMapsStageRunsLastFromTheRecordAndIsRecorded) {
  // The same run with the maps stage supplied and with it left out.
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "offered" : "missing");
    testing::TempDir dir;
    Settings settings = complete_settings();
    settings.tif_output_path = dir.path();
    settings.maps = true;
    DriverRun run;
    RunStages stages = run.fakes.stages();
    nlohmann::json record_seen;
    if (offered) {
      // The maps stage reads `run.json` from disk at the moment it is called, which shows what the
      // record held before it.
      stages.maps = [&](const fs::path& output, Progress&) {
        run.fakes.calls.push_back("maps");
        record_seen = nlohmann::json::parse(testing::read_file(output / "run.json"));
        return FlightMaps{output / "足迹.gpkg", {output / "地图" / "辐亮度.tif"}};
      };
    }
    RunRecord record;
    run.outcome = start_cal(settings, stages, run.ui, run.progress, &record);
    if (!offered) {
      EXPECT_EQ(run.outcome, RunOutcome::Failed);
      EXPECT_TRUE(run.progress.status.ends_with("-> 此版本中没有处理步骤maps\n"))
          << run.progress.status;
      // A missing maps stage fails the run at that point, after the other stages.
      continue;
    }
    EXPECT_EQ(run.outcome, RunOutcome::Finished);
    EXPECT_EQ(run.fakes.calls, (std::vector<std::string>{"place_exiftool", "cal_gray_L", "cal_DIS",
                                                         "cal_Image", "cal_SIF", "maps"}));
    EXPECT_TRUE(run.progress.status.ends_with(
        "-> SIF日光诱导叶绿素荧光计算中...\n-> 飞行地图制作中...\n-> 数据处理已完成...\n"))
        << run.progress.status;
    // What the maps were laid from: the run's products so far, the maps not yet among them.
    ASSERT_TRUE(record_seen.is_object());
    EXPECT_EQ(record_seen["settings"]["maps"], true);
    // While the maps are being made, the record lists only the products so far.
    EXPECT_EQ(record_seen["products"], nlohmann::json::array({"DIS太阳入射辐照度.xls"}));
    // The record as the run ends: the maps listed, their stage timed.
    const auto j = nlohmann::json::parse(testing::read_file(dir.path() / "run.json"));
    EXPECT_EQ(j["outcome"], "finished");
    // The maps' files are appended in the order the stage returned them, relative to the output
    // folder.
    EXPECT_EQ(j["products"],
              nlohmann::json::array({"DIS太阳入射辐照度.xls", "足迹.gpkg", "地图/辐亮度.tif"}));
    EXPECT_EQ(j["stages"].back()["stage"], "maps");
    // The in-memory record keeps full paths, while `run.json` stores them relative to the output
    // folder.
    EXPECT_EQ(record.products.back(), dir.path() / "地图" / "辐亮度.tif");
  }
}

}  // namespace
}  // namespace radcal
