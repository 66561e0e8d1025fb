// A flight whose NIR modules see no texture round the panel: both NIR panel tiles fall back. The
// run says so (status lines, error.log, a closing summary), --strict refuses it, and the quality
// report shows the fallbacks in red, says everything in Chinese, and loads in a real browser at a
// desktop's and a phone's width without scrolling sideways.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>

#include "cli/program_run.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/visible_text.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::run_radcal;

class PoorNirPanelFlight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    const fs::path flight = dir_->path() / "flight";
    simulated_ = run_radcal("simulate --out " + quoted(flight) +
                            " --captures 2 --lines 1 --panel-groups 1 --poor-nir-panel-texture");
    std::string panel;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(flight / "panel"))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) panel += " " + quoted(f);
    const std::string common = " --input " + quoted(flight / "input") + " --flat-field " +
                               quoted(flight / "flatfield.bin") +
                               " --mode all --reflectance --irradiance --sif --panel" + panel +
                               " --panel-regions " + quoted(flight / "panel-regions.json");
    run_ = run_radcal("run --output " + quoted(out()) + common);
    strict_ = run_radcal("run --strict --output " + quoted(dir_->path() / "strict") + common);
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override { ASSERT_EQ(simulated_.status, 0) << simulated_.output; }

  static fs::path out() { return dir_->path() / "out"; }
  static fs::path report() { return out() / "质量报告.html"; }
  // Headless Chromium with a profile of its own, opening `page` with `what` ("--dump-dom").
  static testing::ProgramRun chromium(const fs::path& page, const std::string& what) {
    return testing::run_command(
        "chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--disable-component-update --disable-sync --no-first-run --hide-scrollbars "
        "--virtual-time-budget=10000 --user-data-dir=" +
        quoted(dir_->path() / "chromium-profile") + " " + what + " " +
        quoted(fs::path("file://" + page.string())) + " 2>/dev/null");
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::ProgramRun simulated_, run_, strict_;
};

TEST_F(PoorNirPanelFlight, EachFallbackGivesAStatusLineAnErrorLogLineAndTheSummary) {
  ASSERT_EQ(run_.status, 0) << run_.output;
  const std::string log = testing::read_file(out() / "辐亮度配准图像" / "error.log");
  for (const char* band : {"NIR01", "NIR02"}) {
    SCOPED_TRACE(band);
    const std::string line = std::string("定标板 KV730_\\d{4} ") + band +
                             " 配准回退: [a-z ]+ \\(reference descriptors \\d+, other "
                             "descriptors \\d+, good matches \\d+, inliers \\d+\\); 改用 Default A";
    EXPECT_TRUE(std::regex_search(run_.output, std::regex("-> " + line + "\n"))) << run_.output;
    EXPECT_TRUE(std::regex_search(log, std::regex("\\]  " + line + "\n"))) << log;
  }
  EXPECT_NE(run_.output.find("registration fallbacks: 2 of 4 panel tiles, 0 of 8 capture bands "
                             "(see error.log)\n"),
            std::string::npos)
      << run_.output;
  EXPECT_NE(run_.output.find("-> 数据处理已完成...\n"), std::string::npos);
}

TEST_F(PoorNirPanelFlight, StrictStopsBeforeAnyProductWithANonZeroExit) {
  EXPECT_EQ(strict_.status, 1) << strict_.output;
  EXPECT_NE(strict_.output.find("-> 定标板配准回退, 按 --strict 停止处理！\n"), std::string::npos)
      << strict_.output;
  EXPECT_FALSE(fs::exists(dir_->path() / "strict" / "辐亮度配准图像" / "KV730_0001_Multi.tif"));
  EXPECT_FALSE(fs::exists(dir_->path() / "strict" / "DIS太阳入射辐照度.xls"));
}

TEST_F(PoorNirPanelFlight, TheRunRecordReadsBack) {
  const auto j = nlohmann::json::parse(testing::read_file(out() / "run.json"));
  EXPECT_EQ(j["outcome"], "finished");
  EXPECT_EQ(j["settings"]["mode"], "all");
  EXPECT_EQ(j["inputs"]["capture_files"].size(), 10u);
  const auto& tiles = j["panel"]["groups"][0]["tiles"];
  ASSERT_EQ(tiles.size(), 5u);
  for (int t : {0, 2}) EXPECT_EQ(tiles[t]["registration"]["outcome"], "estimated");
  for (int t : {3, 4}) {
    EXPECT_NE(tiles[t]["registration"]["outcome"], "estimated");
    EXPECT_EQ(tiles[t]["fallback"], "Default A");
  }
  EXPECT_EQ(j["fallbacks"]["panel_fallbacks"], 2);
  EXPECT_EQ(j["registration"]["captures"][1]["bands"].size(), 4u);
}

TEST_F(PoorNirPanelFlight, TheReportIsSelfContainedAndShowsTheFallbacksInRed) {
  ASSERT_TRUE(fs::exists(report())) << run_.output;
  EXPECT_NE(run_.output.find("质量报告: " + report().string()), std::string::npos);
  const std::string html = testing::read_file(report());
  for (const char* heading : {"<h1>质量报告</h1>", "<h2>航迹与辐照度</h2>", "<h2>配准</h2>",
                              "<h2>定标板</h2>", "<h2>SIF 图像</h2>"})
    EXPECT_NE(html.find(heading), std::string::npos) << heading;
  for (const char* band : {"NIR01", "NIR02"})
    EXPECT_NE(html.find(std::string("<tr class=\"fallback\"><td>") + band + "</td>"),
              std::string::npos)
        << band;
  // Every picture is embedded.
  int pictures = 0;
  const std::regex source("src=\"([^\"]{0,22})");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), source);
       it != std::sregex_iterator(); ++it, ++pictures)
    EXPECT_EQ((*it)[1].str(), "data:image/png;base64,");
  // Track, irradiance and attitude charts, five panel tiles, two SIF images and the colour bar.
  EXPECT_EQ(pictures, 3 + 5 + 2 + 1);

  // Built again from the output folder alone, the page is the same.
  const fs::path copy = dir_->path() / "first-report.html";
  fs::copy_file(report(), copy);
  const testing::ProgramRun again = run_radcal("report " + quoted(out()));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(testing::read_file(report()), testing::read_file(copy));
}

// Headless Chromium opens the page: every picture loads (the page records it in its body) and
// the screenshot is not blank.
TEST_F(PoorNirPanelFlight, TheReportLoadsInAHeadlessBrowser) {
  ASSERT_TRUE(fs::exists(report()));
  const fs::path shot = dir_->path() / "report.png";
  const testing::ProgramRun dom = chromium(report(), "--dump-dom");
  ASSERT_EQ(dom.status, 0) << dom.output;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(dom.output, m,
                        std::regex("data-images-total=\"(\\d+)\" data-images-loaded=\"(\\d+)\" "
                                   "data-images-failed=\"([^\"]*)\"")))
      << dom.output.substr(0, 2000);
  EXPECT_EQ(m[1].str(), "11");
  EXPECT_EQ(m[2].str(), m[1].str());
  EXPECT_EQ(m[3].str(), "");

  const testing::ProgramRun screenshot =
      chromium(report(), "--window-size=1200,2400 --screenshot=" + quoted(shot));
  ASSERT_EQ(screenshot.status, 0) << screenshot.output;
  const cv::Mat picture = cv::imread(shot.string(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(picture.empty());
  cv::Scalar mean, deviation;
  cv::meanStdDev(picture, mean, deviation);
  EXPECT_GT(deviation[0], 20.0) << "the page looks blank";
}

// The page of a run with fallbacks says everything in Chinese: its visible text (alt and title
// texts included) holds no Latin word beyond the names, numbers and units a page must show.
TEST_F(PoorNirPanelFlight, TheReportHasNoEnglishWords) {
  ASSERT_TRUE(fs::exists(report()));
  const std::string text = testing::visible_text(testing::read_file(report()));
  // The scan reads the page's words and finds a word put back in.
  EXPECT_NE(text.find("定标板 KV730_"), std::string::npos);
  EXPECT_EQ(testing::english_words(text + " 配准结果：estimated").size(), 1u);
  EXPECT_EQ(testing::english_words(text), std::vector<std::string>{});
}

// At a desktop's width and at a phone's the page never scrolls sideways: a wide table scrolls in
// its own box and pictures shrink to the width there is. Headless Chromium keeps its window at
// least 500 px wide, so the page is laid out in a frame of the width asked for.
TEST_F(PoorNirPanelFlight, TheReportFitsADesktopAndAPhoneWidth) {
  ASSERT_TRUE(fs::exists(report()));
  // A copy of the page that tells the frame around it its laid-out widths.
  std::string html = testing::read_file(report());
  html.insert(html.rfind("</body>"),
              "<script>window.addEventListener('load', function () {"
              " var d = document.documentElement;"
              " parent.postMessage(d.scrollWidth + ' ' + d.clientWidth, '*'); });</script>\n");
  std::ofstream(dir_->path() / "widths.html", std::ios::binary) << html;
  for (const int width : {1400, 390}) {
    SCOPED_TRACE(width);
    const fs::path frame = dir_->path() / ("frame-" + std::to_string(width) + ".html");
    std::ofstream(frame, std::ios::binary)
        << "<!DOCTYPE html><html><body style=\"margin:0\"><iframe src=\"widths.html\" "
           "style=\"border:0; width:"
        << width
        << "px; height:900px\"></iframe><script>window.addEventListener('message', function (e) "
           "{ document.body.setAttribute('data-widths', e.data); });</script></body></html>\n";
    const testing::ProgramRun dom = chromium(frame, "--window-size=1400,900 --dump-dom");
    ASSERT_EQ(dom.status, 0) << dom.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom.output, m, std::regex("data-widths=\"(\\d+) (\\d+)\"")))
        << dom.output.substr(0, 2000);
    EXPECT_EQ(std::stoi(m[2].str()), width) << "the page is not laid out as wide as asked";
    EXPECT_LE(std::stoi(m[1].str()), std::stoi(m[2].str()));
  }
}

}  // namespace
}  // namespace radcal
