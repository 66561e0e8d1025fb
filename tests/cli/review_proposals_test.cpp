// The review window as `radcal pick` opens it, in a real X server (Xvfb) driven by xdotool: it
// proposes the panel found on every tile, keys alone accept the proposals, a drag replaces one
// tile's, and a group without a panel waits for a drag. Skipped where either program is missing.
//
// With RADCAL_SHOTS_DIR and RADCAL_XVFB_FBDIR set (scripts/review-shots.sh), each scenario also
// leaves a dump of the screen and the window's place there, for docs/review-proposed-*.png.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/capture_group.hpp"
#include "common/messages.hpp"
#include "panel/panel_finder.hpp"
#include "panel/region_file.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

bool have_program(const std::string& name) {
  return std::system(fmt::format("command -v {} > /dev/null 2>&1", name).c_str()) == 0;
}

// The window shows the 2400 x 600 canvas at 960 x 240: window x w reports display x
// floor(2.5 w), and an unzoomed display point is a canvas point.
int display_of(int window_coordinate) {
  return window_coordinate * 5 / 2;
}

class ReviewProposals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("Xvfb") || !have_program("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  }

  // A simulated three-band flight with one panel group; its panel images in name order.
  std::vector<fs::path> simulate(const std::string& extra) {
    const fs::path flight = dir / "flight";
    const std::string command = fmt::format(
        "'{}' simulate --out '{}' --captures 1 --lines 1 --panel-groups 1 --mode three "
        "--seed 7 {} > '{}' 2>&1",
        RADCAL_EXE, flight.string(), extra, (dir / "simulate.out").string());
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_file(dir / "simulate.out");
    std::vector<fs::path> panel;
    for (const auto& entry : fs::directory_iterator(flight / "panel"))
      panel.push_back(entry.path());
    std::sort(panel.begin(), panel.end());
    return panel;
  }

  // Runs `radcal pick` on the panel images under Xvfb and plays `body` once the window waits for
  // its key: shell functions drag X0 Y0 X1 Y1 (window coordinates), key, and shot NAME.
  int pick(const std::string& body) {
    const std::string script = fmt::format(
        R"sh(set -e
env -u QT_QPA_PLATFORM '{exe}' pick --mode three --out '{out}' --panel '{panel}'/*.tif > '{log}' 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for i in $(seq 1 1800); do grep -q '按任意键' '{log}' && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
wid=$(xdotool search --onlyvisible --name '^KV730_0001$' | head -n 1)
[ -n "$wid" ] || {{ echo "no review window"; exit 1; }}
drag() {{
  xdotool mousemove --window "$wid" "$1" "$2" mousedown 1
  xdotool mousemove --window "$wid" $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  xdotool mousemove --window "$wid" "$3" "$4" mouseup 1
}}
key() {{
  xdotool windowfocus --sync "$wid" 2> /dev/null || true
  xdotool key space
}}
# Waits for a line the program prints.
said() {{
  for i in $(seq 1 600); do grep -qF "$1" '{log}' && return 0; sleep 0.1; done
  echo "never said: $1"; return 1
}}
shot() {{
  [ -n "${{RADCAL_SHOTS_DIR:-}}" ] || return 0
  sleep 1  # the last drawing reaches the screen
  cp "$RADCAL_XVFB_FBDIR/Xvfb_screen0" "$RADCAL_SHOTS_DIR/$1.xwd"
  xdotool getwindowgeometry --shell "$wid" > "$RADCAL_SHOTS_DIR/$1.geometry"
}}
{body}
wait $pid
)sh",
        fmt::arg("exe", RADCAL_EXE), fmt::arg("out", regions.string()),
        fmt::arg("panel", (dir / "flight" / "panel").string()), fmt::arg("log", log.string()),
        fmt::arg("body", body));
    const fs::path file = dir / "drive.sh";
    std::ofstream(file) << script;
    return std::system(fmt::format("timeout 600 '{}' sh '{}' > '{}' 2>&1", RADCAL_WITH_XVFB,
                                   file.string(), (dir / "xvfb.out").string())
                           .c_str());
  }

  std::string output() const {
    return testing::read_file(log) + testing::read_file(dir / "xvfb.out");
  }

  testing::TempDir dir;
  fs::path regions = dir / "regions.json";
  fs::path log = dir / "pick.out";
};

using Sources = std::vector<std::optional<RegionSource>>;

TEST_F(ReviewProposals, KeysAloneAcceptThePanelFoundOnEveryTile) {
  const std::vector<fs::path> panel = simulate("");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(pick("shot review-proposed-found\nkey"), 0) << output();
  EXPECT_NE(testing::read_file(log).find(
                message_text(Message(MessageId::review_status_found, {}, "KV730_0001"))),
            std::string::npos)
      << output();

  const PanelRegionFile file = read_panel_regions(regions, 3);
  const AutoPanelPicks automatic = find_panel_regions(read_panel_groups(panel, Mode::kThreeBand));
  EXPECT_EQ(file.regions, automatic.gray_area);
  ASSERT_TRUE(file.sources);
  EXPECT_EQ(*file.sources, (PanelRegionSources{Sources(3, RegionSource::found)}));
}

TEST_F(ReviewProposals, ADragReplacesTheProposalOfItsTileAlone) {
  const std::vector<fs::path> panel = simulate("");
  ASSERT_FALSE(HasFailure());
  // A drag inside the simulated panel on the 778 nm tile, pressed at its top left.
  const auto truth =
      nlohmann::json::parse(testing::read_file(dir / "flight" / "panel-regions.json"));
  const auto& t = truth["regions"][0][2];
  // Odd window coordinates land on whole display pixels without float trouble.
  const int press_x = ((t[2].get<int>() + 10) * 2 / 5) | 1,
            press_y = ((t[3].get<int>() + 10) * 2 / 5) | 1;
  const int release_x = ((t[0].get<int>() - 10) * 2 / 5) | 1,
            release_y = ((t[1].get<int>() - 10) * 2 / 5) | 1;
  ASSERT_EQ(pick(fmt::format("drag {} {} {} {}\nshot review-proposed-replaced\nkey", press_x,
                             press_y, release_x, release_y)),
            0)
      << output();

  const PanelRegionFile file = read_panel_regions(regions, 3);
  const AutoPanelPicks automatic = find_panel_regions(read_panel_groups(panel, Mode::kThreeBand));
  ASSERT_EQ(file.regions.size(), 1u);
  EXPECT_EQ(file.regions[0][0], automatic.gray_area[0][0]);
  EXPECT_EQ(file.regions[0][1], automatic.gray_area[0][1]);
  EXPECT_EQ(file.regions[0][2], (PanelRect{display_of(release_x), display_of(release_y),
                                           display_of(press_x), display_of(press_y)}));
  ASSERT_TRUE(file.sources);
  EXPECT_EQ(*file.sources,
            (PanelRegionSources{{RegionSource::found, RegionSource::found, RegionSource::drawn}}));
}

TEST_F(ReviewProposals, AGroupWithoutAPanelWaitsForADragWhateverKeysArePressed) {
  simulate("--no-panel --second-object textured-square");
  ASSERT_FALSE(HasFailure());
  const std::string refused = message_text(
      Message(MessageId::review_status_key_refused, {}, "KV730_0001", "750nm、761nm、778nm"));
  // Two keys, each refused; the window is still there for the drag, which then ends the group.
  const std::string body = fmt::format(R"sh(key
said '{refused}'
key
for i in $(seq 1 600); do [ "$(grep -cF '{refused}' '{log}')" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -cF '{refused}' '{log}')" -ge 2 ] || {{ echo "second key not refused"; exit 1; }}
xdotool search --onlyvisible --name '^KV730_0001$' > /dev/null || {{ echo "the window closed"; exit 1; }}
shot review-proposed-no-panel
drag 101 41 141 81
key)sh",
                                       fmt::arg("refused", refused), fmt::arg("log", log.string()));
  ASSERT_EQ(pick(body), 0) << output();

  const PanelRegionFile file = read_panel_regions(regions, 3);
  ASSERT_EQ(file.regions.size(), 1u);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(file.regions[0][static_cast<std::size_t>(m)],
              (PanelRect{352 + 800 * m, 202, 252 + 800 * m, 102}))
        << m;
  }
  ASSERT_TRUE(file.sources);
  EXPECT_EQ(*file.sources, (PanelRegionSources{Sources(3, RegionSource::drawn)}));
}

}  // namespace
}  // namespace radcal
