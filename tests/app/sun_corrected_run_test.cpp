// Reflectance that follows the sun, on a simulated all-band flight whose sun climbs about 2 % a
// minute between the panel shots and the flight and whose canopy fluoresces at 750 and 778 nm as
// canopies do. The same flight is run with and without the corrected stacks; both runs go
// through the driver and stages of the window and `radcal run`, and are checked against the
// simulator's truth.

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/silent_ui.hpp"
#include "support/simulated_flight.hpp"
#include "support/stack_band.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::SilentUi;

constexpr int kCaptures = 3;
constexpr double kDriftPctPerMin = 2.0;
// Stack planes: their band and acquisition index.
constexpr int kPlaneBand[] = {450, 555, 660, 720, 750, 761, 778, 840};
constexpr int kPlaneAcquisition[] = {3, 5, 6, 4, 0, 1, 2, 7};
// Interior of the 761 nm frame, clear of the undistortion and warp borders.
const cv::Rect kInterior(100, 100, 600, 400);
// Truth below this is left out of relative errors (dark roads, deep shadow).
constexpr double kMinTruth = 0.01;

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What ExifTool, an independent reader, finds in a file's EXIF, GPS and XMP groups.
std::string tags_of(const fs::path& file) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("exiftool -s -a -G1 -EXIF:all -GPS:all -XMP:all '" + file.string() + "'").c_str(),
            "r"),
      pclose);
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  return text;
}

// One flight simulated and run twice for the suite: with the corrected stacks and without.
class SunCorrectedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    sim::SimulateOptions options =
        testing::small_flight(dir_->path() / "flight", kCaptures, Mode::kAllBand);
    options.panel_groups = 2;
    options.irradiance_drift_pct_per_min = kDriftPctPerMin;
    options.sif_shape = sim::kFarRedSif;
    truth_ = new nlohmann::json(testing::simulate(options));

    for (const bool corrected : {true, false}) {
      Settings settings;
      use_simulated_flight(settings, options.out);
      settings.tif_output_path = out(corrected);
      fs::create_directories(*settings.tif_output_path);
      settings.radiation_f = 1;
      settings.DIS_out = 1;
      settings.SIF_out = 1;
      settings.sun_corrected_reflectance = corrected;
      SilentUi ui;
      testing::RecordingProgress progress;
      RunRecord record;
      outcomes_[corrected] = start_cal(settings, available_run_stages(), ui, progress, &record);
      status_[corrected] = progress.status;
      if (corrected) record_ = new RunRecord(std::move(record));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete truth_;
    delete record_;
  }

  void SetUp() override {
    for (const bool corrected : {true, false})
      ASSERT_EQ(outcomes_[corrected], RunOutcome::Finished) << status_[corrected];
  }

  static fs::path out(bool corrected) { return dir_->path() / (corrected ? "with" : "without"); }
  static fs::path flight() { return dir_->path() / "flight"; }
  static const nlohmann::json& exposure(int k) { return (*truth_)["exposures"][k]; }
  static std::string stack_name(int k) {
    return exposure(k)["prefix"].get<std::string>() + "_Multi.tif";
  }
  // Mean over the panel groups of the true irradiance at panel time, by acquisition index.
  static double panel_irradiance(int acquisition) {
    double sum = 0;
    const auto& groups = (*truth_)["panel"]["groups"];
    for (const auto& g : groups)
      sum += g["irradiance_acquisition_order"][acquisition].get<double>();
    return sum / static_cast<double>(groups.size());
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline nlohmann::json* truth_ = nullptr;
  static inline RunRecord* record_ = nullptr;
  static inline RunOutcome outcomes_[2] = {RunOutcome::Failed, RunOutcome::Failed};
  static inline std::string status_[2];
};

TEST_F(SunCorrectedRun, TheStageRunsLastAndWritesOneStackPerExposure) {
  EXPECT_EQ(status_[true],
            "-> 定标板数据提取中...\n-> DIS太阳入射辐照度提取中...\n"
            // Three exposures make no flight line: they are placed with the DLS yaw.
            "-> 航线中没有直线航段，航向取下行光传感器的偏航角\n"
            "-> 相机图像配准中...\n"
            "-> SIF日光诱导叶绿素荧光计算中...\n-> 辐照度校正反射率计算中...\n-> "
            "数据处理已完成...\n");
  EXPECT_EQ(status_[false].find("辐照度校正"), std::string::npos) << status_[false];
  EXPECT_FALSE(fs::exists(out(false) / kSunCorrectedFolder));
  for (int k = 0; k < kCaptures; ++k) {
    SCOPED_TRACE(k);
    const fs::path stack = out(true) / kSunCorrectedFolder / stack_name(k);
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->GetRasterCount(), 8);
    EXPECT_EQ(dataset->GetRasterBand(1)->GetRasterDataType(), GDT_Float64);
    // Tagged as the reflectance stack of the same exposure is.
    const std::string tags = tags_of(stack);
    EXPECT_NE(tags.find("DateTimeOriginal"), std::string::npos) << tags;
    EXPECT_EQ(tags, tags_of(out(true) / kReflectanceFolder / stack_name(k)));
  }
}

// The corrected reflectance against the true reflectance, and the reflectance stacks against it
// too: the first must be free of the drift, the second must show it, so that a correction turned
// the wrong way round, or taken from another band, fails one of them.
TEST_F(SunCorrectedRun, CorrectedReflectanceMatchesTheTruthWhereTheStacksShowTheDrift) {
  std::vector<std::vector<double>> corrected_error(8), stack_error(8);
  std::vector<double> drift(8, 0.0);
  std::size_t not_a_number = 0, pixels = 0;
  for (int k = 0; k < kCaptures; ++k) {
    const auto& e = exposure(k);
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight() / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    ASSERT_EQ(pages.size(), 8u);
    for (int p = 0; p < 8; ++p) {
      const auto pu = static_cast<std::size_t>(p);
      const double e_now = e["irradiance"][std::to_string(kPlaneBand[p])];
      drift[pu] += (e_now / panel_irradiance(kPlaneAcquisition[p]) - 1.0) / kCaptures;
      const cv::Mat corrected =
          testing::read_float64_band(out(true) / kSunCorrectedFolder / stack_name(k), p + 1);
      const cv::Mat stack =
          testing::read_float64_band(out(true) / kReflectanceFolder / stack_name(k), p + 1);
      for (int r = kInterior.y; r < kInterior.br().y; r += 2) {
        for (int c = kInterior.x; c < kInterior.br().x; c += 2) {
          const double truth = pages[pu].at<float>(r, c);
          if (truth < kMinTruth) continue;
          stack_error[pu].push_back(stack.at<double>(r, c) / truth - 1.0);
          ++pixels;
          if (!std::isfinite(corrected.at<double>(r, c))) {
            ++not_a_number;
            continue;
          }
          corrected_error[pu].push_back(corrected.at<double>(r, c) / truth - 1.0);
        }
      }
    }
  }
  EXPECT_LT(static_cast<double>(not_a_number), 0.01 * static_cast<double>(pixels));
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(std::to_string(kPlaneBand[p]) + " nm");
    const auto pu = static_cast<std::size_t>(p);
    const double corrected = median(corrected_error[pu]);
    const double stack = median(stack_error[pu]);
    std::cout << kPlaneBand[p] << " nm: median signed error, corrected " << corrected
              << ", reflectance stack " << stack << ", irradiance since the panel +" << drift[pu]
              << "\n";
    // What is left at 750 and 778 nm is their fluorescence (apparent reflectance); at 761 nm the
    // retrieved SIF has been taken out.
    const bool oxygen_band = kPlaneBand[p] == 750 || kPlaneBand[p] == 761 || kPlaneBand[p] == 778;
    EXPECT_LE(std::abs(corrected), oxygen_band ? 0.01 : 0.003);
    // The drift since the panel shots is about 22 %.
    EXPECT_GT(drift[pu], 0.15);
    EXPECT_GT(stack, 0.8 * drift[pu]);
  }
}

TEST_F(SunCorrectedRun, TheReflectanceStacksAreTheSameBytesWithAndWithoutIt) {
  for (int k = 0; k < kCaptures; ++k) {
    SCOPED_TRACE(k);
    for (const char* folder : {kReflectanceFolder, kRadianceFolder}) {
      const std::string with = content(out(true) / folder / stack_name(k));
      ASSERT_FALSE(with.empty());
      EXPECT_TRUE(with == content(out(false) / folder / stack_name(k))) << folder;
    }
  }
}

// The factors the record keeps are the true irradiance at the panel over that at the exposure.
TEST_F(SunCorrectedRun, TheRunRecordKeepsEachExposuresFactorsPerBand) {
  ASSERT_TRUE(record_->sun_corrected);
  const RecordedRun r = read_run_record(out(true));
  ASSERT_TRUE(r.settings.sun_corrected_reflectance);
  ASSERT_TRUE(r.sun_corrected);
  EXPECT_TRUE(r.sun_corrected->fluorescence_free_761);
  EXPECT_EQ(r.sun_corrected->bands, (std::vector<int>{450, 555, 660, 720, 750, 761, 778, 840}));
  ASSERT_EQ(r.sun_corrected->captures.size(), static_cast<std::size_t>(kCaptures));
  for (int k = 0; k < kCaptures; ++k) {
    const auto& c = r.sun_corrected->captures[static_cast<std::size_t>(k)];
    EXPECT_EQ(c.prefix, exposure(k)["prefix"].get<std::string>());
    EXPECT_FALSE(c.refused);
    ASSERT_TRUE(c.factors);
    for (int p = 0; p < 8; ++p) {
      const double truth = panel_irradiance(kPlaneAcquisition[p]) /
                           exposure(k)["irradiance"][std::to_string(kPlaneBand[p])].get<double>();
      EXPECT_NEAR((*c.factors)[static_cast<std::size_t>(p)] / truth, 1.0, 0.01)
          << "exposure " << k << ", " << kPlaneBand[p] << " nm";
    }
  }
  const RecordedRun without = read_run_record(out(false));
  EXPECT_FALSE(without.sun_corrected);
  EXPECT_FALSE(without.settings.sun_corrected_reflectance);
}

}  // namespace
}  // namespace radcal
