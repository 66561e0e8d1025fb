#pragma once
// A synthetic ground scene with texture at many scales, for feature registration: smooth noise
// under random filled shapes. The same seed gives the same scene.

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace radcal::testing {

// Values in [0, 1], 32-bit floats.
inline cv::Mat textured_scene(cv::Size size, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat scene;
  cv::GaussianBlur(noise, scene, cv::Size(), 3.0);
  cv::normalize(scene, scene, 0.0, 0.5, cv::NORM_MINMAX);
  const int shapes = size.area() / 2500;
  for (int i = 0; i < shapes; ++i) {
    const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const double value = rng.uniform(0.1, 1.0);
    const int extent = rng.uniform(4, 24);
    if (i % 2 == 0) {
      cv::circle(scene, centre, extent, cv::Scalar(value), cv::FILLED, cv::LINE_AA);
    } else {
      const cv::Point corner(centre.x + rng.uniform(4, 30), centre.y + rng.uniform(4, 30));
      cv::rectangle(scene, centre, corner, cv::Scalar(value), cv::FILLED, cv::LINE_AA);
    }
  }
  cv::GaussianBlur(scene, scene, cv::Size(), 0.8);
  return scene;
}

// The view of `scene` through `homography` (image position -> scene position after the scene
// is shifted by `scene_origin`): image(x) = scene(H x + origin), at `size`.
inline cv::Mat view_of_scene(const cv::Mat& scene, const cv::Matx33d& homography, cv::Size size,
                             cv::Point2d scene_origin = {0, 0}) {
  const cv::Matx33d shift(1, 0, scene_origin.x, 0, 1, scene_origin.y, 0, 0, 1);
  cv::Mat view;
  cv::warpPerspective(scene, view, cv::Mat(shift * homography), size,
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  return view;
}

}  // namespace radcal::testing
