/*
 * Builds a per-pixel vignetting factor from a radial polynomial and remaps images through OpenCV's
 * pinhole distortion model. float_camera is the only place that forms the 32-bit camera matrix,
 * the coefficients and the new camera matrix, so undistortion_maps and undistorted_camera agree on
 * that matrix. Both treat k1_pixel = 0 as no distortion. undistort then returns or copies the
 * image unresampled.
 */
#include "radiometry/lens.hpp"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

cv::Mat vignetting_factor(double x0, double y0, const VignettingPolynomial& k, cv::Size size,
                          const std::filesystem::path& source) {
  cv::Mat NU(size, CV_64F);
  for (int i = 0; i < size.height; ++i) {
    double* out = NU.ptr<double>(i);
    // Positions are 1-based: row 0 with y0 = 1 gives dy = 0.
    const double dy = (i + 1) - y0;
    for (int j = 0; j < size.width; ++j) {
      const double dx = (j + 1) - x0;
      const double r = std::sqrt(dx * dx + dy * dy);
      // power holds r^n after step n. For example, r = 2 and k = {1, 0.5, 0, ...} give 1 + 0.5 * 2
      // = 2, so NU = 0.5.
      double polynomial = k[0];
      double power = 1.0;
      for (size_t n = 1; n < k.size(); ++n) {
        power *= r;
        polynomial += k[n] * power;
      }
      // Only an exact zero is refused.
      if (polynomial == 0.0) {
        std::ostringstream where;
        where << "(" << i << ", " << j << ", " << r << ")";
        throw Error(Message(MessageId::vignetting_zero, source, where.str()));
      }
      out[j] = 1.0 / polynomial;
    }
  }
  return NU;
}

namespace {

struct FloatCamera {
  cv::Mat camera, coefficients, new_camera;
};

// The 32-bit camera and coefficients, and the new camera matrix computed from them: alpha 0 and
// the image size as new size.
FloatCamera float_camera(const LensModel& lens, cv::Size size) {
  FloatCamera f;
  f.camera =
      (cv::Mat_<float>(3, 3) << static_cast<float>(lens.C_pixel), 0.0f, static_cast<float>(lens.cx),
       0.0f, static_cast<float>(lens.C_pixel), static_cast<float>(lens.cy), 0.0f, 0.0f, 1.0f);
  // The XMP order k1, k2, k3, p1, p2 is rearranged into OpenCV's k1, k2, p1, p2, k3.
  f.coefficients = (cv::Mat_<float>(1, 5) << static_cast<float>(lens.k1_pixel),
                    static_cast<float>(lens.k2_pixel), static_cast<float>(lens.p1_pixel),
                    static_cast<float>(lens.p2_pixel), static_cast<float>(lens.k3_pixel));
  // Alpha 0 scales the new matrix so that every pixel of the undistorted image maps inside the
  // source.
  f.new_camera = cv::getOptimalNewCameraMatrix(f.camera, f.coefficients, size, 0.0, size);
  return f;
}

}  // namespace

UndistortionMaps undistortion_maps(const LensModel& lens, cv::Size size) {
  UndistortionMaps maps;
  // Returning early leaves both maps empty, which marks the image as not resampled.
  if (lens.k1_pixel == 0.0) return maps;
  const FloatCamera f = float_camera(lens, size);
  // An empty rotation means no rectification.
  cv::initUndistortRectifyMap(f.camera, f.coefficients, cv::Mat(), f.new_camera, size, CV_32FC1,
                              maps.map_x, maps.map_y);
  return maps;
}

cv::Matx33d undistorted_camera(const LensModel& lens, cv::Size size) {
  if (lens.k1_pixel == 0.0) return {lens.C_pixel, 0, lens.cx, 0, lens.C_pixel, lens.cy, 0, 0, 1};
  cv::Mat m;
  // The float matrix is widened, so it equals the one the maps were built with.
  float_camera(lens, size).new_camera.convertTo(m, CV_64F);
  return cv::Matx33d(m);
}

cv::Mat undistort(const cv::Mat& image, const UndistortionMaps& maps) {
  // Returns a header that shares the input's data.
  if (maps.empty()) return image;
  cv::Mat out;
  undistort(image, maps, out);
  return out;
}

void undistort(const cv::Mat& image, const UndistortionMaps& maps, cv::Mat& out) {
  if (maps.empty()) {
    image.copyTo(out);
    return;
  }
  // Source positions outside the image read as 0.
  cv::remap(image, out, maps.map_x, maps.map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(0));
}

}  // namespace radcal
