#pragma once
// Solar-induced chlorophyll fluorescence at the 761 nm oxygen band by three-band Fraunhofer line
// discrimination: the 750 and 778 nm shoulders give radiance and irradiance outside the band.

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "capture/listing.hpp"
#include "common/progress.hpp"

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
// describe the float plane instead. An existing file of that name is replaced.
void write_sif_image(const fs::path& path, const cv::Mat& sif, const fs::path& source);

// The SIF stage: one image per capture group whose DLS gain is exactly 1, into `sif_folder`. The
// stack of a group is the one named from its first file, so stacks of earlier runs in the same
// folder are left alone. `irradiance` is the matrix of the run (bands in stack order x groups,
// CV_32F) and `gains` its DLS gain list.
void cal_SIF(const Listing& listing, const fs::path& radiance_folder, const fs::path& sif_folder,
             int channel_num, const cv::Mat& irradiance, const std::vector<double>& gains,
             Progress& progress);

}  // namespace radcal
