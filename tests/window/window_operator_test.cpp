// The window as an operator uses it: the program itself under a real X server (Xvfb), driven by
// synthetic mouse and key events from xdotool, on a simulated flight. Skipped where either program
// is missing.
//
// The dialogs open in the folders the program remembers (its settings file, written here first),
// so that a dialog needs a file name at most. Control positions are window coordinates inside the
// controls the main window places at fixed positions.

#include <fmt/core.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run_driver.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

bool have_program(const std::string& name) {
  return std::system(fmt::format("command -v {} > /dev/null 2>&1", name).c_str()) == 0;
}

// A simulated three-band flight with one panel group, and the remembered dialog folders that
// point every picker at its part of it.
struct Flight {
  fs::path folder, out, config, log;

  explicit Flight(const testing::TempDir& dir, int captures)
      : folder(dir / "flight"), out(dir / "out"), config(dir / "config"), log(dir / "radcal.out") {
    const std::string simulate = fmt::format(
        "'{}' simulate --out '{}' --captures {} --lines 1 --panel-groups 1 "
        "--mode three --seed 7 > '{}' 2>&1",
        RADCAL_EXE, folder.string(), captures, (dir / "simulate.out").string());
    EXPECT_EQ(std::system(simulate.c_str()), 0) << testing::read_file(dir / "simulate.out");
    fs::create_directories(out);
    fs::create_directories(config / "radcal");
    std::ofstream(config / "radcal" / "radcal.conf")
        << "[folders]\n"
        << "tif_input_path=" << (folder / "input").string() << "\n"
        << "NU_input_path=" << folder.string() << "\n"
        << "tif_output_path=" << out.string() << "\n"
        << "gray_path=" << (folder / "panel").string() << "\n";
  }
};

// Starts the program in a zh_CN locale with the flight's settings file, and the shell functions
// the scenarios use.
std::string prelude(const Flight& flight) {
  return fmt::format(
      R"(set -e
export XDG_CONFIG_HOME='{config}' LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset QT_QPA_PLATFORM
'{exe}' > '{log}' 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
# Prints the id of the visible window whose name matches $1, waiting up to 60 s for it.
wait_window() {{
  for i in $(seq 1 1200); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    sleep 0.05
  done
  echo "no window $1" >&2; return 1
}}
wait_gone() {{
  for i in $(seq 1 1200); do
    xdotool search --onlyvisible --name "$1" > /dev/null 2>&1 || return 0
    sleep 0.05
  done
  echo "window $1 stays" >&2; return 1
}}
main=$(wait_window '^Rad_Calibration_KV730$')
click() {{ xdotool mousemove --window "$main" "$1" "$2" click 1; }}
# Answers the dialog titled $1: the file names $2 (none: the folder it opened in), then Return.
dialog() {{
  d=$(wait_window "^$1\$")
  xdotool windowfocus --sync "$d" 2> /dev/null || true
  sleep 0.3
  if [ -n "$2" ]; then xdotool type --delay 10 "$2"; fi
  xdotool key Return
  wait_gone "^$1\$"
}}
panel_files='"KV730_0001_750nm.tif" "KV730_0001_761nm.tif" "KV730_0001_778nm.tif"'
)",
      fmt::arg("config", flight.config.string()), fmt::arg("exe", RADCAL_EXE),
      fmt::arg("log", flight.log.string()));
}

// Runs the script under Xvfb; its exit status.
int under_xvfb(const testing::TempDir& dir, const std::string& script) {
  const fs::path file = dir / "drive.sh";
  std::ofstream(file) << script;
  const std::string command = fmt::format("timeout 600 '{}' sh '{}' > '{}' 2>&1", RADCAL_WITH_XVFB,
                                          file.string(), (dir / "xvfb.out").string());
  return std::system(command.c_str());
}

// "milliseconds status" as the script wrote them.
std::pair<long, int> timing(const fs::path& file) {
  std::istringstream in(testing::read_file(file));
  long ms = -1;
  int status = -1;
  in >> ms >> status;
  std::printf("from the exit button to the end of the program: %ld ms\n", ms);
  return {ms, status};
}

// Opens the stack and reads every band in full: a file cut short fails here.
void expect_whole_stack(const fs::path& file, int bands) {
  SCOPED_TRACE(file.string());
  GDALAllRegister();
  CPLErrorReset();
  std::unique_ptr<GDALDataset> dataset(
      GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(dataset) << CPLGetLastErrorMsg();
  ASSERT_EQ(dataset->GetRasterCount(), bands);
  ASSERT_EQ(dataset->GetRasterXSize(), 800);
  ASSERT_EQ(dataset->GetRasterYSize(), 600);
  std::vector<double> values(800 * 600);
  for (int band = 1; band <= bands; ++band) {
    EXPECT_EQ(dataset->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, 800, 600, values.data(), 800,
                                                     600, GDT_Float64, 0, 0),
              CE_None)
        << CPLGetLastErrorMsg();
  }
  EXPECT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();
}

class WindowOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("Xvfb") || !have_program("xdotool")) {
      GTEST_SKIP() << "needs Xvfb and xdotool";
    }
  }
};

TEST_F(WindowOperator, ClicksDuringPickingChangeNothingAndExitEndsARunAtOnceWithWholeProducts) {
  testing::TempDir dir;
  // The input picker takes whole five-file exposures: five three-band exposures are 15 files.
  constexpr int kCaptures = 5;
  const Flight flight(dir, kCaptures);
  ASSERT_FALSE(HasFailure());

  // The drag lies inside the simulated panel: release corner first in the truth file. The window
  // shows the 2400 x 600 canvas at 960 x 240, so a window x is a display x times 0.4.
  const auto truth =
      nlohmann::json::parse(testing::read_file(flight.folder / "panel-regions.json"));
  const auto& t = truth["regions"][0][0];
  const int press_x = (t[2].get<int>() + 6) * 2 / 5 + 1,
            press_y = (t[3].get<int>() + 6) * 2 / 5 + 1;
  const int release_x = (t[0].get<int>() - 6) * 2 / 5, release_y = (t[1].get<int>() - 6) * 2 / 5;
  const fs::path timing_file = dir / "timing";

  std::string script = prelude(flight);
  script += fmt::format(
      R"(click 645 30
dialog '请选择一个目录' ''
click 645 70
dialog '请选择一个文件' 'flatfield.bin'
click 645 150
dialog '请选择一个目录' ''
click 210 198
click 210 238
click 80 300
dialog '请选择图像' "$panel_files"
click 240 300
review=$(wait_window '^KV730_0001$')
# While the group is prepared, then while it waits for its key: a second picking, a start, and
# once each (twice would undo a click) the all-band box and the reflectance box. The main window
# is raised first, as clicking it does under a window manager: the review window lies over it.
xdotool windowraise "$main"
click 240 300; click 250 600; click 30 238
for i in $(seq 1 1200); do grep -q '按任意键' '{log}' && break; sleep 0.05; done
click 240 300; click 250 600; click 210 238
xdotool windowraise "$review"
xdotool mousemove --window "$review" {px} {py} mousedown 1
xdotool mousemove --window "$review" {mx} {my}
xdotool mousemove --window "$review" {rx} {ry} mouseup 1
xdotool windowfocus --sync "$review" 2> /dev/null || true
xdotool key space
wait_gone '^KV730_0001$'
click 250 600
for i in $(seq 1 2400); do
  ls '{reflectance}'/*.tif > /dev/null 2>&1 && break
  sleep 0.05
done
t0=$(date +%s%N)
click 440 600
set +e
wait $pid
status=$?
t1=$(date +%s%N)
echo "$(( (t1 - t0) / 1000000 )) $status" > '{timing}'
)",
      fmt::arg("log", flight.log.string()), fmt::arg("px", press_x), fmt::arg("py", press_y),
      fmt::arg("mx", (press_x + release_x) / 2), fmt::arg("my", (press_y + release_y) / 2),
      fmt::arg("rx", release_x), fmt::arg("ry", release_y),
      fmt::arg("reflectance", (flight.out / kReflectanceFolder).string()),
      fmt::arg("timing", timing_file.string()));
  ASSERT_EQ(under_xvfb(dir, script), 0)
      << testing::read_file(dir / "xvfb.out") << testing::read_file(flight.log);

  const auto [ms, status] = timing(timing_file);
  EXPECT_EQ(status, 0) << testing::read_file(flight.log);
  // The time is kept for the record only: on a loaded machine it says nothing. That the exit did
  // not wait for the work shows in the stacks below, fewer than the flight's exposures.
  RecordProperty("exit_to_end_ms", static_cast<int>(ms));
  // One picking, one prompt: no second picking began inside it.
  const std::string log = testing::read_file(flight.log);
  const std::string prompt = "按任意键";
  const auto first = log.find(prompt);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(prompt, first + 1), std::string::npos) << log;

  // The run began as set before the picking (three-band, reflectance on, irradiance off) and was
  // cut short; what it left is whole and under final names only.
  const std::regex stack_name("KV730_[0-9]{4}_Multi\\.tif");
  int reflectance_stacks = 0;
  for (const char* sub : {kRadianceFolder, kReflectanceFolder}) {
    ASSERT_TRUE(fs::is_directory(flight.out / sub)) << sub;
    for (const auto& entry : fs::directory_iterator(flight.out / sub)) {
      const std::string name = entry.path().filename().string();
      if (name == "error.log") continue;
      EXPECT_TRUE(std::regex_match(name, stack_name)) << sub << "/" << name;
      expect_whole_stack(entry.path(), 3);
      if (std::string(sub) == kReflectanceFolder) ++reflectance_stacks;
    }
  }
  EXPECT_GE(reflectance_stacks, 1);
  EXPECT_LT(reflectance_stacks, kCaptures) << "the run was over before the exit button";
  EXPECT_FALSE(fs::exists(flight.out / "DIS太阳入射辐照度.xls"));
}

TEST_F(WindowOperator, ExitDuringPickingEndsTheProgramAtOnceWithNoReviewWindowLeft) {
  testing::TempDir dir;
  const Flight flight(dir, 1);
  ASSERT_FALSE(HasFailure());
  const fs::path timing_file = dir / "timing";
  std::string script = prelude(flight);
  script += fmt::format(
      R"(click 80 300
dialog '请选择图像' "$panel_files"
click 240 300
wait_window '^KV730_0001$' > /dev/null
t0=$(date +%s%N)
click 440 600
set +e
wait $pid
status=$?
t1=$(date +%s%N)
echo "$(( (t1 - t0) / 1000000 )) $status" > '{timing}'
if xdotool search --name '^KV730_0001$' > /dev/null 2>&1; then echo "a review window is left"; exit 1; fi
)",
      fmt::arg("timing", timing_file.string()));
  ASSERT_EQ(under_xvfb(dir, script), 0)
      << testing::read_file(dir / "xvfb.out") << testing::read_file(flight.log);
  const auto [ms, status] = timing(timing_file);
  EXPECT_EQ(status, 0) << testing::read_file(flight.log);
  // The review window waits for its key for ever, so the program's end at all shows the exit
  // left it; the time is kept for the record only.
  RecordProperty("exit_to_end_ms", static_cast<int>(ms));
}

}  // namespace
}  // namespace radcal
