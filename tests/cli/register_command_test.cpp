// radcal register, run as the built program on capture files of a textured scene.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "cli/program_run.hpp"
#include "registration/default_homographies.hpp"
#include "sim/capture_writer.hpp"
#include "support/corner_error.hpp"
#include "support/temp_dir.hpp"
#include "support/textured_scene.hpp"

namespace radcal {
namespace {

using testing::ProgramRun;
using testing::quoted;
using testing::run_radcal;

// The band images of the rig: 1080 columns, 1280 rows.
const cv::Size kBandSize(1080, 1280);

// Reads report["homography"] as three rows of three numbers, row by row; `at` throws on a missing
// key or a short row, so a report without a full matrix fails the test instead of leaving entries
// unset.
cv::Matx33d homography_of(const nlohmann::json& report) {
  cv::Matx33d h;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) h(r, c) = report.at("homography").at(r).at(c).get<double>();
  return h;
}

// A 761 nm file and a band file of one scene; the band seen through `truth` (band position ->
// rotated reference position), both without lens distortion so that radiance keeps the geometry.
class RegisterCommand : public ::testing::Test {
 protected:
  // Both images show the same scene from the same origin (150, 150): the reference through the
  // identity and the band through `truth`. Counts are 30000 × value + 2000, so a scene value of 0
  // gives 2000 and 1 gives 32000, with convertTo saturating to the 16-bit range.
  void write_pair(const std::string& band, const cv::Matx33d& truth) {
    const cv::Mat scene = testing::textured_scene(cv::Size(900, 1100), 5);
    const cv::Point2d origin(150, 150);
    const XmpValues undistorted = {{"PERSPECTIVE_DISTORTION", "0,0,0,0,0"}};

    CaptureFile reference = example_capture("761nm", undistorted);
    cv::Mat rotated, counts;
    testing::view_of_scene(scene, cv::Matx33d::eye(), cv::Size(600, 800), origin)
        .convertTo(rotated, CV_16U, 30000, 2000);
    // The 600 × 800 render becomes 800 columns by 600 rows here, the shape the aligned output is
    // later checked against.
    cv::rotate(rotated, reference.counts, cv::ROTATE_90_CLOCKWISE);
    write_capture_file(reference_path, reference);

    CaptureFile other = example_capture(band, undistorted);
    testing::view_of_scene(scene, truth, cv::Size(1080, 1280), origin)
        .convertTo(other.counts, CV_16U, 30000, 2000);
    // The band file shares the KV730_0001 prefix with the reference and differs only in its band
    // tag.
    other_path = dir / ("KV730_0001_" + band + ".tif");
    write_capture_file(other_path, other);
  }

  testing::TempDir dir;
  std::filesystem::path reference_path = dir / "KV730_0001_761nm.tif";
  std::filesystem::path other_path;
};

TEST_F(RegisterCommand, PanelRegistrationOfRawCountsWithAlignedImage) {
  write_pair("750nm", kDefaultA);
  const auto aligned = dir / "aligned.tif";
  const ProgramRun run = run_radcal("register --panel " + quoted(reference_path) + " " +
                                    quoted(other_path) + " --aligned " + quoted(aligned));
  // Asserted first, so a failed run shows its output and the JSON parse never sees an error
  // message.
  ASSERT_EQ(run.status, 0) << run.output;
  const auto report = nlohmann::json::parse(run.output);
  EXPECT_EQ(report.at("registration"), "panel");
  EXPECT_EQ(report.at("outcome"), "estimated");
  // Panel registration reports no flag, while the production path reports flag 1.
  EXPECT_FALSE(report.contains("flag"));
  EXPECT_GT(report.at("counts").at("inliers").get<int>(), 30);
  // The estimate is held against the homography the band image was rendered through, over the
  // band's 1080 × 1280 frame.
  EXPECT_LT(testing::corner_error(homography_of(report), kDefaultA, kBandSize), 0.5);

  const cv::Mat written = cv::imread(aligned.string(), cv::IMREAD_ANYDEPTH);
  // The aligned image has the reference's shape and stays 16-bit.
  ASSERT_EQ(written.size(), cv::Size(800, 600));
  EXPECT_EQ(written.type(), CV_16U);
}

// The mosaic path: the G plane of the module's radiance model is what gets registered.
TEST_F(RegisterCommand, ProductionRegistrationOfRadiance) {
  write_pair("NIR02", kDefaultC);
  const auto flat_field = dir / "flat.bin";
  {
    // A flat field of 601 × 800 ones, written as raw floats in the machine's byte order.
    const std::vector<float> ones(601 * 800, 1.0f);
    std::ofstream out(flat_field, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ones.data()), ones.size() * sizeof(float));
  }
  const ProgramRun run = run_radcal("register " + quoted(reference_path) + " " +
                                    quoted(other_path) + " --flat-field " + quoted(flat_field));
  ASSERT_EQ(run.status, 0) << run.output;
  const auto report = nlohmann::json::parse(run.output);
  EXPECT_EQ(report.at("registration"), "production");
  EXPECT_EQ(report.at("flag"), 1);
  EXPECT_GT(report.at("counts").at("good_matches").get<int>(), 30);
  EXPECT_LT(testing::corner_error(homography_of(report), kDefaultC, kBandSize), 0.5);
}

TEST_F(RegisterCommand, RefusesWhatItCannotRegister) {
  write_pair("750nm", kDefaultA);
  struct Case {
    std::string arguments, message;
  };
  // The three cases are the production path without --flat-field, the band file given as the
  // reference (so the 600 × 800 shape is missing), and a band file that does not exist, whose
  // message names its path.
  const Case cases[] = {
      {quoted(reference_path) + " " + quoted(other_path), "--flat-field"},
      {"--panel " + quoted(other_path) + " " + quoted(reference_path), "600 x 800"},
      {"--panel " + quoted(reference_path) + " " + quoted(dir / "KV730_0001_778nm.tif"),
       "文件不存在：" + (dir / "KV730_0001_778nm.tif").string()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments);
    const ProgramRun run = run_radcal("register " + test.arguments);
    EXPECT_NE(run.status, 0);
    // The expected text only has to appear somewhere in the output, which goes to `<< run.output`
    // when it is missing.
    EXPECT_NE(run.output.find(test.message), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace radcal
