/*
 * Tests the HLD1 demosaic, which turns a single-channel mosaic into double B, G and R planes, with
 * a weight image from HLD1_weight. A uniform mosaic must come back unchanged at least three pixels
 * from the border, with a weight of 0.5 at least four pixels in. Random mosaics must match the
 * slow reference to a relative 1e-12 and keep each site's own colour exactly. A mosaic whose
 * weight exponent overflows must give a zero weight and the reference's exact planes. Empty and
 * multi-channel input throws Error.
 */
#include "radiometry/demosaic.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "common/error.hpp"
#include "support/hld1_reference.hpp"

namespace radcal {
namespace {

// Chroma sites are those whose row and column parity match; B sits on even rows and R on odd rows.
// So (0,0) is B, (1,1) is R, and (0,1) and (1,0) are G.
bool own_colour_site(int y, int x, int plane) {  // plane 0 = B, 1 = G, 2 = R
  const bool chroma = (y % 2) == (x % 2);
  if (plane == 1) return !chroma;
  return chroma && (y % 2) == (plane == 0 ? 0 : 1);
}

// The largest magnitude in a single-channel matrix, used as an error size and a scale.
double max_abs(const cv::Mat& m) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(m, &lo, &hi);
  return std::max(std::abs(lo), std::abs(hi));
}

TEST(HLD1, UniformMosaicIsReproducedInTheInteriorWithBalancedWeight) {
  struct Case {
    int depth;
    cv::Size size;  // width, height
  };
  // Odd and even widths and heights, in double and in 16-bit counts.
  for (const Case& c : {Case{CV_64F, {17, 15}}, Case{CV_16U, {16, 13}}, Case{CV_64F, {12, 12}}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.size.height) + "x" +
                 std::to_string(c.size.width));
    const double value = 1234.5;
    // Storing 1234.5 in a 16-bit matrix gives 1234, so that is what the planes must hold.
    const double expected = c.depth == CV_16U ? 1234.0 : value;  // converted like any count
    cv::Mat mosaic(c.size, c.depth, cv::Scalar(value));
    const DemosaicPlanes out = HLD1(mosaic);
    const cv::Mat w = HLD1_weight(mosaic);
    const int last_row = c.size.height - 1, last_col = c.size.width - 1;
    for (int y = 0; y <= last_row; ++y) {
      for (int x = 0; x <= last_col; ++x) {
        // The planes are checked three pixels from each edge, but the weight is checked only four
        // pixels in.
        const bool inside3 = y >= 3 && x >= 3 && y <= last_row - 3 && x <= last_col - 3;
        const bool inside4 = y >= 4 && x >= 4 && y <= last_row - 4 && x <= last_col - 4;
        if (inside3) {
          ASSERT_EQ(out.B.at<double>(y, x), expected) << y << "," << x;
          ASSERT_EQ(out.G.at<double>(y, x), expected) << y << "," << x;
          ASSERT_EQ(out.R.at<double>(y, x), expected) << y << "," << x;
        }
        if (inside4) {
          ASSERT_EQ(w.at<double>(y, x), 0.5) << y << "," << x;
        }
      }
    }
    // The border is pulled toward 0: the corner B site's green estimate sees mostly zeros.
    EXPECT_LT(out.G.at<double>(0, 0), expected);
  }
}

TEST(HLD1, MatchesFilterPerKernelVersionAndKeepsOwnColourSites) {
  cv::RNG rng(7);
  struct Case {
    int depth;
    int rows, cols;
  };
  // The sizes range from a single pixel to sizes of odd width, in three depths.
  for (const Case& c : {Case{CV_16U, 1, 1}, Case{CV_16U, 2, 3}, Case{CV_64F, 5, 7},
                        Case{CV_64F, 31, 40}, Case{CV_16U, 64, 47}, Case{CV_32F, 9, 9}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.rows) + "x" +
                 std::to_string(c.cols));
    cv::Mat mosaic(c.rows, c.cols, c.depth);
    // Up to a few thousand counts of local variation, so the weight spans (0, 1).
    rng.fill(mosaic, cv::RNG::UNIFORM, 0, c.depth == CV_16U ? 65535 : 5000);
    const DemosaicPlanes fast = HLD1(mosaic);
    const DemosaicPlanes slow = testing::hld1_reference(mosaic);
    const cv::Mat* fast_planes[] = {&fast.B, &fast.G, &fast.R};
    const cv::Mat* slow_planes[] = {&slow.B, &slow.G, &slow.R};
    cv::Mat input;
    mosaic.convertTo(input, CV_64F);
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(fast_planes[p]->type(), CV_64F);
      ASSERT_EQ(fast_planes[p]->size(), mosaic.size());
      // The error is taken relative to the reference's magnitude, with a scale of at least 1 so
      // that small planes are not magnified.
      const double scale = std::max(1.0, max_abs(*slow_planes[p]));
      EXPECT_LT(max_abs(*fast_planes[p] - *slow_planes[p]) / scale, 1e-12) << "plane " << p;
      for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < c.cols; ++x) {
          // At a site of its own colour, a plane must equal the input converted to double, with no
          // tolerance.
          if (own_colour_site(y, x, p)) {
            ASSERT_EQ(fast_planes[p]->at<double>(y, x), input.at<double>(y, x));
          }
        }
      }
    }
  }
}

TEST(HLD1, OverflowingExponentGivesZeroWeightAndVerticalEstimates) {
  // Columns constant, alternating in pairs: huge horizontal second differences, none vertical,
  // so 0.001 (V_H - V_V) reaches about 1000 and exp overflows.
  cv::Mat mosaic(20, 24, CV_16U);
  // Columns 0 and 1 are 0, columns 2 and 3 are 65535, and so on, repeating every four columns.
  for (int x = 0; x < mosaic.cols; ++x) mosaic.col(x).setTo((x / 2) % 2 ? 65535 : 0);
  const cv::Mat w = HLD1_weight(mosaic);
  DemosaicPlanes out;
  ASSERT_NO_THROW(out = HLD1(mosaic));
  // Only pixels at least four from each border are checked, as with the weight in the uniform
  // test.
  for (int y = 4; y < mosaic.rows - 4; ++y) {
    for (int x = 4; x < mosaic.cols - 4; ++x) {
      ASSERT_EQ(w.at<double>(y, x), 0.0) << y << "," << x;
      // Only the vertical estimates remain; on constant columns they give the column's value.
      ASSERT_EQ(out.G.at<double>(y, x), mosaic.at<std::uint16_t>(y, x)) << y << "," << x;
    }
  }
  const DemosaicPlanes slow = testing::hld1_reference(mosaic);
  // Even where exp overflows, the fast planes must equal the reference exactly.
  EXPECT_EQ(max_abs(out.G - slow.G), 0.0);
  EXPECT_EQ(max_abs(out.B - slow.B), 0.0);
  EXPECT_EQ(max_abs(out.R - slow.R), 0.0);
}

TEST(HLD1, RefusesEmptyAndMultiChannelInput) {
  // Both an empty matrix and a three-channel one are refused with Error.
  EXPECT_THROW(HLD1(cv::Mat()), Error);
  EXPECT_THROW(HLD1(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(1))), Error);
}

}  // namespace
}  // namespace radcal
