#include "sim/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <string>

namespace radcal::sim {
namespace {

// A short line flown without lens distortion or noise, so that every raw pixel can be checked
// against the inverse radiance formulas on its own grid.
struct CleanFlight {
  Rig rig = make_rig({.distortion = false, .seed = 3});
  FlightPlan plan = plan_flight({.captures = 2, .lines = 1, .panel_groups = 1, .seed = 3}, rig);
  std::vector<SensorOptics> optics;
  GroundScene scene;
  NoiseModel quiet{.enabled = false};

  CleanFlight() {
    for (const SimulatedSensor& s : rig.sensors) optics.push_back(make_sensor_optics(s, rig));
    scene = make_ground_scene(3, footprint_bounds(rig, optics, {&plan.exposures[0]}, 2.0), 0.2);
  }
  const Exposure& exposure() const { return plan.exposures[0]; }

  // Exposure ratio from the written texts, as a reader forms it (times in ms).
  double ratio(int sensor) const {
    return std::stod(exposure().gain_text[sensor]) * std::stod(exposure().exposure_text[sensor]) *
           1000.0 / (1.0 * 0.002 * 1000.0);
  }
  // True radiance of band b seen by camera pixel (row, col) of sensor s.
  double true_radiance(int s, int b, int row, int col) const {
    const cv::Matx33d k = rig.sensors[s].camera_matrix();
    const cv::Matx33d g = ray_to_ground(camera_pose(rig.sensors[s], exposure()));
    const cv::Vec3d p = g * cv::Vec3d((col - k(0, 2)) / k(0, 0), (row - k(1, 2)) / k(1, 1), 1);
    const double north = p[0] / p[2], east = p[1] / p[2];
    const Texel t = scene.sample(scene.column_of(east), scene.row_of(north));
    return t[kBandChannel[b]] * exposure().irradiance[b] / std::numbers::pi +
           (b <= 2 ? t[kSifChannel] : 0.0f);
  }
};

// Built once: the ground and the rays of five sensors take a moment.
const CleanFlight& clean_flight() {
  static const CleanFlight flight;
  return flight;
}

// Vignetting factor as a reader computes it from the written centre and polynomial.
double reader_vignetting(const SimulatedSensor& s, int row, int col) {
  const double r = std::hypot(col + 1 - s.vignetting_center[0], row + 1 - s.vignetting_center[1]);
  double poly = 0;
  for (int k = 0; k < 7; ++k) poly += s.vignetting_poly[k] * std::pow(r, k);
  return 1.0 / poly;
}

TEST(RenderCounts, SingleBandCountsInvertToTheTrueRadiance) {
  const CleanFlight& f = clean_flight();
  for (int s : {0, 1, 2}) {
    SCOPED_TRACE(f.rig.sensors[s].tag);
    const SimulatedSensor& sensor = f.rig.sensors[s];
    const cv::Mat counts = render_counts(sensor, s, f.optics[s], f.scene, f.exposure(), f.quiet, 7);
    ASSERT_EQ(counts.rows, sensor.rows);
    ASSERT_EQ(counts.cols, sensor.cols);
    double min_count = 65535, max_count = 0;
    int checked = 0;
    for (int r = 5; r < sensor.rows - 5; r += 37)
      for (int c = 5; c < sensor.cols - 5; c += 29) {
        const double m = s == 1 ? f.rig.flatfield.at<float>(r, c) : reader_vignetting(sensor, r, c);
        const double scale = sensor.a0 * m * f.ratio(s);
        const double count = counts.at<std::uint16_t>(r, c);
        const double radiance = (count - sensor.black_level) / scale;
        ASSERT_NEAR(radiance, f.true_radiance(s, sensor.bands[0], r, c), 0.5 / scale + 1e-12);
        min_count = std::min(min_count, count), max_count = std::max(max_count, count);
        ++checked;
      }
    EXPECT_GT(checked, 300);
    // Counts stay in a comfortable part of the 16-bit range.
    EXPECT_GT(min_count, 2000);
    EXPECT_LT(max_count, 60000);
  }
}

TEST(RenderCounts, MosaicPlanesInvertThroughTheCrosstalkMatrix) {
  const CleanFlight& f = clean_flight();
  for (int s : {3, 4}) {
    SCOPED_TRACE(f.rig.sensors[s].tag);
    const SimulatedSensor& sensor = f.rig.sensors[s];
    const cv::Mat counts = render_counts(sensor, s, f.optics[s], f.scene, f.exposure(), f.quiet, 9);
    const cv::Matx33d a(sensor.crosstalk.data());
    for (int i = 3; i < 637; i += 23)
      for (int j = 3; j < 537; j += 19) {
        // Corrected plane values ((P - black) / NU) / ratio at the four Bayer sites.
        double corrected[4];
        for (int site = 0; site < 4; ++site) {
          const double p = counts.at<std::uint16_t>(2 * i + site / 2, 2 * j + site % 2);
          corrected[site] = (p - sensor.black_level) / reader_vignetting(sensor, i, j) / f.ratio(s);
        }
        EXPECT_NEAR(corrected[1], corrected[2], 1.0 / reader_vignetting(sensor, i, j));
        for (int site = 0; site < 4; ++site)
          EXPECT_LT(counts.at<std::uint16_t>(2 * i + site / 2, 2 * j + site % 2), 60000);
        const cv::Vec3d radiance =
            a.solve(cv::Vec3d(corrected[0], corrected[1], corrected[3]), cv::DECOMP_LU);
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(radiance[k], f.true_radiance(s, sensor.bands[k], i, j), 2e-4)
              << "band " << wavelength_nm(sensor.bands[k]);
      }
  }
}

// The band image aligned with its true homography (warped into a 600 x 800 canvas and turned
// clockwise) must show the same ground as the 761 nm frame.
TEST(TrueHomography, AlignsEveryBandOntoThe761nmGround) {
  const CleanFlight& f = clean_flight();
  const FrameTruth truth = frame_truth(f.rig.sensors[1], f.optics[1], f.scene, f.exposure());
  for (int s : {0, 2, 3, 4}) {
    const SimulatedSensor& sensor = f.rig.sensors[s];
    SCOPED_TRACE(sensor.tag);
    const cv::Mat counts = render_counts(sensor, s, f.optics[s], f.scene, f.exposure(), f.quiet, 5);
    // Radiance of the first band on the sensor's full-size grid (planes repeated 2 x 2).
    cv::Mat radiance(sensor.rows, sensor.cols, CV_32F);
    const cv::Matx33d unmix = cv::Matx33d(sensor.crosstalk.data()).inv();
    for (int r = 0; r < sensor.rows; ++r)
      for (int c = 0; c < sensor.cols; ++c) {
        if (sensor.kind == SensorKind::kSingleBand) {
          radiance.at<float>(r, c) =
              static_cast<float>((counts.at<std::uint16_t>(r, c) - sensor.black_level) /
                                 (sensor.a0 * reader_vignetting(sensor, r, c) * f.ratio(s)));
        } else {
          const int i = r / 2, j = c / 2;
          const double nu = reader_vignetting(sensor, i, j) * f.ratio(s);
          const cv::Vec3d v(
              (counts.at<std::uint16_t>(2 * i, 2 * j) - sensor.black_level) / nu,
              (counts.at<std::uint16_t>(2 * i, 2 * j + 1) - sensor.black_level) / nu,
              (counts.at<std::uint16_t>(2 * i + 1, 2 * j + 1) - sensor.black_level) / nu);
          radiance.at<float>(r, c) = static_cast<float>((unmix * v)[0]);
        }
      }
    const cv::Matx33d h =
        true_homography(sensor, f.optics[s], f.rig.sensors[1], f.optics[1], f.exposure());
    // The rig is mounted so that each band lands near its slot's default homography.
    for (const cv::Vec3d& p :
         {cv::Vec3d(540, 640, 1), cv::Vec3d(200, 200, 1), cv::Vec3d(880, 1080, 1)}) {
      const cv::Vec3d q = h * p, d = default_homography(kAllSensors[s]) * p;
      EXPECT_LT(cv::norm(cv::Vec2d(q[0] / q[2] - d[0] / d[2], q[1] / q[2] - d[1] / d[2])), 25.0);
    }
    cv::Mat canvas, aligned;
    cv::warpPerspective(radiance, canvas, cv::Mat(h), cv::Size(600, 800));
    cv::rotate(canvas, aligned, cv::ROTATE_90_CLOCKWISE);

    const int band = sensor.bands[0];
    const double e = f.exposure().irradiance[band] / std::numbers::pi;
    double error = 0, spread = 0, mean = 0;
    int n = 0;
    for (int r = 100; r < 500; r += 3)
      for (int c = 150; c < 650; c += 3) {
        const double expected = truth.reflectance[band].at<float>(r, c) * e +
                                (band <= 2 ? truth.sif.at<float>(r, c) : 0.0f);
        error += std::abs(aligned.at<float>(r, c) - expected);
        mean += expected;
        ++n;
      }
    mean /= n;
    for (int r = 100; r < 500; r += 3)
      for (int c = 150; c < 650; c += 3)
        spread += std::abs(truth.reflectance[band].at<float>(r, c) * e +
                           (band <= 2 ? truth.sif.at<float>(r, c) : 0.0f) - mean);
    // Misregistered by a pixel, the error would approach the scene's own spread.
    EXPECT_LT(error / n, 0.12 * spread / n)
        << "mean abs error " << error / n << ", spread " << spread / n;
  }
}

TEST(RenderCounts, SameSeedSameCountsAndNoiseIsSmall) {
  const CleanFlight& f = clean_flight();
  const NoiseModel noisy;
  const cv::Mat a =
      render_counts(f.rig.sensors[0], 0, f.optics[0], f.scene, f.exposure(), noisy, 1);
  const cv::Mat b =
      render_counts(f.rig.sensors[0], 0, f.optics[0], f.scene, f.exposure(), noisy, 1);
  const cv::Mat c =
      render_counts(f.rig.sensors[0], 0, f.optics[0], f.scene, f.exposure(), noisy, 2);
  const cv::Mat clean =
      render_counts(f.rig.sensors[0], 0, f.optics[0], f.scene, f.exposure(), f.quiet, 1);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);
  cv::Mat diff;
  cv::subtract(a, clean, diff, cv::noArray(), CV_64F);
  cv::Scalar mean, sd;
  cv::meanStdDev(diff, mean, sd);
  EXPECT_NEAR(mean[0], 0.0, 1.0);
  EXPECT_GT(sd[0], 5.0);
  EXPECT_LT(sd[0], 80.0);
}

}  // namespace
}  // namespace radcal::sim
