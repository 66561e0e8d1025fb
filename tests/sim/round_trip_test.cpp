// A simulated flight read back by the system's own readers and radiance models: what the
// simulator writes must come out as the truth it records.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "capture/capture_group.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "irradiance/dis.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "registration/default_homographies.hpp"
#include "registration/feature_matching.hpp"
#include "registration/img_registration_high.hpp"
#include "sim/rig.hpp"
#include "sim/simulator.hpp"
#include "support/temp_dir.hpp"

namespace radcal::sim {
namespace {

// Stack order (450, 555, 660, 720, 750, 761, 778, 840 nm) as acquisition indices, written out
// here so that the products are checked against the rig, not against the layout they use.
constexpr int kStackOrder[] = {3, 5, 6, 4, 0, 1, 2, 7};
constexpr int kWavelength[] = {750, 761, 778, 450, 720, 555, 660, 840};

namespace fs = std::filesystem;
using nlohmann::json;

// One exposure and one panel group, without lens distortion or noise, so that the radiance
// models return the sensors' own grids and every count inverts exactly.
class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new radcal::testing::TempDir;
    SimulateOptions o;
    o.out = dir_->path();
    o.captures = 1;
    o.lines = 1;
    o.panel_groups = 1;
    o.distortion = false;
    o.noise = false;
    o.ground_cell_scale = 2.0;
    NullProgress progress;
    simulate_flight(o, progress);
    std::ifstream in(dir_->path() / "truth" / "truth.json");
    truth_ = new json(json::parse(in));
  }
  static void TearDownTestSuite() {
    delete truth_;
    delete dir_;
  }

  static fs::path path(const std::string& relative) { return dir_->path() / relative; }
  static const json& exposure() { return (*truth_)["exposures"][0]; }
  static const json& panel_group() { return (*truth_)["panel"]["groups"][0]; }

  // True radiance of an acquisition band on the 761 nm frame of the exposure.
  static cv::Mat true_radiance(int band) {
    std::vector<cv::Mat> pages;
    cv::imreadmulti(path(exposure()["reflectance_map"]).string(), pages, cv::IMREAD_UNCHANGED);
    const cv::Mat sif = cv::imread(path(exposure()["sif_map"]).string(), cv::IMREAD_UNCHANGED);
    int page = 0;
    while (kStackOrder[page] != band) ++page;
    cv::Mat radiance;
    pages[page].convertTo(
        radiance, CV_64F,
        exposure()["irradiance_acquisition_order"][band].get<double>() / std::numbers::pi);
    if (band <= 2) radiance += cv::Mat_<double>(sif);
    return radiance;
  }

  // A band image aligned onto the 761 nm frame with its true homography.
  static cv::Mat aligned(const cv::Mat& image, const json& h) {
    cv::Mat canvas, out;
    cv::warpPerspective(image, canvas, cv::Mat(matrix(h)), cv::Size(600, 800));
    cv::rotate(canvas, out, cv::ROTATE_90_CLOCKWISE);
    return out;
  }

  // Mean absolute difference in the frame's interior, relative to the scene's own variation.
  static double relative_error(const cv::Mat& actual, const cv::Mat& expected) {
    const cv::Rect interior(120, 90, 560, 420);
    cv::Mat a, e;
    actual(interior).convertTo(a, CV_64F);
    expected(interior).convertTo(e, CV_64F);
    const double error = cv::mean(cv::abs(a - e))[0];
    const double spread = cv::mean(cv::abs(e - cv::mean(e)[0]))[0];
    return error / spread;
  }

  static cv::Matx33d matrix(const json& h) {
    cv::Matx33d m;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m(r, c) = h[r][c];
    return m;
  }

  static radcal::testing::TempDir* dir_;
  static json* truth_;
};
radcal::testing::TempDir* RoundTrip::dir_ = nullptr;
json* RoundTrip::truth_ = nullptr;

TEST_F(RoundTrip, ReferenceRadianceWithTheFlatFieldIsTheTruth) {
  const fs::path file = path(exposure()["files"]["761nm"]);
  const SingleBandRecord record = read_KV730_xmp(file, Sensor::k761nm);
  const cv::Mat radiance = KV730_cal_L(file, read_bin(path("flatfield.bin")), record);
  ASSERT_EQ(radiance.type(), CV_32F);
  cv::Mat actual;
  radiance.convertTo(actual, CV_64F);
  const cv::Mat expected = true_radiance(1);
  // Counts are whole numbers: half a count of error, a few 1e-6 of radiance at most.
  double worst;
  cv::minMaxLoc(cv::abs(actual - expected), nullptr, &worst);
  EXPECT_LT(worst, 2e-5);
}

TEST_F(RoundTrip, EveryBandAlignedWithItsTrueHomographyMatchesTheTruth) {
  for (const char* tag : {"750nm", "778nm"}) {
    SCOPED_TRACE(tag);
    const int band = std::string(tag) == "750nm" ? 0 : 2;
    const fs::path file = path(exposure()["files"][tag]);
    const cv::Mat radiance =
        KV730_cal_L(file, std::nullopt, read_KV730_xmp(file, *sensor_of_tag(tag)));
    EXPECT_LT(
        relative_error(aligned(radiance, exposure()["homographies"][tag]), true_radiance(band)),
        0.1);
  }
  for (const char* tag : {"NIR01", "NIR02"}) {
    SCOPED_TRACE(tag);
    const fs::path file = path(exposure()["files"][tag]);
    const MosaicRadiance r = TR460_cal_L(file, read_TR460_xmp(file));
    const std::array<int, 3> bands =
        std::string(tag) == "NIR01" ? std::array{3, 4, 7} : std::array{5, 6, 7};
    const cv::Mat planes[3] = {r.L1, r.L2, r.L3};
    for (int k = 0; k < 3; ++k)
      EXPECT_LT(relative_error(aligned(planes[k], exposure()["homographies"][tag]),
                               true_radiance(bands[k])),
                0.15)
          << kWavelength[bands[k]] << " nm";
  }
}

TEST_F(RoundTrip, PanelRadianceOverTheRegionIsTheTruth) {
  const json region = json::parse(std::ifstream(path("panel-regions.json")))["regions"][0];
  const json& radiance = panel_group()["radiance_acquisition_order"];
  auto mean_over = [&](const cv::Mat& frame, int tile) {
    const int rx = region[tile][0], ry = region[tile][1], px = region[tile][2],
              py = region[tile][3];
    return cv::mean(frame(cv::Range(py, ry), cv::Range(px - 800 * tile, rx - 800 * tile)))[0];
  };
  const fs::path f761 = path(panel_group()["files"]["761nm"]);
  const cv::Mat l761 =
      KV730_cal_L(f761, read_bin(path("flatfield.bin")), read_KV730_xmp(f761, Sensor::k761nm));
  EXPECT_NEAR(mean_over(l761, 1), radiance[1].get<double>(), 1e-4 * radiance[1].get<double>());
  const fs::path f750 = path(panel_group()["files"]["750nm"]);
  const cv::Mat l750 = KV730_cal_L(f750, std::nullopt, read_KV730_xmp(f750, Sensor::k750nm));
  EXPECT_NEAR(mean_over(aligned(l750, panel_group()["homographies"]["750nm"]), 0),
              radiance[0].get<double>(), 2e-3 * radiance[0].get<double>());
  const fs::path nir = path(panel_group()["files"]["NIR02"]);
  const MosaicRadiance r = TR460_cal_L(nir, read_TR460_xmp(nir));
  EXPECT_NEAR(mean_over(aligned(r.L1, panel_group()["homographies"]["NIR02"]), 4),
              radiance[5].get<double>(), 2e-3 * radiance[5].get<double>());
}

// The ground has enough texture for the production registration, and what it finds is the true
// homography: a single-band sensor and a mosaic module's G plane (SIFT on all four would be slow).
TEST_F(RoundTrip, ProductionRegistrationFindsTheTrueHomographies) {
  const fs::path f761 = path(exposure()["files"]["761nm"]);
  const ReferenceFeatures reference = prepare_reference(
      KV730_cal_L(f761, read_bin(path("flatfield.bin")), read_KV730_xmp(f761, Sensor::k761nm)));
  for (const char* tag : {"750nm", "NIR02"}) {
    SCOPED_TRACE(tag);
    const fs::path file = path(exposure()["files"][tag]);
    const std::string band = tag;
    const cv::Mat other =
        band == "750nm"   ? KV730_cal_L(file, std::nullopt, read_KV730_xmp(file, Sensor::k750nm))
        : band == "778nm" ? KV730_cal_L(file, std::nullopt, read_KV730_xmp(file, Sensor::k778nm))
                          : TR460_cal_L(file, read_TR460_xmp(file)).G;
    const ProductionRegistration found = img_registration_high(reference, other, kDefaultA);
    ASSERT_EQ(found.flag, 1);
    const cv::Matx33d truth = matrix(exposure()["homographies"][tag]);
    for (const cv::Vec3d& p : {cv::Vec3d(300, 300, 1), cv::Vec3d(800, 1000, 1),
                               cv::Vec3d(540, 640, 1), cv::Vec3d(300, 1000, 1)}) {
      const cv::Vec3d a = found.homography * p, b = truth * p;
      EXPECT_LT(std::hypot(a[0] / a[2] - b[0] / b[2], a[1] / a[2] - b[1] / b[2]), 1.0);
    }
  }
}

// The irradiance stage, with its own solar geometry, levels the DLS readings written with the
// simulator's and scales them with the panel back to the true irradiance.
TEST_F(RoundTrip, IrradianceStageRecoversTheTrueIrradiance) {
  const json& panel = (*truth_)["panel"];
  std::vector<std::vector<double>> gray_L_all;
  for (const json& g : panel["groups"])
    gray_L_all.push_back(g["radiance_acquisition_order"].get<std::vector<double>>());
  std::array<double, 8> gray_f{};
  for (int b = 0; b < 8; ++b) gray_f[b] = panel["standard_reflectances"][b];
  const fs::path out = dir_->path() / "dis";
  fs::create_directories(out);
  NullProgress progress;
  const IrradianceStageResult result =
      cal_DIS({read_capture_groups(path("input"), Mode::kAllBand),
               read_panel_groups(getFileName_KV730(path("panel")), Mode::kAllBand), out,
               Mode::kAllBand, gray_L_all, gray_f, false},
              progress);
  ASSERT_FALSE(result.stopped);
  for (int row = 0; row < 8; ++row) {
    const double truth = exposure()["irradiance_acquisition_order"][kStackOrder[row]];
    EXPECT_NEAR(result.E_all[row][0], truth, 0.005 * truth) << "stack row " << row;
  }
}

TEST_F(RoundTrip, XmpAndExifValuesReadBack) {
  const Rig rig = make_rig({.distortion = false, .seed = 1});
  const fs::path f750 = path(exposure()["files"]["750nm"]);
  const SingleBandRecord record = read_KV730_xmp(f750, Sensor::k750nm);
  EXPECT_EQ(record.a0, rig.sensors[0].a0);
  EXPECT_EQ(record.DN_black, rig.sensors[0].black_level);
  EXPECT_DOUBLE_EQ(record.t0, 2.0);
  EXPECT_DOUBLE_EQ(record.C_pixel, 4.2 / 0.0027);
  const MosaicRecord mosaic = read_TR460_xmp(path(exposure()["files"]["NIR01"]));
  EXPECT_EQ(mosaic.a21, rig.sensors[3].crosstalk[3]);
  EXPECT_EQ(mosaic.bR, rig.sensors[3].crosstalk_unused[8]);

  // DLS readings by the system's own rules, against the truth.
  const XmpPacket nir02 = xmp_packet(getInfo(path(exposure()["files"]["NIR02"])));
  const auto readings = read_xmp_labelled_list(nir02, "<DLS:RawMeasurement>", 200, 3);
  const json& raw = exposure()["dls_raw_acquisition_order"];
  EXPECT_DOUBLE_EQ(readings[0], raw[5].get<double>());
  EXPECT_DOUBLE_EQ(readings[2], raw[7].get<double>());
  EXPECT_EQ(read_xmp_text(nir02, "<Camera:STD>"), "bas");
  const TagTable tags = getInfo(path(exposure()["files"]["761nm"]));
  EXPECT_NEAR(decimal_degrees(tags, "GPSLatitude"), exposure()["latitude"].get<double>(), 1e-9);
  EXPECT_NEAR(decimal_degrees(tags, "GPSLongitude"), exposure()["longitude"].get<double>(), 1e-9);
  EXPECT_EQ(tags.text("DateTime"), exposure()["date_time"].get<std::string>());

  // ExifTool, the external peer of the output tagging, reads the same file.
  const std::string command = "exiftool -j -n -BlackLevel -RawMeasurement -GPSLatitude '" +
                              path(exposure()["files"]["761nm"]).string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) GTEST_SKIP() << "exiftool is not installed";
  const json read = json::parse(output)[0];
  EXPECT_EQ(read["BlackLevel"], 256);
  EXPECT_NEAR(read["RawMeasurement"].get<double>(), raw[1].get<double>(), 1e-9);
  EXPECT_NEAR(read["GPSLatitude"].get<double>(), exposure()["latitude"].get<double>(), 1e-7);
}

}  // namespace
}  // namespace radcal::sim
