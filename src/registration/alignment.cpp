#include "registration/alignment.hpp"

#include <opencv2/imgproc.hpp>

#include "common/error.hpp"

namespace radcal {

cv::Mat rotate_reference(const cv::Mat& reference) {
  cv::Mat rotated;
  cv::rotate(reference, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
  return rotated;
}

cv::Mat align_to_reference(const cv::Mat& image, const cv::Matx33d& homography) {
  if (image.empty()) throw Error("alignment: the image to align is empty");
  // The canvas is the rotated reference: as many columns as the frame has rows.
  cv::Mat canvas;
  cv::warpPerspective(image, canvas, cv::Mat(homography), cv::Size(kFrameRows, kFrameCols));
  cv::Mat aligned;
  cv::rotate(canvas, aligned, cv::ROTATE_90_CLOCKWISE);
  return aligned;
}

}  // namespace radcal
