#include "registration/alignment.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

cv::Mat rotate_reference(const cv::Mat& reference) {
  cv::Mat rotated;
  cv::rotate(reference, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
  return rotated;
}

cv::Mat align_to_reference(const cv::Mat& image, const cv::Matx33d& homography) {
  cv::Mat aligned, canvas;
  align_to_reference(image, homography, aligned, canvas);
  return aligned;
}

void align_to_reference(const cv::Mat& image, const cv::Matx33d& homography, cv::Mat& aligned,
                        cv::Mat& canvas) {
  if (image.empty()) throw Error(Message(MessageId::alignment_image_empty));
  // The canvas is the rotated reference: as many columns as the frame has rows.
  cv::warpPerspective(image, canvas, cv::Mat(homography), cv::Size(kFrameRows, kFrameCols));
  cv::rotate(canvas, aligned, cv::ROTATE_90_CLOCKWISE);
}

bool invertible_homography(const cv::Matx33d& homography) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(homography.val[i])) return false;
  }
  const double det = cv::determinant(homography);
  return std::isfinite(det) && det != 0.0;
}

bool aligned_block_inside(const cv::Matx33d& homography, cv::Size image_size,
                          const cv::Rect& block) {
  if (block.empty()) return true;
  const cv::Matx33d inverse = homography.inv();
  // Aligned pixel (row r, column c) is canvas pixel (x r, y kFrameCols - 1 - c), whose value comes
  // from inverse (x, y, 1) in the image. The third coordinate is affine in (r, c): when it has
  // one sign at the four corners it has it on the whole block, which then maps onto the convex
  // quadrilateral of the corners' sources, inside the image exactly when they all are.
  const int rows[] = {block.y, block.y + block.height - 1};
  const int cols[] = {block.x, block.x + block.width - 1};
  int sign = 0;
  for (const int r : rows) {
    for (const int c : cols) {
      const cv::Vec3d p = inverse * cv::Vec3d(r, kFrameCols - 1 - c, 1.0);
      if (!(p[2] > 0.0 || p[2] < 0.0)) return false;
      const int s = p[2] > 0.0 ? 1 : -1;
      if (sign != 0 && s != sign) return false;
      sign = s;
      const double x = p[0] / p[2];
      const double y = p[1] / p[2];
      if (!(x >= 0.0 && x <= image_size.width - 1 && y >= 0.0 && y <= image_size.height - 1)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace radcal
