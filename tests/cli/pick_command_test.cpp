// `radcal pick` in a real X server (Xvfb), driven by synthetic mouse and key events from xdotool.
// Skipped where either program is missing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PickCommand, WritesTheRegionsPickedWithMouseAndKeyUnderXvfb) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) {
    GTEST_SKIP() << "needs xvfb-run and xdotool";
  }
  testing::TempDir dir;
  const auto files = testing::write_panel_group(dir.path(), 5, 3);
  const fs::path out = dir / "regions.json";
  const fs::path log = dir / "pick.out";

  // The window is 960 x 240 for a 2400 x 600 canvas: widget position = display point x 0.4,
  // taken half a display pixel in. The program says when the group waits for its key; only then
  // is its mouse handler installed.
  std::ostringstream script;
  script << "set -e\n"
         << "env -u QT_QPA_PLATFORM '" << RADCAL_EXE << "' pick --mode three --out '"
         << out.string() << "' --panel '" << files[0].string() << "' '" << files[1].string()
         << "' '" << files[2].string() << "' > '" << log.string() << "' 2>&1 &\n"
         << "pid=$!\n"
         << "for i in $(seq 1 600); do grep -q 'press any key' '" << log.string()
         << "' && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
         << "wid=$(xdotool search --onlyvisible --name '^KV730_0005$' | head -n 1)\n"
         << "xdotool mousemove --window $wid 161 121 click 4\n"  // one notch forward at (402, 302)
         << "xdotool mousemove --window $wid 41 21 mousedown 1\n"  // press at (102, 52)
         << "xdotool mousemove --window $wid 80 48\n"
         << "xdotool mousemove --window $wid 121 81 mouseup 1\n"  // release at (302, 202)
         << "xdotool key space\n"
         << "wait $pid\n";
  const fs::path script_file = dir / "drive.sh";
  std::ofstream(script_file) << script.str();

  const std::string command = "timeout 180 xvfb-run -a -s '-screen 0 1920x1080x24' sh '" +
                              script_file.string() + "' > '" + (dir / "xvfb.out").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << read_text(log) << read_text(dir / "xvfb.out");
  EXPECT_NE(read_text(log).find("written to"), std::string::npos) << read_text(log);

  const auto doc = nlohmann::json::parse(read_text(out));
  EXPECT_EQ(doc["mode"], 3);
  // One zoom step around (402, 302), then the drag: the same crop for every tile.
  const nlohmann::json expected = {
      {{313, 213, 131, 77}, {1113, 213, 931, 77}, {1913, 213, 1731, 77}}};
  EXPECT_EQ(doc["regions"], expected);
  ASSERT_EQ(doc["homographies"].size(), 1u);
  EXPECT_TRUE(doc["homographies"][0][1].is_null());
  EXPECT_EQ(doc["homographies"][0][0].size(), 3u);
  EXPECT_EQ(doc["homographies"][0][2].size(), 3u);
}

TEST(PickCommand, RefusesAnIncompleteGroupWithoutWritingAFile) {
  testing::TempDir dir;
  const auto files = testing::write_panel_group(dir.path(), 5, 2);
  const fs::path out = dir / "regions.json";
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + RADCAL_EXE +
                              "' pick --mode three --out '" + out.string() + "' --panel '" +
                              files[0].string() + "' '" + files[1].string() + "' > '" +
                              (dir / "out").string() + "' 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(read_text(dir / "out").find("未选择正确标定板！"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace radcal
