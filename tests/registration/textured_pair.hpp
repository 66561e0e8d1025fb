#pragma once
// A 600 x 800 reference and a smaller band image of the same textured scene, related by a known
// homography (band image position -> rotated reference position).

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/corner_error.hpp"
#include "support/textured_scene.hpp"

namespace radcal::testing {

struct TexturedPair {
  cv::Mat reference;  // 600 x 800, 32-bit floats in [0, 1]
  cv::Mat other;      // 700 x 560, 32-bit floats in [0, 1]
  cv::Matx33d homography;
};

// Scale, a small turn, a shift and a little perspective, as between two mounted sensors.
inline TexturedPair textured_pair() {
  const cv::Mat scene = textured_scene(cv::Size(800, 1000), 7);
  const cv::Point2d origin(100, 100);  // the rotated reference starts here in the scene
  TexturedPair pair;
  pair.homography = cv::Matx33d(0.93, -0.03, 40, 0.035, 0.95, 25, 2e-5, -1e-5, 1);
  const cv::Mat rotated = view_of_scene(scene, cv::Matx33d::eye(), cv::Size(600, 800), origin);
  cv::rotate(rotated, pair.reference, cv::ROTATE_90_CLOCKWISE);
  pair.other = view_of_scene(scene, pair.homography, cv::Size(560, 700), origin);
  return pair;
}

}  // namespace radcal::testing
