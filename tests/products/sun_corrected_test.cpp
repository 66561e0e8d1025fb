#include "products/sun_corrected.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "capture/capture_group.hpp"
#include "common/error.hpp"
#include "formats/geotiff_stack.hpp"
#include "products/exiftool_placement.hpp"
#include "sim/simulator.hpp"
#include "support/error_text.hpp"
#include "support/read_file.hpp"
#include "support/recording_progress.hpp"
#include "support/simulated_flight.hpp"
#include "support/stack_band.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// A pixel of a plane that the stage must treat in its own way.
constexpr int kClippedCol = 0;  // held at 1 by the reflectance stack: unknown after scaling
constexpr int kBorderCol = 1;   // 0, where an aligned band has no data
constexpr int kBrightCol = 2;   // 0.9: scaled above 1 where the factor exceeds 1
constexpr int kNoSifCol = 3;    // NaN in the SIF image
constexpr double kPlaneValue[] = {0.2, 0.3, 0.4};  // 750, 761, 778 nm elsewhere
constexpr std::uint16_t kCount761 = 3277;          // radiance 0.0500038 W m-2 sr-1 nm-1
constexpr float kSifMw = 2.0f;                     // mW m-2 sr-1 nm-1

// A three-band flight of four exposures with made-up reflectance and radiance stacks and SIF
// images, and an irradiance that each exposure after the first cannot be corrected with, for a
// reason of its own.
struct CorrectionFixture {
  testing::TempDir dir;
  SunCorrectedStageInputs in;

  CorrectionFixture() {
    sim::SimulateOptions options = testing::small_flight(dir / "flight", 4);
    options.ground_cell_scale = 4;
    options.noise = false;
    testing::simulate(options);

    in.captures = read_capture_groups(options.out / "input", Mode::kThreeBand);
    in.reflectance_folder = dir / "out" / "reflectance";
    in.radiance_folder = dir / "out" / "radiance";
    in.folder = dir / "out" / "corrected";
    in.mode = Mode::kThreeBand;
    fs::create_directories(in.reflectance_folder);
    fs::create_directories(in.radiance_folder);
    fs::create_directories(dir / "out" / "sif");
    for (const CaptureGroup& group : in.captures) {
      std::vector<cv::Mat> reflectance;
      for (double v : kPlaneValue) {
        cv::Mat plane(600, 800, CV_64F, cv::Scalar(v));
        plane.at<double>(0, kClippedCol) = 1.0;
        plane.at<double>(0, kBorderCol) = 0.0;
        plane.at<double>(0, kBrightCol) = 0.9;
        reflectance.push_back(plane);
      }
      write_stack(in.reflectance_folder / group.names.stack, reflectance, StackType::kFloat64);
      write_stack(in.radiance_folder / group.names.stack,
                  std::vector<cv::Mat>(3, cv::Mat(600, 800, CV_16U, cv::Scalar(kCount761))),
                  StackType::kUInt16);
      cv::Mat sif(600, 800, CV_32F, cv::Scalar(kSifMw));
      sif.at<float>(0, kNoSifCol) = std::nanf("");
      cv::imwrite((dir / "out" / "sif" / group.names.sif_image).string(), sif);
    }
    // Acquisition order 750, 761, 778; the panel mean is {1.1, 0.30, 1.0}.
    in.panel_irradiance = {{1.0, 0.28, 0.9}, {1.2, 0.32, 1.1}};
    // Stack order is acquisition order in three-band mode: one row per band, one column per
    // exposure; exposure 3 has none.
    in.irradiance = {{1.25f, 1.3f, 1.2f}, {0.25f, 0.3f, 0.3f}, {1.0f, -0.5f, 1.0f}};
    in.dls_gains = {1, 1, 2, 1};
    in.exiftool = place_exiftool(dir.path());
  }
};

TEST(SunCorrectedReflectance, EachBandIsScaledByThePanelOverTheExposureIrradiance) {
  CorrectionFixture f;
  testing::RecordingProgress progress;
  const SunCorrectedStageResult result = cal_sun_f(f.in, progress);

  EXPECT_FALSE(result.fluorescence_free_761);
  ASSERT_EQ(result.panel_irradiance.size(), 3u);
  for (int b = 0; b < 3; ++b)
    EXPECT_NEAR(result.panel_irradiance[b], (std::vector<double>{1.1, 0.30, 1.0})[b], 1e-12);
  ASSERT_EQ(result.captures.size(), 4u);
  // 1.1 / 1.25, 0.30 / 0.25, 1.0 / 1.0.
  const double factors[] = {0.88, 1.2, 1.0};
  ASSERT_EQ(result.captures[0].factors.size(), 3u);
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(result.captures[0].factors[p], factors[p], 1e-7);

  const fs::path stack = f.in.folder / f.in.captures[0].names.stack;
  EXPECT_EQ(result.captures[0].product, stack);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const cv::Mat plane = testing::read_float64_band(stack, p + 1);
    EXPECT_NEAR(plane.at<double>(300, 400), kPlaneValue[p] * factors[p], 1e-7);
    EXPECT_TRUE(std::isnan(plane.at<double>(0, kClippedCol)));
    EXPECT_EQ(plane.at<double>(0, kBorderCol), 0.0);
    // 0.9 x 1.2 is clipped to 1 as the reflectance stacks clip.
    EXPECT_NEAR(plane.at<double>(0, kBrightCol), std::min(0.9 * factors[p], 1.0), 1e-7);
  }
  EXPECT_EQ(progress.labels, (std::vector<std::string>{"25%", "50%", "75%", "100%"}));
}

TEST(SunCorrectedReflectance, AnExposureWithoutUsableIrradianceGetsNoStackAndALine) {
  CorrectionFixture f;
  testing::RecordingProgress progress;
  const SunCorrectedStageResult result = cal_sun_f(f.in, progress);

  const struct {
    std::size_t exposure;
    MessageId id;
    std::string band, detail;
  } refused[] = {
      {1, MessageId::sun_correction_irradiance_unusable, "778nm", "-0.5"},
      {2, MessageId::sun_correction_dls_gain, "", "2"},
      {3, MessageId::sun_correction_no_irradiance, "", ""},
  };
  const std::string log = testing::read_file(f.in.radiance_folder / "error.log");
  for (const auto& r : refused) {
    SCOPED_TRACE(r.exposure);
    const SunCorrection& c = result.captures[r.exposure];
    ASSERT_TRUE(c.refused);
    EXPECT_EQ(c.refused->id, r.id);
    EXPECT_EQ(c.refused->band, r.band);
    EXPECT_EQ(c.refused->detail, r.detail);
    EXPECT_EQ(c.refused->file, f.in.captures[r.exposure].first_file());
    EXPECT_TRUE(c.factors.empty());
    EXPECT_TRUE(c.product.empty());
    EXPECT_FALSE(fs::exists(f.in.folder / f.in.captures[r.exposure].names.stack));
    const std::string line = message_text(*c.refused);
    EXPECT_NE(progress.status.find("-> " + line + "\n"), std::string::npos) << progress.status;
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  // The one exposure that can be corrected is, and nothing else is left in the folder.
  EXPECT_FALSE(result.captures[0].refused);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(f.in.folder)) left.push_back(entry.path());
  EXPECT_EQ(left, (std::vector<fs::path>{f.in.folder / f.in.captures[0].names.stack}));
  EXPECT_EQ(result.products, (std::vector<fs::path>{f.in.folder / f.in.captures[0].names.stack,
                                                    f.in.radiance_folder / "error.log"}));
}

TEST(SunCorrectedReflectance, WithSifThe761nmPlaneIsFreeOfFluorescence) {
  CorrectionFixture f;
  f.in.sif_folder = f.dir / "out" / "sif";
  NullProgress quiet;
  const SunCorrectedStageResult result = cal_sun_f(f.in, quiet);
  EXPECT_TRUE(result.fluorescence_free_761);

  const fs::path stack = f.in.folder / f.in.captures[0].names.stack;
  // (3277 / 65535 - 2 / 1000) x pi / 0.25, worked by hand.
  const cv::Mat p761 = testing::read_float64_band(stack, 2);
  EXPECT_NEAR(p761.at<double>(300, 400), 0.603233727, 1e-6);
  EXPECT_TRUE(std::isnan(p761.at<double>(0, kNoSifCol)));
  // The shoulders are scaled as without SIF.
  EXPECT_NEAR(testing::read_float64_band(stack, 1).at<double>(300, 400), 0.2 * 0.88, 1e-7);
  EXPECT_NEAR(testing::read_float64_band(stack, 3).at<double>(300, 400), 0.4 * 1.0, 1e-7);
}

TEST(SunCorrectedReflectance, APanelIrradianceThatCannotScaleIsRefused) {
  const struct {
    const char* why;
    std::vector<std::vector<double>> panel;
    MessageId id;
  } cases[] = {
      {"a band at 0", {{1.0, 0.0, 1.0}}, MessageId::sun_correction_panel_unusable},
      {"a band not a number", {{1.0, std::nan(""), 1.0}}, MessageId::sun_correction_panel_unusable},
      {"too few bands", {{1.0, 0.3}}, MessageId::panel_radiance_band_count},
      {"no panel group", {}, MessageId::no_panel_group},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      panel_irradiance_mean(c.panel, Mode::kThreeBand);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message());
      EXPECT_EQ(e.message()->id, c.id) << english_text(e);
    }
  }
}

}  // namespace
}  // namespace radcal
