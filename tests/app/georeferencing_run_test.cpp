// A hard flight placed on the ground: two lines and a turn, pitch and roll, GPS noise, noise on
// the DLS attitude and a DLS yaw 8 degrees off the true heading. Every product of the run is read
// back through GDAL as gdalwarp would read it (a transformer on the file's own control points) at
// the corner pixel centres and the centre of the frame, and compared with where the simulator
// says those pixels saw the ground.

#include <gtest/gtest.h>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/silent_ui.hpp"
#include "support/simulated_flight.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::SilentUi;

constexpr int kCaptures = 11;  // two lines of five and four, two exposures in the turn
constexpr double kYawBiasDeg = 8.0;
constexpr double kDeg = std::numbers::pi / 180.0;

// Metres north and east from a to b by the WGS 84 radii at a: an independent check of the
// placement, exact to millimetres over a footprint.
cv::Vec2d metres_between(const cv::Vec2d& a_lon_lat, const cv::Vec2d& b_lon_lat) {
  constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);
  const double s = std::sin(a_lon_lat[1] * kDeg);
  const double w = std::sqrt(1 - kE2 * s * s);
  const double m = kA * (1 - kE2) / (w * w * w), n = kA / w;
  return {(b_lon_lat[1] - a_lon_lat[1]) * kDeg * m,
          (b_lon_lat[0] - a_lon_lat[0]) * kDeg * n * std::cos(a_lon_lat[1] * kDeg)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// Longitude and latitude of GDAL pixel/line positions through the file's own control points.
std::vector<cv::Vec2d> placed(const fs::path& product, const std::vector<cv::Vec2d>& pixel_line) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset, DatasetCloser> ds(
      GDALDataset::Open(product.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!ds) return {};
  void* transformer = GDALCreateGenImgProjTransformer2(ds.get(), nullptr, nullptr);
  if (!transformer) return {};
  std::vector<cv::Vec2d> out;
  for (const cv::Vec2d& p : pixel_line) {
    double x = p[0], y = p[1], z = 0;
    int ok = 0;
    GDALGenImgProjTransform(transformer, FALSE, 1, &x, &y, &z, &ok);
    out.push_back(ok ? cv::Vec2d(x, y) : cv::Vec2d(NAN, NAN));
  }
  GDALDestroyGenImgProjTransformer(transformer);
  return out;
}

class GeoreferencedFlight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    sim::SimulateOptions options = testing::small_flight(dir_->path() / "flight", kCaptures);
    options.lines = 2;
    options.gps_noise_m = 0.3;
    options.dls_attitude_noise_deg = 0.1;
    options.dls_yaw_bias_deg = kYawBiasDeg;
    options.ground_cell_scale = 2;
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
  static const nlohmann::json& exposure(int k) { return (*truth_)["exposures"][k]; }
  static std::string prefix(int k) { return exposure(k)["prefix"].get<std::string>(); }
  static std::vector<cv::Vec2d> truth_pixels(int k) {
    std::vector<cv::Vec2d> v;
    for (const auto& p : exposure(k)["frame_ground"]["pixels"])
      v.push_back({p[0].get<double>() + 0.5, p[1].get<double>() + 0.5});
    return v;
  }
  static std::vector<cv::Vec2d> truth_ground(int k) {
    std::vector<cv::Vec2d> v;
    for (const auto& p : exposure(k)["frame_ground"]["lon_lat"])
      v.push_back({p[0].get<double>(), p[1].get<double>()});
    return v;
  }
  // The worst of the five points of an exposure, as a fraction of its height above the ground.
  static double worst_error(int k, const std::vector<cv::Vec2d>& ground) {
    const auto truth = truth_ground(k);
    double worst = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      if (!std::isfinite(ground[i][0])) return INFINITY;
      worst = std::max(worst, cv::norm(metres_between(truth[i], ground[i])));
    }
    return worst / exposure(k)["height_m"].get<double>();
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline nlohmann::json* truth_ = nullptr;
  static inline testing::RecordingProgress* progress_ = nullptr;
  static inline RunRecord* record_ = nullptr;
  static inline RunOutcome outcome_ = RunOutcome::Failed;
};

TEST_F(GeoreferencedFlight, EveryProductLiesWhereItsExposureLooked) {
  const std::pair<const char*, std::string> kProducts[] = {{kRadianceFolder, "_Multi.tif"},
                                                           {kReflectanceFolder, "_Multi.tif"},
                                                           {kSifFolder, "_SIF.tif"}};
  for (const auto& [folder, suffix] : kProducts) {
    SCOPED_TRACE(folder);
    std::vector<double> errors;
    for (int k = 0; k < kCaptures; ++k) {
      SCOPED_TRACE(prefix(k));
      const auto ground = placed(out() / folder / (prefix(k) + suffix), truth_pixels(k));
      ASSERT_EQ(ground.size(), 5u);
      errors.push_back(worst_error(k, ground));
      EXPECT_LT(errors.back(), 0.03);
    }
    EXPECT_LT(median(errors), 0.01);
    std::cout << folder << ": median " << median(errors) * 100 << " %, worst "
              << *std::max_element(errors.begin(), errors.end()) * 100 << " % of the height\n";
  }
}

TEST_F(GeoreferencedFlight, TheDlsYawUncorrectedMissesSeveralTimesFurther) {
  // Yaw turns the frame about the point below the camera: the frame placed with the DLS yaw is
  // the placed frame turned by the difference.
  ASSERT_TRUE(record_->georeferencing);
  EXPECT_EQ(record_->georeferencing->heading_source, "flight lines");
  std::vector<double> corrected, uncorrected;
  for (int k = 0; k < kCaptures; ++k) {
    const ExposureGeometry& e = record_->georeferencing->exposures[static_cast<std::size_t>(k)];
    const auto ground =
        placed(out() / kRadianceFolder / (prefix(k) + "_Multi.tif"), truth_pixels(k));
    const double turn = (exposure(k)["dls_yaw"].get<double>() - e.yaw_deg) * kDeg;
    const cv::Vec2d nadir(e.nadir.lon, e.nadir.lat);
    const auto truth = truth_ground(k);
    double worst = 0;
    for (std::size_t i = 0; i < ground.size(); ++i) {
      const cv::Vec2d ne = metres_between(nadir, ground[i]);
      const cv::Vec2d turned(ne[0] * std::cos(turn) - ne[1] * std::sin(turn),
                             ne[0] * std::sin(turn) + ne[1] * std::cos(turn));
      worst = std::max(worst, cv::norm(turned - metres_between(nadir, truth[i])));
    }
    corrected.push_back(worst_error(k, ground));
    uncorrected.push_back(worst / exposure(k)["height_m"].get<double>());
  }
  std::cout << "DLS yaw uncorrected: median " << median(uncorrected) * 100 << " % against "
            << median(corrected) * 100 << " %\n";
  EXPECT_GT(median(uncorrected), 3 * median(corrected));
}

TEST_F(GeoreferencedFlight, GdalinfoReportsTheCoordinateSystemAndTheBands) {
  GDALAllRegister();
  for (const fs::path& product : {out() / kReflectanceFolder / (prefix(2) + "_Multi.tif"),
                                  out() / kSifFolder / (prefix(2) + "_SIF.tif")}) {
    SCOPED_TRACE(product);
    std::unique_ptr<GDALDataset, DatasetCloser> ds(
        GDALDataset::Open(product.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    char** args = CSLAddString(nullptr, "-json");
    GDALInfoOptions* options = GDALInfoOptionsNew(args, nullptr);
    char* text = GDALInfo(ds.get(), options);
    const nlohmann::json info = nlohmann::json::parse(text);
    CPLFree(text);
    GDALInfoOptionsFree(options);
    CSLDestroy(args);
    EXPECT_NE(info["gcps"]["coordinateSystem"]["wkt"].get<std::string>().find("ID[\"EPSG\",4326]"),
              std::string::npos);
    EXPECT_EQ(info["gcps"]["gcpList"].size(), 63u);
    if (product.parent_path().filename() == kReflectanceFolder) {
      const auto& bands = info["bands"];
      ASSERT_EQ(bands.size(), 3u);
      EXPECT_EQ(bands[1]["description"], "761 nm");
      EXPECT_EQ(bands[1]["metadata"][""]["wavelength"], "761");
      EXPECT_EQ(bands[1]["metadata"][""]["wavelength_units"], "Nanometers");
      EXPECT_EQ(bands[1]["metadata"][""]["fwhm"], "10");
      EXPECT_EQ(bands[2]["description"], "778 nm");
      EXPECT_EQ(bands[1]["noDataValue"], 0);
    }
  }
}

}  // namespace
}  // namespace radcal
