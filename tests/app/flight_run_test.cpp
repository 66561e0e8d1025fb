// The whole chain on a simulated flight, through the same driver and stages as the window and
// `radcal run`, checked against the simulator's truth. The flight has two flight lines and more
// than ten exposures (so the heading correction runs) and three panel groups (so the panel
// heading offset does); the run registers the panel images itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "formats/geotiff_stack.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/silent_ui.hpp"
#include "support/simulated_flight.hpp"
#include "support/stack_band.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

using testing::SilentUi;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1))];
}

constexpr int kCaptures = 12;
constexpr int kPanelGroups = 3;
// Stack planes: their band and acquisition index.
constexpr int kPlaneBand[] = {450, 555, 660, 720, 750, 761, 778, 840};
constexpr int kPlaneAcquisition[] = {3, 5, 6, 4, 0, 1, 2, 7};
// Interior of the 761 nm frame, clear of the undistortion and warp borders.
const cv::Rect kInterior(100, 100, 600, 400);

// One flight simulated and run once for the suite; each product is checked by its own test.
class FlightRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    sim::SimulateOptions options =
        testing::small_flight(dir_->path() / "flight", kCaptures, Mode::kAllBand);
    options.lines = 2;
    options.panel_groups = kPanelGroups;
    truth_ = new nlohmann::json(testing::simulate(options));

    Settings settings;
    use_simulated_flight(settings, options.out);
    settings.tif_output_path = dir_->path() / "out";
    fs::create_directories(*settings.tif_output_path);
    settings.radiation_f = 1;
    settings.DIS_out = 1;
    settings.SIF_out = 1;
    SilentUi ui;
    progress_ = new testing::RecordingProgress;
    record_ = new RunRecord;
    outcome_ = start_cal(settings, available_run_stages(), ui, *progress_, record_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete truth_;
    delete progress_;
    delete record_;
  }

  void SetUp() override { ASSERT_EQ(outcome_, RunOutcome::Finished) << progress_->status; }

  static fs::path out() { return dir_->path() / "out"; }
  static fs::path flight() { return dir_->path() / "flight"; }
  static const nlohmann::json& exposure(int k) { return (*truth_)["exposures"][k]; }
  static std::string prefix(int k) { return exposure(k)["prefix"].get<std::string>(); }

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
  static inline testing::RecordingProgress* progress_ = nullptr;
  static inline RunRecord* record_ = nullptr;
  static inline RunOutcome outcome_ = RunOutcome::Failed;
};

TEST_F(FlightRun, WritesEveryProductInOrder) {
  EXPECT_EQ(progress_->status,
            "-> 定标板数据提取中...\n-> DIS太阳入射辐照度提取中...\n-> 相机图像配准中...\n"
            "-> SIF日光诱导叶绿素荧光计算中...\n-> 数据处理已完成...\n");
  for (int k = 0; k < kCaptures; ++k) {
    SCOPED_TRACE(k);
    const auto counts = read_stack_counts(out() / kRadianceFolder / (prefix(k) + "_Multi.tif"));
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts[0].size(), cv::Size(800, 600));
  }
  // Every file of the output folder, by name: nothing missing, nothing more, no temporary left.
  std::set<std::string> expected{"DIS太阳入射辐照度.xls", "gps.txt", "run.json"};
  for (int k = 0; k < kCaptures; ++k) {
    expected.insert("辐亮度配准图像/" + prefix(k) + "_Multi.tif");
    expected.insert("反射率配准图像/" + prefix(k) + "_Multi.tif");
    expected.insert("SIF图像/" + prefix(k) + "_SIF.tif");
  }
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(out()))
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), out()).generic_string());
  EXPECT_EQ(found, expected);
}

TEST_F(FlightRun, EveryPanelTileAndEveryBandRegisters) {
  ASSERT_TRUE(record_->panel_registration);
  ASSERT_EQ(record_->panel_registration->size(), static_cast<std::size_t>(kPanelGroups));
  for (const auto& group : *record_->panel_registration) {
    for (std::size_t t = 0; t < group.size(); ++t) {
      if (t == 1) continue;  // the 761 nm reference
      ASSERT_TRUE(group[t]);
      EXPECT_EQ(group[t]->outcome, RegistrationOutcome::estimated)
          << "tile " << t << ": " << describe_registration(*group[t]);
    }
  }
  ASSERT_EQ(record_->captures.size(), static_cast<std::size_t>(kCaptures));
  for (const auto& group : record_->captures)
    for (const auto& band : group.bands)
      EXPECT_EQ(band.report.outcome, RegistrationOutcome::estimated)
          << group.prefix << " " << band.band << ": " << describe_registration(band.report);
  EXPECT_EQ(fallback_summary_line(summarise_fallbacks(*record_)),
            "registration: 12 of 12 panel tiles and 48 of 48 capture bands estimated, no "
            "fallbacks");
}

TEST_F(FlightRun, PanelRadianceOfEveryBandMatchesTheTruth) {
  ASSERT_TRUE(record_->panel_radiance);
  const auto& groups = (*truth_)["panel"]["groups"];
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t b = 0; b < 8; ++b) {
      const double truth = groups[g]["radiance_acquisition_order"][b];
      EXPECT_NEAR(record_->panel_radiance->gray_L_all[g][b] / truth, 1.0, 0.01)
          << "panel group " << g << ", acquisition band " << b;
    }
  }
}

TEST_F(FlightRun, IrradianceOfEveryBandMatchesTheTruth) {
  ASSERT_TRUE(record_->irradiance);
  const auto& e_all = record_->irradiance->E_all;
  for (int p = 0; p < 8; ++p) {
    std::vector<double> error;
    for (int k = 0; k < kCaptures; ++k) {
      const double truth = exposure(k)["irradiance"][std::to_string(kPlaneBand[p])];
      const double got = e_all[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
      EXPECT_NEAR(got / truth, 1.0, 0.01) << "exposure " << k << ", " << kPlaneBand[p] << " nm";
      error.push_back(std::abs(got / truth - 1.0));
    }
    std::cout << "irradiance " << kPlaneBand[p] << " nm: median relative error "
              << percentile(error, 50) << "\n";
  }
}

TEST_F(FlightRun, WorkbookHoldsTheIrradianceOfTheRun) {
  ASSERT_TRUE(record_->irradiance);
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
  for (unsigned k = 0; k < kCaptures; ++k) {
    EXPECT_EQ(sheets[0].text(k + 1, 0), prefix(static_cast<int>(k)));
    for (unsigned b = 0; b < 8; ++b) {
      // The matrix holds the workbook's 64-bit values as 32-bit floats.
      EXPECT_EQ(static_cast<float>(sheets[0].number(k + 1, b + 1)),
                record_->irradiance->E_all[b][k]);
    }
  }
}

TEST_F(FlightRun, RadianceAndSifMatchTheTruthInTheInterior) {
  for (int k = 0; k < kCaptures; ++k) {
    SCOPED_TRACE(k);
    const auto& e = exposure(k);
    // One page per band in stack order: 761 nm is page 5.
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight() / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    ASSERT_EQ(pages.size(), 8u);
    const cv::Mat rho = pages[5];
    const cv::Mat sif_true =
        cv::imread((flight() / e["sif_map"].get<std::string>()).string(), cv::IMREAD_UNCHANGED);
    const auto counts = read_stack_counts(out() / kRadianceFolder / (prefix(k) + "_Multi.tif"));
    const cv::Mat sif =
        cv::imread((out() / kSifFolder / (prefix(k) + "_SIF.tif")).string(), cv::IMREAD_UNCHANGED);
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
  }
}

// The panel scales by the irradiance at panel time: a plane holds rho E / E_panel, plus
// pi F / E_panel in the 750, 761 and 778 nm planes, E_panel the mean over the panel groups.
TEST_F(FlightRun, AllEightReflectancePlanesMatchTheTruth) {
  std::vector<std::vector<double>> errors(8);
  for (int k = 0; k < kCaptures; ++k) {
    const auto& e = exposure(k);
    std::vector<cv::Mat> pages;
    cv::imreadmulti((flight() / e["reflectance_map"].get<std::string>()).string(), pages,
                    cv::IMREAD_UNCHANGED);
    ASSERT_EQ(pages.size(), 8u);
    const cv::Mat sif_true =
        cv::imread((flight() / e["sif_map"].get<std::string>()).string(), cv::IMREAD_UNCHANGED);
    for (int p = 0; p < 8; ++p) {
      const int acquisition = kPlaneAcquisition[p];
      const double e_panel = panel_irradiance(acquisition);
      const double e_now = e["irradiance"][std::to_string(kPlaneBand[p])];
      const bool with_sif = acquisition <= 2;
      const cv::Mat got = testing::read_float64_band(
          out() / kReflectanceFolder / (prefix(k) + "_Multi.tif"), p + 1);
      for (int r = kInterior.y; r < kInterior.y + kInterior.height; r += 2) {
        for (int c = kInterior.x; c < kInterior.x + kInterior.width; c += 2) {
          const double truth =
              pages[static_cast<std::size_t>(p)].at<float>(r, c) * e_now / e_panel +
              (with_sif ? M_PI * sif_true.at<float>(r, c) / e_panel : 0.0);
          errors[static_cast<std::size_t>(p)].push_back(std::abs(got.at<double>(r, c) - truth) /
                                                        truth);
        }
      }
    }
  }
  for (int p = 0; p < 8; ++p) {
    const double median = percentile(errors[static_cast<std::size_t>(p)], 50);
    std::cout << "reflectance " << kPlaneBand[p] << " nm: median relative error " << median << "\n";
    // 761 nm is the frame itself; the others are resampled onto it through their homography,
    // and the mosaic bands are demosaiced from a quarter of the pixels each.
    const double tolerance = kPlaneBand[p] == 761 ? 0.01 : p <= 3 || p == 7 ? 0.08 : 0.05;
    EXPECT_LT(median, tolerance) << kPlaneBand[p] << " nm";
  }
}

TEST_F(FlightRun, TheRunRecordListsEveryProductAndStage) {
  std::ifstream file(out() / "run.json");
  const auto j = nlohmann::json::parse(file);
  EXPECT_EQ(j["outcome"], "finished");
  EXPECT_EQ(j["panel"]["homographies_from"], "registered in this run");
  EXPECT_EQ(j["registration"]["captures"].size(), static_cast<std::size_t>(kCaptures));
  // In the order they were written: the workbook, the radiance and reflectance stack of each
  // exposure in turn, gps.txt, then the SIF images.
  std::vector<std::string> products{"DIS太阳入射辐照度.xls"};
  for (int k = 0; k < kCaptures; ++k) {
    products.push_back("辐亮度配准图像/" + prefix(k) + "_Multi.tif");
    products.push_back("反射率配准图像/" + prefix(k) + "_Multi.tif");
  }
  products.push_back("gps.txt");
  for (int k = 0; k < kCaptures; ++k) products.push_back("SIF图像/" + prefix(k) + "_SIF.tif");
  EXPECT_EQ(j["products"].get<std::vector<std::string>>(), products);
  std::vector<std::string> stages;
  for (const auto& stage : j["stages"]) stages.push_back(stage["stage"].get<std::string>());
  EXPECT_EQ(stages, (std::vector<std::string>{"cal_gray_L", "cal_DIS", "georeference", "cal_Image",
                                              "cal_SIF"}));
}

// The report looks bands up by the record's labels, so every recorded row must hold the
// irradiance of the band it names; in all-band mode acquisition and stack orders differ.
TEST_F(FlightRun, TheRunRecordLabelsEachIrradianceRowWithItsBand) {
  const RecordedRun r = read_run_record(out());
  ASSERT_TRUE(r.irradiance);
  EXPECT_EQ(r.irradiance->bands, (std::vector<int>{450, 555, 660, 720, 750, 761, 778, 840}));
  for (std::size_t row = 0; row < r.irradiance->bands.size(); ++row) {
    const int band = r.irradiance->bands[row];
    for (int k = 0; k < kCaptures; ++k) {
      const double truth = exposure(k)["irradiance"][std::to_string(band)];
      EXPECT_NEAR(r.irradiance->values[row][static_cast<std::size_t>(k)] / truth, 1.0, 0.01)
          << band << " nm, exposure " << k;
    }
  }
}

}  // namespace
}  // namespace radcal
