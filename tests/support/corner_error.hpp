#pragma once
// How far an estimated homography is from the true one, where it matters: at the image's corners.

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

namespace radcal::testing {

// Largest distance between the images of the corners of an image of `size` under two homographies.
inline double corner_error(const cv::Matx33d& estimated, const cv::Matx33d& truth, cv::Size size) {
  const std::vector<cv::Point2d> corners = {
      {0, 0}, {size.width - 1.0, 0}, {0, size.height - 1.0}, {size.width - 1.0, size.height - 1.0}};
  std::vector<cv::Point2d> a, b;
  cv::perspectiveTransform(corners, a, estimated);
  cv::perspectiveTransform(corners, b, truth);
  double worst = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) worst = std::max(worst, cv::norm(a[i] - b[i]));
  return worst;
}

}  // namespace radcal::testing
