#pragma once
// Radiance of the single-band sensors (750, 761 and 778 nm): black level, vignetting polynomial
// or flat-field matrix, exposure normalisation, radiometric coefficient, lens undistortion.

#include <array>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "capture/band_layout.hpp"
#include "radiometry/exposure.hpp"
#include "radiometry/lens.hpp"

namespace radcal {

// Rows x columns of the 761 nm sensor, the grid of the flat-field matrix.
inline constexpr int kFlatFieldRows = 600;
inline constexpr int kFlatFieldCols = 800;

// The calibration values of one single-band sensor, in the order they are read.
struct SingleBandRecord {
  double t0 = 0;              // calibration exposure time, ms
  double g0 = 0;              // calibration gain
  std::int64_t DN_black = 0;  // black level, counts
  double a0 = 0;              // radiometric coefficient, counts per W m-2 sr-1 nm-1
  double c1 = 0;              // read and kept only
  double c2 = 0;              // read and kept only
  double x0 = 0;              // vignetting centre, 1-based column
  double y0 = 0;              // vignetting centre, 1-based row
  VignettingPolynomial k{};   // k0..k6, radius in pixels
  double C_pixel = 0;         // focal length, pixels
  double cx = 0;              // principal point column, pixels
  double cy = 0;              // principal point row, pixels
  double k1_pixel = 0;        // distortion coefficients in the order of the XMP list
  double k2_pixel = 0;
  double k3_pixel = 0;
  double p1_pixel = 0;
  double p2_pixel = 0;
  std::filesystem::path source;  // the image the record was read from, for messages

  LensModel lens() const {
    return {C_pixel, cx, cy, k1_pixel, k2_pixel, k3_pixel, p1_pixel, p2_pixel};
  }
  // The values of its radiometric calibration list, in the list's order (kSingleBandCalibration).
  std::vector<double> calibration_list() const { return {a0, c1, c2}; }
  bool operator==(const SingleBandRecord&) const = default;
};

// The names of the elements of a single-band calibration list, in its order.
inline constexpr std::array<const char*, 3> kSingleBandCalibrationNames{"a0", "c1", "c2"};

// One record with its vignetting factor and undistortion maps, computed at the first image of each
// size and reused for every later one (the same values as computing them per image).
class SingleBandModel {
 public:
  explicit SingleBandModel(SingleBandRecord record) : record_(std::move(record)) {}
  const SingleBandRecord& record() const { return record_; }

  // Radiance of single-channel counts (any depth) taken with `exposure`:
  // (count - DN_black) / (a0 M (g t) / (g0 t0)), M the flat-field element when `flat_field` is
  // given (600 x 800 CV_32F; the arithmetic then runs in float32 and the result is CV_32F) and
  // the vignetting factor otherwise (float64, CV_64F). Undistorted when k1_pixel is not 0.
  // `file` names the image in messages. Throws Error for a flat-field matrix on an image other
  // than 600 x 800, a0 = 0 (or not finite and positive), g0 t0 = 0 or g t = 0, and for an a0 whose
  // divisor a0 M (g t) / (g0 t0) leaves the normal numbers of the working precision or lets a
  // count overflow it.
  cv::Mat radiance(const cv::Mat& counts, const Exposure& exposure, const cv::Mat* flat_field,
                   const std::filesystem::path& file);
  // The same into `out`, with `scratch` for the radiance before undistortion: a caller that
  // converts image after image keeps both (two distinct Mats), and no call touches fresh pages.
  void radiance(const cv::Mat& counts, const Exposure& exposure, const cv::Mat* flat_field,
                const std::filesystem::path& file, cv::Mat& out, cv::Mat& scratch);

 private:
  struct Prepared {
    cv::Size size;
    cv::Mat NU;  // computed at the first image without the flat-field matrix
    double NU_min = 0, NU_max = 0;
    UndistortionMaps maps;
  };
  Prepared& prepared(cv::Size size);

  SingleBandRecord record_;
  std::vector<Prepared> prepared_;
  cv::Mat scratch_;  // the radiance before undistortion
};

// The flat-field matrix: a headerless file of exactly 601 x 800 little-endian float32 values,
// row 0 dropped. Returns 600 x 800 CV_32F. Error naming the file and its size otherwise.
cv::Mat read_bin(const std::filesystem::path& path);

// The record of one image of single-band sensor `sensor`; focal length and principal point are
// divided by the pixel pitch, 0.016 mm for the 761 nm sensor and 0.0027 mm otherwise. Throws Error
// naming the file, the tag and the value for an a0 that is not finite and positive: radiance
// divides by it.
SingleBandRecord read_KV730_xmp(const std::filesystem::path& path, Sensor sensor);

// Radiance of one image file with the exposure of its own XMP packet (see
// SingleBandModel::radiance). With the flat-field matrix the file's header must give 600 x 800. The
// first form prepares the record afresh; callers that process many images of a band keep one
// SingleBandModel and use the second.
cv::Mat KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                    const SingleBandRecord& record);
cv::Mat KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                    SingleBandModel& model);
// Into the caller's buffers (see SingleBandModel::radiance).
void KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                 SingleBandModel& model, cv::Mat& out, cv::Mat& scratch);

}  // namespace radcal
