#pragma once
// Solar-induced chlorophyll fluorescence at the 761 nm oxygen band by three-band Fraunhofer line
// discrimination: the 750 and 778 nm shoulders give radiance and irradiance outside the band.

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "capture/capture_group.hpp"
#include "common/progress.hpp"
#include "formats/ground_control.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Linear interpolation weights of the shoulders at 761 nm, used exactly as written.
inline constexpr double kLeftWeight = 0.6142857142857159;    // 750 nm
inline constexpr double kRightWeight = 0.38571428571428407;  // 778 nm

// Counts below this mean "no data" (the zero border of an aligned band).
inline constexpr std::uint16_t kMissingCount = 0;

struct ShoulderIrradiance {
  float e750 = 0, e761 = 0, e778 = 0;  // W m-2 nm-1, as the irradiance matrix holds them
};

// SIF in mW m-2 sr-1 nm-1 from the 16-bit stack planes of 750, 761 and 778 nm (count / 65535 is
// radiance): F = (L_in E_out - E_in L_out) / (E_out - E_in) x 1000, NaN wherever a count is 0.
// Pixel arithmetic runs in 32-bit floats; E_out and E_out - E_in in 64-bit.
cv::Mat retrieve_sif(const cv::Mat& counts750, const cv::Mat& counts761, const cv::Mat& counts778,
                     const ShoulderIrradiance& e);

// Writes the SIF plane as an uncompressed 32-bit float TIFF carrying every tag of the main, Exif
// and GPS directories of `source` as stored (its XMP packet and resolution included), except
// those that describe the source's own pixels (structure, raw levels such as BlackLevel), which
// describe the float plane instead. With control points the image is also placed on the ground
// (GeoTIFF tie points in WGS 84) and NaN is its no-data value. An existing file of that name is
// replaced.
void write_sif_image(const fs::path& path, const cv::Mat& sif, const fs::path& source,
                     const GroundControl& control = {});

struct SifStageInputs {
  std::vector<CaptureGroup> captures;  // the flight's exposures: names and tags sources
  fs::path radiance_folder;            // the radiance stacks of the run
  fs::path sif_folder;                 // created when missing
  Mode mode = Mode::kThreeBand;
  // The irradiance matrix of the run: bands in stack order x capture groups, W m-2 nm-1.
  std::vector<std::vector<float>> irradiance;
  std::vector<double> dls_gains;  // DLS gain of every capture group
  // The ground control points of each capture, in capture order; none: not placed.
  std::vector<GroundControl> control;
};

struct SifStageResult {
  std::vector<fs::path> images;  // the SIF images written, in capture order
};

// The SIF stage: one image per capture group whose DLS gain is exactly 1, into the SIF folder,
// tagged from the group's 761 nm file. A group's stack and SIF image take the names the group was
// read with, so stacks of earlier runs in the same folder are left alone and no SIF image of the
// run replaces another.
SifStageResult cal_SIF(const SifStageInputs& inputs, Progress& progress);

}  // namespace radcal
