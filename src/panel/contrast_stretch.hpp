#pragma once
// The display stretch of a panel image in the review windows: the 10th to 90th percentile range,
// widened by a tenth below and by half above, mapped onto 0..255.

#include <opencv2/core.hpp>

namespace radcal {

// The grey a flat image (10th and 90th percentiles equal) is shown with: there is no range to
// stretch, and a uniform mid grey says so plainly instead of dividing by zero.
inline constexpr unsigned char kFlatImageGrey = 128;

// p-th percentile (0..100) of all values of a single-channel image, interpolated linearly between
// the sorted values: position p / 100 x (N - 1). Throws Error for an empty image.
double percentile(const cv::Mat& image, double p);

// 8-bit single-channel display image of any single-channel image (every pixel counts, zeros
// outside a warped area included): (v - c) / (d - c) x 255 clipped to 0..255 and truncated, with
// c = a - 0.1 (b - a) and d = b + 0.5 (b - a), a and b the 10th and 90th percentiles.
cv::Mat contrast_stretch(const cv::Mat& image);

}  // namespace radcal
