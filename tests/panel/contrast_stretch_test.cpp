#include "panel/contrast_stretch.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace radcal {
namespace {

TEST(ContrastStretch, PercentilesInterpolateLinearlyBetweenSortedValues) {
  // 1..10 shuffled: the 10th percentile lies at position 0.9, the 90th at 8.1.
  const cv::Mat values = (cv::Mat_<double>(2, 5) << 7, 3, 10, 1, 5, 9, 2, 8, 4, 6);
  EXPECT_DOUBLE_EQ(percentile(values, 10), 1.9);
  EXPECT_DOUBLE_EQ(percentile(values, 90), 9.1);
  EXPECT_DOUBLE_EQ(percentile(values, 0), 1.0);
  EXPECT_DOUBLE_EQ(percentile(values, 100), 10.0);
  EXPECT_THROW(percentile(cv::Mat(), 10), Error);
}

TEST(ContrastStretch, MapsTheWidenedPercentileRangeOntoBytesTruncatingAndClipping) {
  // a = 1.9, b = 9.1: c = 1.18, d = 12.7, so v -> (v - 1.18) / 11.52 x 255.
  cv::Mat counts(1, 10, CV_16UC1);
  for (int i = 0; i < 10; ++i) counts.at<std::uint16_t>(0, i) = static_cast<std::uint16_t>(i + 1);
  const cv::Mat shown = contrast_stretch(counts);
  ASSERT_EQ(shown.type(), CV_8UC1);
  EXPECT_EQ(shown.at<unsigned char>(0, 0), 0);    // -0.18 / 11.52 clipped at 0
  EXPECT_EQ(shown.at<unsigned char>(0, 1), 18);   // 18.15 truncated
  EXPECT_EQ(shown.at<unsigned char>(0, 4), 84);   // 84.56 truncated, not rounded
  EXPECT_EQ(shown.at<unsigned char>(0, 9), 195);  // 195.24

  // Nine zeros and one 100: a = 0, b = 10, c = -1, d = 15; the 100 is clipped at 255.
  cv::Mat outlier = cv::Mat::zeros(1, 10, CV_64F);
  outlier.at<double>(0, 9) = 100.0;
  const cv::Mat clipped = contrast_stretch(outlier);
  EXPECT_EQ(clipped.at<unsigned char>(0, 0), 15);  // 15.94
  EXPECT_EQ(clipped.at<unsigned char>(0, 9), 255);
}

TEST(ContrastStretch, FlatImageShowsUniformGrey) {
  for (const cv::Mat& flat :
       {cv::Mat(600, 800, CV_16UC1, cv::Scalar(4000)), cv::Mat(3, 4, CV_64F, cv::Scalar(0.0))}) {
    const cv::Mat shown = contrast_stretch(flat);
    EXPECT_EQ(cv::countNonZero(shown != kFlatImageGrey), 0);
  }
  // Mostly flat: 10th and 90th percentiles equal although the image is not constant.
  cv::Mat mostly(1, 20, CV_16UC1, cv::Scalar(500));
  mostly.at<std::uint16_t>(0, 0) = 0;
  EXPECT_EQ(cv::countNonZero(contrast_stretch(mostly) != kFlatImageGrey), 0);
}

}  // namespace
}  // namespace radcal
