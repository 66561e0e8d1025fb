#pragma once
// The reference frame (the grid of the 761 nm image) and the one way every band is put onto it.

#include <opencv2/core.hpp>

namespace radcal {

// The 761 nm image: 600 rows x 800 columns.
inline constexpr int kFrameRows = 600;
inline constexpr int kFrameCols = 800;

// The reference turned counter-clockwise (800 rows x 600 columns): homographies map the other
// band's pixel positions into this grid, so features are matched against it.
cv::Mat rotate_reference(const cv::Mat& reference);

// Warps `image` with `homography` (other image position -> rotated reference position) into a
// canvas 600 wide and 800 high with warpPerspective defaults (bilinear, border 0), then turns it
// clockwise. The result is 600 x 800, of the element type of `image`, and lies pixel for pixel on
// the 761 nm image; canvas pixels whose source falls outside `image` are 0.
cv::Mat align_to_reference(const cv::Mat& image, const cv::Matx33d& homography);
// The same into `aligned`, with `canvas` for the warped image before it is turned; both are
// reused when they fit (two distinct Mats, neither sharing storage with `image`).
void align_to_reference(const cv::Mat& image, const cv::Matx33d& homography, cv::Mat& aligned,
                        cv::Mat& canvas);

// A homography that alignment can invert: finite entries and a non-zero determinant.
bool invertible_homography(const cv::Matx33d& homography);

// True when every pixel of `block` (frame rows and columns) of an image of `image_size` aligned
// with the invertible `homography` takes its value from inside that image: from positions
// 0 <= x <= width - 1, 0 <= y <= height - 1, so that no border zero enters it.
bool aligned_block_inside(const cv::Matx33d& homography, cv::Size image_size,
                          const cv::Rect& block);

}  // namespace radcal
