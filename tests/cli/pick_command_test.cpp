// `radcal pick` on a simulated flight's panel images in a real X server (Xvfb), driven by
// synthetic mouse and key events from xdotool; `radcal run` then uses the file it writes.
// Skipped where either program is missing. `radcal pick --auto` needs no display.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "panel/region_file.hpp"
#include "support/panel_fixture.hpp"
#include "support/panel_truth.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

bool have_program(const std::string& name) {
  return std::system(fmt::format("command -v {} > /dev/null 2>&1", name).c_str()) == 0;
}

// Runs radcal with the arguments, its output into `log`; returns the exit status.
int radcal(const std::string& arguments, const fs::path& log) {
  return std::system(
      fmt::format("'{}' {} > '{}' 2>&1", RADCAL_EXE, arguments, log.string()).c_str());
}

TEST(PickCommand, PicksOnASimulatedFlightUnderXvfbAndTheRunUsesThePicks) {
  if (!have_program("Xvfb") || !have_program("xdotool")) {
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  testing::TempDir dir;
  const fs::path flight = dir / "flight";
  ASSERT_EQ(radcal(fmt::format("simulate --out '{}' --captures 1 --lines 1 --panel-groups 1 "
                               "--mode three --seed 7",
                               flight.string()),
                   dir / "simulate.out"),
            0)
      << testing::read_file(dir / "simulate.out");
  const std::string panel = fmt::format("'{}'/*.tif", (flight / "panel").string());
  const fs::path regions = dir / "regions.json";
  const fs::path log = dir / "pick.out";

  // The window is 960 x 240 for the 2400 x 600 canvas: widget x reports display x / 0.4, and an
  // odd widget x lands on a whole display pixel without float trouble. The program says when
  // the group waits for its key; only then is its mouse handler installed.
  std::ostringstream script;
  script << "set -e\n"
         << "env -u QT_QPA_PLATFORM '" << RADCAL_EXE << "' pick --mode three --out '"
         << regions.string() << "' --panel " << panel << " > '" << log.string() << "' 2>&1 &\n"
         << "pid=$!\n"
         << "for i in $(seq 1 900); do grep -q '按任意键' '" << log.string()
         << "' && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
         << "wid=$(xdotool search --onlyvisible --name '^KV730_0001$' | head -n 1)\n"
         << "xdotool mousemove --window $wid 161 121 click 4\n"      // one notch at (402, 302)
         << "xdotool mousemove --window $wid 161 107 mousedown 1\n"  // press at (402, 267)
         << "xdotool mousemove --window $wid 170 115\n"
         << "xdotool mousemove --window $wid 177 123 mouseup 1\n"  // release at (442, 307)
         << "xdotool key space\n"
         << "wait $pid\n";
  const fs::path script_file = dir / "drive.sh";
  std::ofstream(script_file) << script.str();
  const std::string xvfb = fmt::format("timeout 180 '{}' sh '{}' > '{}' 2>&1", RADCAL_WITH_XVFB,
                                       script_file.string(), (dir / "xvfb.out").string());
  ASSERT_EQ(std::system(xvfb.c_str()), 0)
      << testing::read_file(log) << testing::read_file(dir / "xvfb.out");
  EXPECT_NE(testing::read_file(log).find("written to"), std::string::npos)
      << testing::read_file(log);

  // One zoom step of 1.1 around (402, 302): crop from column 39, row 30 at scale 544 / 600.
  const auto doc = nlohmann::json::parse(testing::read_file(regions));
  EXPECT_EQ(doc["mode"], 3);
  const nlohmann::json expected = {
      {{440, 308, 403, 272}, {1240, 308, 1203, 272}, {2040, 308, 2003, 272}}};
  ASSERT_EQ(doc["regions"], expected);
  ASSERT_EQ(doc["homographies"].size(), 1u);
  EXPECT_TRUE(doc["homographies"][0][1].is_null());
  EXPECT_EQ(doc["homographies"][0][0].size(), 3u);
  // The picked rectangle lies on the simulated panel (columns 395..450, rows 265..320 of this
  // seed's flight).
  const auto truth = nlohmann::json::parse(testing::read_file(flight / "panel-regions.json"));
  for (int m = 0; m < 3; ++m) {
    const auto& t = truth["regions"][0][m];
    const auto& r = doc["regions"][0][m];
    EXPECT_TRUE(r[2] >= t[2] && r[0] <= t[0] && r[3] >= t[3] && r[1] <= t[1]) << t << " " << r;
  }

  const fs::path out = dir / "out";
  ASSERT_EQ(radcal(fmt::format("run --input '{}' --flat-field '{}' --output '{}' --mode three "
                               "--reflectance --panel {} --panel-regions '{}'",
                               (flight / "input").string(), (flight / "flatfield.bin").string(),
                               out.string(), panel, regions.string()),
                   dir / "run.out"),
            0)
      << testing::read_file(dir / "run.out");
  EXPECT_TRUE(fs::exists(out / "反射率配准图像" / "KV730_0001_Multi.tif"))
      << testing::read_file(dir / "run.out");
}

// --auto needs no display: the simulator's scene options set the panel on the ground, and the
// truth's corners say where every tile shows it.
TEST(PickCommand, FindsThePanelWithoutAWindowOrSaysWhereItCannot) {
  testing::TempDir dir;
  const std::string no_display = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  const std::string flight_options =
      "--captures 1 --lines 1 --panel-groups 2 --mode three --seed 5 --second-object disc";
  ASSERT_EQ(radcal(fmt::format("simulate --out '{}' {} --panel-rotation 40 --panel-side 2.4 "
                               "--panel-offset 2,-1.5 --road",
                               (dir / "flight").string(), flight_options),
                   dir / "simulate.out"),
            0)
      << testing::read_file(dir / "simulate.out");
  ASSERT_EQ(radcal(fmt::format("simulate --out '{}' {} --no-panel --bright-soil",
                               (dir / "bare").string(), flight_options),
                   dir / "simulate.out"),
            0)
      << testing::read_file(dir / "simulate.out");
  EXPECT_FALSE(fs::exists(dir / "bare" / "panel-regions.json"));

  const fs::path regions = dir / "regions.json";
  const int status = std::system(
      fmt::format("{} '{}' pick --auto --mode three --out '{}' --panel '{}'/*.tif > '{}' 2>&1",
                  no_display, RADCAL_EXE, regions.string(), (dir / "flight" / "panel").string(),
                  (dir / "pick.out").string())
          .c_str());
  ASSERT_EQ(status, 0) << testing::read_file(dir / "pick.out");
  EXPECT_NE(testing::read_file(dir / "pick.out").find("KV730_0002: 750nm "), std::string::npos)
      << testing::read_file(dir / "pick.out");
  const PanelRegionFile file = read_panel_regions(regions, 6);  // two groups of three
  ASSERT_EQ(file.regions.size(), 2u);
  ASSERT_TRUE(file.homographies);
  // Every region found, none drawn.
  const std::vector<std::optional<RegionSource>> found(3, RegionSource::found);
  EXPECT_EQ(file.sources, (PanelRegionSources{found, found}));
  const auto truth =
      nlohmann::json::parse(testing::read_file(dir / "flight" / "truth" / "truth.json"));
  const char* tags[] = {"750nm", "761nm", "778nm"};
  for (std::size_t g = 0; g < 2; ++g)
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(fmt::format("group {}, tile {}", g, t));
      std::array<cv::Point2d, 4> corners;
      for (std::size_t k = 0; k < 4; ++k) {
        const auto& p = truth["panel"]["groups"][g]["panel_corners"][tags[t]][k];
        corners[k] = {p[0].get<double>(), p[1].get<double>()};
      }
      const auto panel = testing::corners_on_tile(
          corners, t, (*file.homographies)[g][static_cast<std::size_t>(t)]);
      const auto on_panel =
          testing::region_on_panel(file.regions[g][static_cast<std::size_t>(t)], t, panel);
      EXPECT_TRUE(on_panel.inside);
      EXPECT_GE(on_panel.coverage, 0.2);
    }

  const fs::path none = dir / "none.json";
  const int refused = std::system(
      fmt::format("{} '{}' pick --auto --mode three --out '{}' --panel '{}'/*.tif > '{}' 2>&1",
                  no_display, RADCAL_EXE, none.string(), (dir / "bare" / "panel").string(),
                  (dir / "refused.out").string())
          .c_str());
  EXPECT_NE(refused, 0);
  EXPECT_NE(testing::read_file(dir / "refused.out")
                .find("第1组标定板影像750nm中未找到标定板（明亮均匀、边缘较暗、完整可见的正方形），"
                      "请手动选取标定板范围：" +
                      (dir / "bare" / "panel" / "KV730_0001_750nm.tif").string()),
            std::string::npos)
      << testing::read_file(dir / "refused.out");
  EXPECT_FALSE(fs::exists(none));
}

TEST(PickCommand, RefusesAnIncompleteGroupWithoutWritingAFile) {
  testing::TempDir dir;
  const auto files = testing::write_panel_group(dir.path(), 5, 2);
  const fs::path out = dir / "regions.json";
  const fs::path log = dir / "out";
  // The refusal comes before any window, so no display is needed.
  const int status = std::system(
      fmt::format("QT_QPA_PLATFORM=offscreen '{}' pick --mode three --out '{}' --panel '{}' '{}' "
                  "> '{}' 2>&1",
                  RADCAL_EXE, out.string(), files[0].string(), files[1].string(), log.string())
          .c_str());
  EXPECT_NE(status, 0);
  EXPECT_NE(testing::read_file(log).find("未选择正确标定板！"), std::string::npos)
      << testing::read_file(log);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace radcal
