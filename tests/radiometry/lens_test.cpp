// Undistortion of the single-band images and the mosaic planes, checked against the lens model
// written out here: a ramp image reads back, at every undistorted pixel, the source position the
// model gives for it. k3, p1 and p2 are all non-zero and different, so that each coefficient
// counts in its own place.

#include "radiometry/lens.hpp"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "support/example_records.hpp"

namespace radcal {
namespace {

// Interpolation runs on a 1/32 pixel grid, so a unit ramp may be off by 1/64; nearest-neighbour
// sampling would be off by up to 1/2.
constexpr double kRampTolerance = 0.03;

struct Distortion {
  double k1, k2, k3, p1, p2;
};
constexpr Distortion kDistortion{-0.08, 0.02, 0.05, 0.004, -0.003};

// Source position (column, row) of the undistorted pixel (u, v): the pixel's ray through the new
// camera matrix of alpha 0, distorted by k1, k2, k3 (radial) and p1, p2 (tangential), and
// projected through the camera matrix. The lens values are those of 32-bit floats.
class LensReference {
 public:
  LensReference(double focal, double cx, double cy, cv::Size size)
      : f_(static_cast<float>(focal)), cx_(static_cast<float>(cx)), cy_(static_cast<float>(cy)) {
    const auto f = static_cast<float>(f_);
    const cv::Matx33f camera(f, 0, static_cast<float>(cx_), 0, f, static_cast<float>(cy_), 0, 0, 1);
    const cv::Matx<float, 1, 5> coefficients(
        static_cast<float>(kDistortion.k1), static_cast<float>(kDistortion.k2),
        static_cast<float>(kDistortion.p1), static_cast<float>(kDistortion.p2),
        static_cast<float>(kDistortion.k3));
    const cv::Mat fresh = cv::getOptimalNewCameraMatrix(camera, coefficients, size, 0.0, size);
    fresh.convertTo(new_camera_, CV_64F);
  }

  cv::Point2d source(int u, int v) const {
    const auto k1 = static_cast<double>(static_cast<float>(kDistortion.k1));
    const auto k2 = static_cast<double>(static_cast<float>(kDistortion.k2));
    const auto k3 = static_cast<double>(static_cast<float>(kDistortion.k3));
    const auto p1 = static_cast<double>(static_cast<float>(kDistortion.p1));
    const auto p2 = static_cast<double>(static_cast<float>(kDistortion.p2));
    const double x = (u - new_camera_(0, 2)) / new_camera_(0, 0);
    const double y = (v - new_camera_(1, 2)) / new_camera_(1, 1);
    const double r2 = x * x + y * y;
    const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    return {f_ * xd + cx_, f_ * yd + cy_};
  }

 private:
  double f_, cx_, cy_;
  cv::Mat_<double> new_camera_;
};

bool well_inside(const cv::Point2d& p, cv::Size size) {
  return p.x >= 1 && p.y >= 1 && p.x <= size.width - 2 && p.y <= size.height - 2;
}

// Pixels of `image` (CV_32F or CV_64F) that differ from scale x (1 + source column or row) by
// more than the tolerance, over the pixels whose source lies well inside; `checked` counts those.
int ramp_mismatches(const cv::Mat& image, const LensReference& lens, bool columns, double scale,
                    int& checked) {
  int bad = 0;
  checked = 0;
  cv::Mat values;
  image.convertTo(values, CV_64F);
  for (int v = 0; v < image.rows; ++v) {
    for (int u = 0; u < image.cols; ++u) {
      const cv::Point2d s = lens.source(u, v);
      if (!well_inside(s, image.size())) continue;
      ++checked;
      const double expected = scale * (1 + (columns ? s.x : s.y));
      bad += std::abs(values.at<double>(v, u) - expected) > scale * kRampTolerance;
    }
  }
  return bad;
}

TEST(Undistortion, SingleBandImageFollowsTheLensModel) {
  SingleBandRecord record;
  record.t0 = 2.0;
  record.g0 = 1.0;
  record.DN_black = 256;
  record.a0 = 40.0;  // 40 counts a unit: the ramps below are 1 + column and 1 + row
  record.x0 = 400.5;
  record.y0 = 300.5;
  record.k = {1, 0, 0, 0, 0, 0, 0};
  record.C_pixel = 600.0;
  record.cx = 395.0;
  record.cy = 305.0;
  record.k1_pixel = kDistortion.k1;
  record.k2_pixel = kDistortion.k2;
  record.k3_pixel = kDistortion.k3;
  record.p1_pixel = kDistortion.p1;
  record.p2_pixel = kDistortion.p2;
  const cv::Size size(kFlatFieldCols, kFlatFieldRows);
  const LensReference lens(record.C_pixel, record.cx, record.cy, size);

  cv::Mat column_ramp(size, CV_16U), row_ramp(size, CV_16U);
  for (int i = 0; i < size.height; ++i) {
    for (int j = 0; j < size.width; ++j) {
      column_ramp.at<std::uint16_t>(i, j) = static_cast<std::uint16_t>(296 + 40 * j);
      row_ramp.at<std::uint16_t>(i, j) = static_cast<std::uint16_t>(296 + 40 * i);
    }
  }
  const cv::Mat flat_field(size, CV_32F, cv::Scalar(1.0f));
  for (const bool with_flat_field : {true, false}) {
    SCOPED_TRACE(with_flat_field ? "flat-field matrix" : "vignetting");
    SingleBandModel model(record);
    const cv::Mat* M = with_flat_field ? &flat_field : nullptr;
    int checked = 0;
    EXPECT_EQ(ramp_mismatches(model.radiance(column_ramp, {2.0, 1.0}, M, "c_750nm.tif"), lens, true,
                              1.0, checked),
              0);
    EXPECT_GT(checked, size.area() * 9 / 10);
    EXPECT_EQ(ramp_mismatches(model.radiance(row_ramp, {2.0, 1.0}, M, "r_750nm.tif"), lens, false,
                              1.0, checked),
              0);
    EXPECT_GT(checked, size.area() * 9 / 10);
  }
}

// The G plane at the green sites holds the undistorted G1 and G2 planes unchanged by the demosaic:
// G1 a ramp along the columns, G2 one along the rows, so a plane put on the other's sites, or left
// as it was, shows.
TEST(Undistortion, MosaicPlanesFollowTheLensModelOnTheirOwnSites) {
  MosaicRecord record = testing::example_mosaic_record();
  record.k = {1, 0, 0, 0, 0, 0, 0};
  record.C_pixel = 400.0;
  record.cx = 272.0;
  record.cy = 318.0;
  record.k1_pixel = kDistortion.k1;
  record.k2_pixel = kDistortion.k2;
  record.k3_pixel = kDistortion.k3;
  record.p1_pixel = kDistortion.p1;
  record.p2_pixel = kDistortion.p2;
  const cv::Size plane(kMosaicCols / 2, kMosaicRows / 2);
  const LensReference lens(record.C_pixel, record.cx, record.cy, plane);

  constexpr double kStep = 40;  // counts a plane pixel
  cv::Mat counts(kMosaicRows, kMosaicCols, CV_16U, cv::Scalar(3000));
  for (int i = 0; i < plane.height; ++i) {
    for (int j = 0; j < plane.width; ++j) {
      counts.at<std::uint16_t>(2 * i, 2 * j + 1) = static_cast<std::uint16_t>(296 + kStep * j);
      counts.at<std::uint16_t>(2 * i + 1, 2 * j) = static_cast<std::uint16_t>(296 + kStep * i);
    }
  }
  MosaicModel model(record);
  const MosaicRadiance out = model.radiance(counts, {2.0, 1.0}, "m_NIR01.tif");
  cv::Mat G1(plane, CV_64F), G2(plane, CV_64F);
  for (int i = 0; i < plane.height; ++i) {
    for (int j = 0; j < plane.width; ++j) {
      G1.at<double>(i, j) = out.G.at<double>(2 * i, 2 * j + 1);
      G2.at<double>(i, j) = out.G.at<double>(2 * i + 1, 2 * j);
    }
  }
  int checked = 0;
  EXPECT_EQ(ramp_mismatches(G1, lens, true, kStep, checked), 0);
  EXPECT_GT(checked, plane.area() * 9 / 10);
  EXPECT_EQ(ramp_mismatches(G2, lens, false, kStep, checked), 0);
  EXPECT_GT(checked, plane.area() * 9 / 10);
}

}  // namespace
}  // namespace radcal
