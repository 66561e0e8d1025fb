#pragma once
// Radiance of the TR460 colour-mosaic modules (NIR01, NIR02): black level, vignetting and
// exposure on the four BGGR planes, undistortion, HLD1 demosaic, crosstalk inversion.

#include <array>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "radiometry/demosaic.hpp"
#include "radiometry/exposure.hpp"
#include "radiometry/lens.hpp"

namespace radcal {

// Rows x columns of a TR460 mosaic; each BGGR plane has half of each.
inline constexpr int kMosaicRows = 1280;
inline constexpr int kMosaicCols = 1080;

// The calibration values of one colour-mosaic module, in the order they are read.
struct MosaicRecord {
  double t0 = 0;              // calibration exposure time, ms
  double g0 = 0;              // calibration gain
  std::int64_t DN_black = 0;  // black level, counts
  // Crosstalk matrix, row by row: rows are the demosaiced B, G, R planes, columns the band
  // radiances L1, L2, L3. It carries the radiometric gain of each band.
  double a11 = 0, a12 = 0, a13 = 0;
  double a21 = 0, a22 = 0, a23 = 0;
  double a31 = 0, a32 = 0, a33 = 0;
  double c1B = 0, c1G = 0, c1R = 0;  // read and kept only
  double c0B = 0, c0G = 0, c0R = 0;  // read and kept only
  double bB = 0, bG = 0, bR = 0;     // read and kept only
  double x0 = 0;                     // vignetting centre, 1-based plane column
  double y0 = 0;                     // vignetting centre, 1-based plane row
  VignettingPolynomial k{};          // k0..k6, radius in plane pixels
  double C_pixel = 0;                // focal length, plane pixels
  double cx = 0;                     // principal point column, plane pixels
  double cy = 0;                     // principal point row, plane pixels
  double k1_pixel = 0;               // distortion coefficients in the order of the XMP list
  double k2_pixel = 0;
  double k3_pixel = 0;
  double p1_pixel = 0;
  double p2_pixel = 0;
  std::filesystem::path source;  // the image the record was read from, for messages

  LensModel lens() const {
    return {C_pixel, cx, cy, k1_pixel, k2_pixel, k3_pixel, p1_pixel, p2_pixel};
  }
  // The values of its radiometric calibration list, in the list's order (kMosaicCalibration).
  std::vector<double> calibration_list() const {
    return {a11, a12, a13, a21, a22, a23, a31, a32, a33, c1B, c1G, c1R, c0B, c0G, c0R, bB, bG, bR};
  }
  bool operator==(const MosaicRecord&) const = default;
};

// The names of the elements of a mosaic calibration list, in its order.
inline constexpr std::array<const char*, 18> kMosaicCalibrationNames{
    "a11", "a12", "a13", "a21", "a22", "a23", "a31", "a32", "a33",
    "c1B", "c1G", "c1R", "c0B", "c0G", "c0R", "bB",  "bG",  "bR"};
// The crosstalk matrix a11 .. a33 is the first nine elements: the gain of each band in each
// colour channel.
inline constexpr std::size_t kCrosstalkElements = 9;

// The band radiances of a module (the wavelength of each plane: capture/band_layout.hpp) and the
// demosaiced G plane in exposure-normalised counts, each 1280 x 1080 CV_64F.
struct MosaicRadiance {
  cv::Mat L1;
  cv::Mat L2;
  cv::Mat L3;
  cv::Mat G;
};

// Solves B = a11 L1 + a12 L2 + a13 L3, G = ..., R = ... at every pixel. Matrices with a21 != 0
// and a12 a21 != a11 a22 are solved by the module's elimination, in its order of operations; the
// other regular matrices (the identity among them) by Cramer's rule. L1..L3 are CV_64F; G is the
// demosaiced G plane. The planes are consumed: L1 and L3 reuse the storage of B and R. A singular
// matrix: Error naming `file` and the record's file.
MosaicRadiance invert_crosstalk(const MosaicRecord& record, DemosaicPlanes&& planes,
                                const std::filesystem::path& file);
// The same into `out`, whose buffers are reused when they fit; out.L1 may share the storage of
// planes.B and out.L3 that of planes.R. out.G becomes planes.G.
void invert_crosstalk(const MosaicRecord& record, const DemosaicPlanes& planes, MosaicRadiance& out,
                      const std::filesystem::path& file);

// One record with its vignetting factor (on the fixed 640 x 540 plane grid) and its undistortion
// maps, computed once and reused for every image of the module.
class MosaicModel {
 public:
  explicit MosaicModel(MosaicRecord record);
  const MosaicRecord& record() const { return record_; }

  // Radiances of a 1280 x 1080 single-channel mosaic of counts (any depth) taken with `exposure`.
  // `file` names the image in messages. Throws Error for another size, g0 t0 = 0, g t = 0 or a
  // singular crosstalk matrix.
  MosaicRadiance radiance(const cv::Mat& counts, const Exposure& exposure,
                          const std::filesystem::path& file);
  // The same into `out`, with `scratch` for the corrected mosaic: a caller that converts image
  // after image keeps both, and no call touches fresh pages. `scratch` shares no storage with
  // `out`.
  void radiance(const cv::Mat& counts, const Exposure& exposure, const std::filesystem::path& file,
                MosaicRadiance& out, cv::Mat& scratch);

 private:
  MosaicRecord record_;
  cv::Mat NU_;
  UndistortionMaps maps_;
  cv::Mat corrected_;  // scratch of the returning form: the corrected mosaic
};

// The record of one NIR01 or NIR02 image (pixel pitch 0.0027 mm). Throws Error naming the file,
// the tag, the element and its value for a crosstalk gain that is negative, and for an a21 that is
// not positive: the module's elimination divides by it, and a matrix with such values still
// inverts (by Cramer's rule), into band radiances that are silently wrong. Other gains may be 0:
// a band a channel does not see.
MosaicRecord read_TR460_xmp(const std::filesystem::path& path);

// Radiances of one image file with the exposure of its own XMP packet. The first form prepares
// the record afresh; callers that process many images of a module keep one MosaicModel.
MosaicRadiance TR460_cal_L(const std::filesystem::path& path, const MosaicRecord& record);
MosaicRadiance TR460_cal_L(const std::filesystem::path& path, MosaicModel& model);
// Into the caller's buffers (see MosaicModel::radiance).
void TR460_cal_L(const std::filesystem::path& path, MosaicModel& model, MosaicRadiance& out,
                 cv::Mat& scratch);

}  // namespace radcal
