#pragma once
// GeoTIFF band stacks: one band per plane, written and read through GDAL's GTiff driver. The
// radiance and reflectance stacks of a run and the radiance TIFF of `radcal radiance` are all
// written here.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "formats/ground_control.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Sample types of a stack; its planes have the matching depth: CV_16U, CV_32F, CV_64F.
enum class StackType { kUInt16, kFloat32, kFloat64 };

// The limits of a stack: at least one plane, every plane single-channel, of the stack's depth and
// of one size. Stacks are uncompressed, so a whole file holds at least every sample; a shorter
// one lost some.

// What a stack carries beyond its planes so that GIS software can use it: each band's wavelength
// and the stack's place on the ground.
struct StackBand {
  int wavelength_nm = 0;  // centre wavelength
  double width_nm = 0;    // full width at half maximum
};
struct StackGeoreferencing {
  std::vector<StackBand> bands;  // one per plane
  GroundControl control;         // WGS 84; empty: the stack is not placed
  double no_data = 0;            // the value of samples without data
};

// Writes the planes as bands 1..n, band by band, replacing an existing file, and names band k by
// descriptions[k] when descriptions are given (one per plane). No creation options. Without
// `georef` no georeferencing or nodata value; with it each band is described ("761 nm") and
// carries its wavelength and width in GDAL band metadata (ENVI's keys "wavelength",
// "wavelength_units", "fwhm" in the default domain, and CENTRAL_WAVELENGTH_UM, FWHM_UM in the
// IMAGERY domain), the no-data value is set and the control points are stored in WGS 84.
// Throws Error naming the file for planes outside the limits and when any part of it cannot be
// written (a full disk included).
void write_stack(const fs::path& path, const std::vector<cv::Mat>& planes, StackType type,
                 const std::vector<std::string>& descriptions = {},
                 const std::optional<StackGeoreferencing>& georef = std::nullopt);

// Every band of a stack as 16-bit counts (CV_16U). Throws Error naming the file when it cannot be
// read or is not a 16-bit stack.
std::vector<cv::Mat> read_stack_counts(const fs::path& path);

// Every band of a reflectance stack (CV_64F). Throws Error naming the file when it cannot be read
// or is not a 64-bit float stack.
std::vector<cv::Mat> read_stack_reflectance(const fs::path& path);

}  // namespace radcal
