// radcal run refuses what it cannot run, with a message, before touching the output; with
// --auto-panel it finds the panel itself and its products match a simulated flight's truth as
// those of a run with the simulator's own panel regions do.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <vector>

#include "cli/program_run.hpp"
#include "sim/capture_writer.hpp"
#include "support/read_file.hpp"
#include "support/stack_band.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

using testing::quoted;
using testing::run_radcal;

TEST(RunCommand, RefusesIncompleteOrInconsistentRequests) {
  testing::TempDir dir;
  fs::create_directories(dir / "input");
  std::ofstream(dir / "flat.bin") << "x";
  std::string panel;
  for (const std::string tag : {"750nm", "761nm", "778nm"}) {
    CaptureFile capture = example_capture(tag);
    capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1));
    write_capture_file(dir / ("KV730_0001_" + tag + ".tif"), capture);
    panel += " " + quoted(dir / ("KV730_0001_" + tag + ".tif"));
  }
  std::ofstream(dir / "two-groups.json") << R"({"mode": 3, "regions": [)"
                                         << R"([[1,1,0,0],[801,1,800,0],[1601,1,1600,0]],)"
                                         << R"([[1,1,0,0],[801,1,800,0],[1601,1,1600,0]]]})";
  const std::string base = "run --input " + quoted(dir / "input") + " --flat-field " +
                           quoted(dir / "flat.bin") + " --output " + quoted(dir / "out");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"run --flat-field x --output y", "--input is required"},
      {base + " --sif", "--sif needs --irradiance"},
      {base + " --irradiance --sun-corrected-reflectance",
       "--sun-corrected-reflectance needs --reflectance and --irradiance"},
      {base + " --reflectance --sun-corrected-reflectance",
       "--sun-corrected-reflectance needs --reflectance and --irradiance"},
      {base + " --reflectance", "--panel"},
      {base + " --reflectance --auto-panel", "with --panel and its regions with --panel-regions"},
      {base + " --reflectance --panel" + panel + " --auto-panel --panel-regions " +
           quoted(dir / "two-groups.json"),
       "--panel-regions excludes --auto-panel"},
      {base + " --reflectance --panel" + panel + " --auto-panel --panel-margin 0.5",
       "--panel-margin"},
      {base + " --reflectance --panel" + panel + " --panel-regions " +
           quoted(dir / "two-groups.json"),
       "未选择正确定标板！"},
      // The region file and both counts: two groups in the file, one made by the images.
      {base + " --reflectance --panel" + panel + " --panel-regions " +
           quoted(dir / "two-groups.json"),
       "（文件中的组数 / 标定板影像组数：2 / 1）：" + (dir / "two-groups.json").string()},
      {base + " --mode all --reflectance --panel" + panel + " --panel-regions " +
           quoted(dir / "two-groups.json"),
       "mode 3"},
      {base + " --standard-reflectance 751=0.3", "751=0.3"},
      // Only finite positive reflectances: the irradiance divides by them.
      {base + " --standard-reflectance 750=nan",
       "--standard-reflectance: \"750=nan\": a standard reflectance must be a finite positive"},
      {base + " --standard-reflectance 750=0.36,761=inf", "\"761=inf\": a standard reflectance"},
      {base + " --standard-reflectance 778=-0.3", "\"778=-0.3\": a standard reflectance"},
      {base + " --standard-reflectance 840=0", "\"840=0\": a standard reflectance"},
      // An output path through a file names that file.
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "flat.bin" / "out"),
       "无法创建目录，路径中的" + (dir / "flat.bin").string() + "是文件而不是目录：" +
           (dir / "flat.bin" / "out").string()},
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "flat.bin"),
       (dir / "flat.bin").string() + ": --output names a file, not a folder"},
      // ExifTool takes the stack paths one per line: refused before anything is written.
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "a\nb"),
       "cannot hold products: it holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = run_radcal(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "辐亮度配准图像"));
  EXPECT_FALSE(fs::exists(dir / "a\nb"));
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The irradiance and the reflectance of a run against the truth, with the tolerances the
// products are held to: irradiance within half a percent, reflectance (median over the frame's
// interior) within 1 % at 761 nm and 3 % at the resampled 750 nm.
void expect_products_match_the_truth(const fs::path& out, const fs::path& flight,
                                     const nlohmann::json& truth) {
  std::vector<testing::ReadSheet> sheets;
  testing::read_workbook(out / "DIS太阳入射辐照度.xls", sheets);
  ASSERT_FALSE(sheets.empty());
  const char* stack_bands[] = {"450", "555", "660", "720", "750", "761", "778", "840"};
  const auto& exposures = truth["exposures"];
  for (unsigned k = 0; k < exposures.size(); ++k)
    for (unsigned b = 0; b < 8; ++b) {
      const double expected = exposures[k]["irradiance"][stack_bands[b]];
      EXPECT_NEAR(sheets[0].number(k + 1, b + 1) / expected, 1.0, 0.005)
          << "exposure " << k << ", " << stack_bands[b] << " nm";
    }

  const struct {
    int plane, acquisition;
    const char* band;
    double tolerance;
  } bands[] = {{5, 1, "761", 0.01}, {4, 0, "750", 0.03}};
  const cv::Rect interior(100, 100, 600, 400);
  for (const auto& e : exposures) {
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    const cv::Mat sif =
        cv::imread((flight / e["sif_map"].get<std::string>()).string(), cv::IMREAD_UNCHANGED);
    for (const auto& b : bands) {
      SCOPED_TRACE(e["prefix"].get<std::string>() + ", " + b.band + " nm");
      double e_panel = 0;
      for (const auto& g : truth["panel"]["groups"])
        e_panel += g["irradiance_acquisition_order"][b.acquisition].get<double>();
      e_panel /= static_cast<double>(truth["panel"]["groups"].size());
      const double e_now = e["irradiance"][b.band];
      const cv::Mat got = testing::read_float64_band(
          out / "反射率配准图像" / (e["prefix"].get<std::string>() + "_Multi.tif"), b.plane + 1);
      std::vector<double> error;
      for (int r = interior.y; r < interior.br().y; ++r)
        for (int c = interior.x; c < interior.br().x; ++c) {
          const double expected =
              pages[static_cast<std::size_t>(b.plane)].at<float>(r, c) * e_now / e_panel +
              std::numbers::pi * sif.at<float>(r, c) / e_panel;
          error.push_back(std::abs(got.at<double>(r, c) - expected) / expected);
        }
      EXPECT_LT(median(error), b.tolerance);
    }
  }
}

// A panel turned, moved and dimmed on bright soil beside a bright strip: the run that finds it
// itself is as good as the run given the simulator's regions.
TEST(RunCommand, FindingThePanelItselfGivesProductsAsTrueAsTheSimulatorsRegions) {
  testing::TempDir dir;
  const fs::path flight = dir / "flight";
  const auto simulated =
      run_radcal("simulate --out " + quoted(flight) +
                 " --captures 1 --lines 1 --panel-groups 2 --mode all --seed 3 --panel-rotation 35 "
                 "--panel-side 2.6 --panel-offset 1.5,-2 --panel-brightness 0.9 --bright-soil "
                 "--second-object strip");
  ASSERT_EQ(simulated.status, 0) << simulated.output;
  std::ifstream truth_file(flight / "truth" / "truth.json");
  const auto truth = nlohmann::json::parse(truth_file);
  const int acquisition_bands[] = {750, 761, 778, 450, 720, 555, 660, 840};
  std::string reflectances;
  for (int b = 0; b < 8; ++b) {
    std::ostringstream item;
    item.precision(17);
    item << acquisition_bands[b] << "=" << truth["panel"]["standard_reflectances"][b].get<double>();
    reflectances += (b ? "," : "") + item.str();
  }
  const std::string common = "run --input " + quoted(flight / "input") + " --flat-field " +
                             quoted(flight / "flatfield.bin") +
                             " --mode all --reflectance --irradiance --standard-reflectance " +
                             reflectances + " --panel " + quoted(flight / "panel") + "/*.tif";

  const auto given = run_radcal(common + " --output " + quoted(dir / "given") +
                                " --panel-regions " + quoted(flight / "panel-regions.json"));
  ASSERT_EQ(given.status, 0) << given.output;
  const auto found = run_radcal(common + " --output " + quoted(dir / "found") + " --auto-panel");
  ASSERT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("KV730_0002: 750nm "), std::string::npos) << found.output;

  {
    SCOPED_TRACE("the simulator's regions");
    expect_products_match_the_truth(dir / "given", flight, truth);
    std::ifstream record(dir / "given" / "run.json");
    const auto panel = nlohmann::json::parse(record)["panel"];
    EXPECT_EQ(panel["regions_from"], "given");
    EXPECT_FALSE(panel["groups"][0]["tiles"][0].contains("found_panel"));
    EXPECT_NE(testing::read_file(dir / "given" / "质量报告.html")
                  .find("<p>标定板范围来源：给定（审查窗口中选取或标定板区域文件）</p>"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("regions found by the run");
    expect_products_match_the_truth(dir / "found", flight, truth);
    // The run record keeps each tile's region with the panel outline it was found in.
    std::ifstream record(dir / "found" / "run.json");
    const auto panel = nlohmann::json::parse(record)["panel"];
    EXPECT_EQ(panel["regions_from"], "panel finding");
    // The report says so above the tiles, which show each region in the outline it was found in.
    EXPECT_NE(testing::read_file(dir / "found" / "质量报告.html")
                  .find("<p>标定板范围来源：自动寻找标定板</p>"),
              std::string::npos);
    EXPECT_EQ(panel["homographies_from"], "panel finding");
    for (const auto& group : panel["groups"])
      for (const auto& tile : group["tiles"]) {
        std::vector<cv::Point2f> outline;
        for (const auto& p : tile["found_panel"]) outline.emplace_back(p[0], p[1]);
        ASSERT_GE(outline.size(), 4u);
        const auto& r = tile["region"];
        for (const int x : {r[0].get<int>(), r[2].get<int>()})
          for (const int y : {r[1].get<int>(), r[3].get<int>()})
            EXPECT_GT(cv::pointPolygonTest(outline, cv::Point2f(x, y), false), 0);
      }
  }
}

// Whichever face ran it, a run keeps the picks it used beside its products: the file a run
// with --auto-panel leaves is taken by --panel-regions, and the panel is read as it was.
TEST(RunCommand, AnAutoPanelRunLeavesRegionsThatRepeatIt) {
  testing::TempDir dir;
  const fs::path flight = dir / "flight";
  const auto simulated =
      run_radcal("simulate --out " + quoted(flight) +
                 " --captures 1 --lines 1 --panel-groups 2 --mode three --seed 5 "
                 "--second-object disc --panel-rotation 40 --panel-side 2.4 --panel-offset 2,-1.5");
  ASSERT_EQ(simulated.status, 0) << simulated.output;
  const std::string common = "run --input " + quoted(flight / "input") + " --flat-field " +
                             quoted(flight / "flatfield.bin") + " --mode three --reflectance" +
                             " --panel " + quoted(flight / "panel") + "/*.tif";

  const auto found = run_radcal(common + " --output " + quoted(dir / "found") + " --auto-panel");
  ASSERT_EQ(found.status, 0) << found.output;
  const fs::path kept = dir / "found" / "panel-regions.json";
  ASSERT_TRUE(fs::exists(kept)) << found.output;
  // The lines the window shows as status lines, in its order; two panel groups of three tiles,
  // two registered onto the 761 nm one in each.
  const std::size_t summary = found.output.find("\nregistration");
  const std::size_t report = found.output.find("质量报告: ");
  EXPECT_NE(summary, std::string::npos) << found.output;
  EXPECT_NE(report, std::string::npos) << found.output;
  EXPECT_LT(summary, report);
  EXPECT_NE(found.output.find(" of 4 panel tiles", summary), std::string::npos) << found.output;

  const auto repeated = run_radcal(common + " --output " + quoted(dir / "repeated") +
                                   " --panel-regions " + quoted(kept));
  ASSERT_EQ(repeated.status, 0) << repeated.output;
  const auto panel_of = [](const fs::path& output) {
    return nlohmann::json::parse(testing::read_file(output / "run.json"))["panel"];
  };
  const auto first = panel_of(dir / "found");
  const auto again = panel_of(dir / "repeated");
  EXPECT_EQ(again["regions_from"], "given");
  ASSERT_EQ(first["groups"].size(), 2u);
  ASSERT_EQ(again["groups"].size(), 2u);
  for (std::size_t g = 0; g < 2; ++g) {
    SCOPED_TRACE("panel group " + std::to_string(g + 1));
    for (std::size_t t = 0; t < 3; ++t) {
      EXPECT_EQ(again["groups"][g]["tiles"][t]["region"], first["groups"][g]["tiles"][t]["region"]);
      EXPECT_EQ(again["groups"][g]["tiles"][t]["homography"],
                first["groups"][g]["tiles"][t]["homography"]);
    }
    // The same pixels averaged: the same radiance to the last digit.
    EXPECT_EQ(again["groups"][g]["radiance"], first["groups"][g]["radiance"]);
  }
}

}  // namespace
}  // namespace radcal
