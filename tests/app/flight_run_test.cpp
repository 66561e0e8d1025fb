// The whole chain on a simulated flight, through the same driver and stages as the window and
// `radcal run`, checked against the simulator's truth.

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/run_driver.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "panel/region_file.hpp"
#include "products/stack_file.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

class SilentUi final : public RunUi {
 public:
  void warn(const std::string& text) override { warnings.push_back(text); }
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
  std::vector<std::string> warnings;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1))];
}

// A flight simulated once for the suite, run once with every product.
struct FlightRun {
  static void run_once() {
    dir_ = new testing::TempDir;
    sim::SimulateOptions options;
    options.out = dir_->path() / "flight";
    options.captures = 3;
    options.lines = 1;
    NullProgress quiet;
    sim::simulate_flight(options, quiet);
    std::ifstream truth_file(options.out / "truth" / "truth.json");
    truth_ = new nlohmann::json(nlohmann::json::parse(truth_file));

    Settings settings;
    use_simulated_flight(settings, options.out);
    settings.tif_output_path = dir_->path() / "out";
    fs::create_directories(*settings.tif_output_path);
    settings.radiation_f = 1;
    settings.DIS_out = 1;
    settings.SIF_out = 1;
    // The true panel homographies, so that the irradiance is checked apart from how well the
    // panel images register.
    PanelHomographies homographies;
    const char* tiles[] = {"750nm", "761nm", "778nm", "NIR01", "NIR02"};
    for (const auto& group : (*truth_)["panel"]["groups"]) {
      auto& row = homographies.emplace_back();
      for (const char* tile : tiles) {
        if (!group["homographies"].contains(tile)) {
          row.emplace_back();
          continue;
        }
        Homography h{};
        for (int i = 0; i < 9; ++i)
          h[static_cast<std::size_t>(i)] = group["homographies"][tile][i / 3][i % 3];
        row.emplace_back(h);
      }
    }
    settings.homography_gray = homographies;

    RunStages stages = available_run_stages();
    auto irradiance_stage = stages.cal_DIS;
    stages.cal_DIS = [irradiance_stage](const IrradianceStageArgs& args, Progress& p) {
      auto result = irradiance_stage(args, p);
      if (result) irradiance_ = new Irradiance(*result);
      return result;
    };
    SilentUi ui;
    outcome_ = start_cal(settings, stages, ui, *(progress_ = new testing::RecordingProgress));
  }
  static void clean_up() {
    delete dir_;
    delete truth_;
    delete irradiance_;
    delete progress_;
  }

  static fs::path out() { return dir_->path() / "out"; }
  static const nlohmann::json& exposure(int k) { return (*truth_)["exposures"][k]; }

  static inline testing::TempDir* dir_ = nullptr;
  static inline nlohmann::json* truth_ = nullptr;
  static inline Irradiance* irradiance_ = nullptr;
  static inline testing::RecordingProgress* progress_ = nullptr;
  static inline RunOutcome outcome_ = RunOutcome::Failed;
};

fs::path out() {
  return FlightRun::out();
}
const nlohmann::json& exposure(int k) {
  return FlightRun::exposure(k);
}

// Interior of the 761 nm frame, clear of the undistortion and warp borders.
const cv::Rect kInterior(100, 100, 600, 400);

void WritesEveryProductInOrder() {
  ASSERT_EQ(FlightRun::outcome_, RunOutcome::Finished) << FlightRun::progress_->status;
  EXPECT_EQ(FlightRun::progress_->status,
            "-> 定标板数据提取中...\n-> DIS太阳入射辐照度提取中...\n-> 相机图像配准中...\n"
            "-> SIF日光诱导叶绿素荧光计算中...\n-> 数据处理已完成...\n");
  for (const char* name :
       {"KV730_0001_Multi.tif", "KV730_0002_Multi.tif", "KV730_0003_Multi.tif"}) {
    SCOPED_TRACE(name);
    const auto counts = read_stack_counts(out() / kRadianceFolder / name);
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts[0].size(), cv::Size(800, 600));
    EXPECT_TRUE(fs::exists(out() / kReflectanceFolder / name));
  }
  EXPECT_TRUE(fs::exists(out() / "gps.txt"));
  EXPECT_TRUE(fs::exists(out() / "DIS太阳入射辐照度.xls"));
  EXPECT_TRUE(fs::exists(out() / kSifFolder / "KV730_0003_SIF.tif"));
}

void IrradianceMatchesTheTruthWithinAFractionOfAPercent() {
  ASSERT_NE(FlightRun::irradiance_, nullptr);
  const int stack_band[] = {450, 555, 660, 720, 750, 761, 778, 840};
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b < 8; ++b) {
      const double truth = exposure(k)["irradiance"][std::to_string(stack_band[b])];
      const double got =
          FlightRun::irradiance_->E_all[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)];
      EXPECT_NEAR(got / truth, 1.0, 0.005) << "exposure " << k << ", " << stack_band[b] << " nm";
    }
  }
}

void WorkbookHoldsTheIrradianceOfTheRun() {
  ASSERT_NE(FlightRun::irradiance_, nullptr);
  std::vector<testing::ReadSheet> sheets;
  testing::read_workbook(out() / "DIS太阳入射辐照度.xls", sheets);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "地物");
  EXPECT_EQ(sheets[1].name, "标定板");
  const char* header[] = {"name",  "450nm", "555nm", "660nm", "720nm",
                          "750nm", "761nm", "778nm", "840nm"};
  for (unsigned c = 0; c < 9; ++c) {
    EXPECT_EQ(sheets[0].text(0, c), header[c]);
    EXPECT_EQ(sheets[1].text(0, c), header[c]);
  }
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(sheets[0].text(k + 1, 0), exposure(static_cast<int>(k))["prefix"].get<std::string>());
    for (unsigned b = 0; b < 8; ++b) {
      // The matrix holds the workbook's 64-bit values as 32-bit floats.
      EXPECT_EQ(static_cast<float>(sheets[0].number(k + 1, b + 1)),
                FlightRun::irradiance_->E_all[b][k]);
    }
  }
}

void RadianceAndSifMatchTheTruthInTheInterior() {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const auto& e = exposure(k);
    const fs::path flight = FlightRun::dir_->path() / "flight";
    // One page per band in stack order: 761 nm is page 5.
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    ASSERT_EQ(pages.size(), 8u);
    const cv::Mat rho = pages[5];
    cv::Mat sif_true =
        cv::imread((flight / e["sif_map"].get<std::string>()).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(rho.type(), CV_32FC1);
    const auto counts = read_stack_counts(out() / kRadianceFolder /
                                          (e["prefix"].get<std::string>() + "_Multi.tif"));
    const cv::Mat sif =
        cv::imread((out() / kSifFolder / (e["prefix"].get<std::string>() + "_SIF.tif")).string(),
                   cv::IMREAD_UNCHANGED);
    ASSERT_EQ(sif.type(), CV_32FC1);

    const double e761 = e["irradiance"]["761"];
    std::vector<double> radiance_error, sif_error;
    for (int r = kInterior.y; r < kInterior.y + kInterior.height; ++r) {
      for (int c = kInterior.x; c < kInterior.x + kInterior.width; ++c) {
        const double f = sif_true.at<float>(r, c);
        const double truth = rho.at<float>(r, c) * e761 / M_PI + f;
        radiance_error.push_back(std::abs(counts[5].at<std::uint16_t>(r, c) / 65535.0 - truth) /
                                 truth);
        if (std::isfinite(sif.at<float>(r, c)))
          sif_error.push_back(std::abs(sif.at<float>(r, c) - f * 1000.0));
      }
    }
    // The reference band is not resampled: quantisation and noise only.
    EXPECT_LT(percentile(radiance_error, 50), 0.01);
    EXPECT_LT(percentile(sif_error, 50), 0.6);
    std::cout << "SIF error (mW m-2 sr-1 nm-1), exposure " << k << ": median "
              << percentile(sif_error, 50) << ", 95th percentile " << percentile(sif_error, 95)
              << "\n";
  }
}

cv::Mat read_float64_band(const fs::path& stack, int band) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER));
  EXPECT_TRUE(dataset) << stack;
  cv::Mat plane(600, 800, CV_64F);
  if (!dataset || dataset->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, 800, 600, plane.ptr(), 800,
                                                         600, GDT_Float64, 0, 0) != CE_None) {
    ADD_FAILURE() << "cannot read band " << band << " of " << stack;
  }
  return plane;
}

// The panel scales by the irradiance at panel time: a plane holds rho E / E_panel, plus
// pi F / E_panel in the 750, 761 and 778 nm planes, E_panel the mean over the panel groups.
void ReflectanceFollowsTheIrradianceAtPanelTime() {
  const auto& groups = (*FlightRun::truth_)["panel"]["groups"];
  const struct {
    int plane, acquisition;
    const char* band;
    double tolerance;  // median relative error; 750 nm is resampled onto the frame
  } bands[] = {{5, 1, "761", 0.01}, {4, 0, "750", 0.03}};
  for (int k = 0; k < 3; ++k) {
    const auto& e = exposure(k);
    const fs::path flight = FlightRun::dir_->path() / "flight";
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    const cv::Mat sif_true =
        cv::imread((flight / e["sif_map"].get<std::string>()).string(), cv::IMREAD_UNCHANGED);
    for (const auto& b : bands) {
      SCOPED_TRACE(std::string(b.band) + " nm, exposure " + std::to_string(k));
      double e_panel = 0;
      for (const auto& g : groups)
        e_panel += g["irradiance_acquisition_order"][b.acquisition].get<double>();
      e_panel /= static_cast<double>(groups.size());
      const double e_now = e["irradiance"][b.band];
      const cv::Mat got = read_float64_band(
          out() / kReflectanceFolder / (e["prefix"].get<std::string>() + "_Multi.tif"),
          b.plane + 1);
      std::vector<double> error;
      for (int r = kInterior.y; r < kInterior.y + kInterior.height; ++r) {
        for (int c = kInterior.x; c < kInterior.x + kInterior.width; ++c) {
          const double truth =
              pages[static_cast<std::size_t>(b.plane)].at<float>(r, c) * e_now / e_panel +
              M_PI * sif_true.at<float>(r, c) / e_panel;
          error.push_back(std::abs(got.at<double>(r, c) - truth) / truth);
        }
      }
      EXPECT_LT(percentile(error, 50), b.tolerance);
    }
  }
}

// One simulated flight and one run serve every check, since both take most of the time.
TEST(FlightRun, EveryProductOfASimulatedFlightMatchesItsTruth) {
  FlightRun::run_once();
  WritesEveryProductInOrder();
  IrradianceMatchesTheTruthWithinAFractionOfAPercent();
  WorkbookHoldsTheIrradianceOfTheRun();
  RadianceAndSifMatchTheTruthInTheInterior();
  ReflectanceFollowsTheIrradianceAtPanelTime();
  FlightRun::clean_up();
}

}  // namespace
}  // namespace radcal
