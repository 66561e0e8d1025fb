#pragma once
// Vignetting and lens undistortion shared by the single-band sensors and the colour-mosaic
// modules. Both depend only on the calibration record and the image size, so callers compute
// them once per band and reuse them for every image.

#include <array>
#include <filesystem>
#include <opencv2/core.hpp>

namespace radcal {

// Vignetting polynomial coefficients k0..k6 in the radius r in pixels.
using VignettingPolynomial = std::array<double, 7>;

// NU = 1 / (k0 + k1 r + ... + k6 r^6) on a grid of `size` (CV_64F), with r the distance of the
// 1-based pixel position (column j + 1, row i + 1) from the centre (x0, y0). A polynomial that is
// exactly 0 at a pixel would make the radiance there infinite or zero: Error naming `source`
// (the record's file) and the pixel.
cv::Mat vignetting_factor(double x0, double y0, const VignettingPolynomial& k, cv::Size size,
                          const std::filesystem::path& source);

// The camera model of an image grid, in pixels, with the distortion coefficients in the order of
// the XMP list (k1, k2, k3, p1, p2).
struct LensModel {
  double C_pixel = 0;  // focal length
  double cx = 0;       // principal point, column
  double cy = 0;       // principal point, row
  double k1_pixel = 0, k2_pixel = 0, k3_pixel = 0, p1_pixel = 0, p2_pixel = 0;
};

// Source positions (CV_32FC1 column and row maps) of every pixel of the undistorted image. Empty
// when k1_pixel is 0: the image then stays on the sensor's own grid without resampling.
struct UndistortionMaps {
  cv::Mat map_x;
  cv::Mat map_y;
  bool empty() const { return map_x.empty(); }
};

// Camera matrix and coefficients as 32-bit floats, the coefficients handed over in OpenCV's order
// k1, k2, p1, p2, k3; new camera matrix by getOptimalNewCameraMatrix with alpha 0 and the image
// size as new size.
UndistortionMaps undistortion_maps(const LensModel& lens, cv::Size size);

// The camera matrix of the undistorted image undistortion_maps makes (the very matrix its maps are
// computed with); the lens's own matrix when k1_pixel is 0 and the image is not resampled.
cv::Matx33d undistorted_camera(const LensModel& lens, cv::Size size);

// Bilinear resampling through the maps; positions outside the image read as 0. Returns the image
// itself when the maps are empty. Keeps the element type.
cv::Mat undistort(const cv::Mat& image, const UndistortionMaps& maps);
// The same into `out` (reallocated only when its size or type differs; not `image` itself), a
// copy of the image when the maps are empty.
void undistort(const cv::Mat& image, const UndistortionMaps& maps, cv::Mat& out);

}  // namespace radcal
