#pragma once
// Capture files whose bands each show one known radiance everywhere, so that a stage's output can
// be checked against numbers worked out by hand. No vignetting, no lens distortion, exposure equal
// to the calibration exposure; a single-band radiance L is the count 256 + 10000 L (flat-field
// matrix of ones for 761 nm) and a mosaic module's bands L1, L2, L3 give the B, G, R counts
// 256 + 10000 ((2, 1, 0), (1, 3, 1), (0, 1, 4)) (L1, L2, L3). Radiances with four decimals (two
// for the mosaic bands) are whole counts.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/capture_writer.hpp"

namespace radcal::testing {

inline constexpr double kKnownBlack = 256;
inline constexpr double kCountsPerRadiance = 10000;

// Radiance of each band of a capture group: acquisition order 750, 761, 778, 450, 720, 555, 660,
// 840 nm, then the NIR01 module's own 840 nm band, which no product uses.
using KnownRadiances = std::array<double, 9>;

inline XmpValues known_radiance_xmp(const std::string& band_tag) {
  XmpValues xmp{{"VIGNETTING_POLYNOMIAL", "1,0,0,0,0,0,0"},
                {"PERSPECTIVE_DISTORTION", "0,0,0,0,0"},
                {"STD_EXPOSURE_TIME_S", "0.002"},
                {"EXPOSURE_TIME_S", "0.002"},
                {"STD_GAIN", "1"},
                {"GAIN", "1"},
                {"RADIOMETRIC_CALIBRATION", "10000,0,0"}};
  if (band_tag.starts_with("NIR")) {
    xmp["RADIOMETRIC_CALIBRATION"] =
        "20000,10000,0,10000,30000,10000,0,10000,40000,0.0011,0.0012,0.0013,0.5,0.5,0.5,1,1,1";
  }
  return xmp;
}

// The count of a value in radiance units: a single-band radiance, or a B, G or R mosaic value.
inline std::uint16_t known_count(double value) {
  return static_cast<std::uint16_t>(std::lround(kKnownBlack + kCountsPerRadiance * value));
}

// A 750nm, 761nm or 778nm capture of radiance L everywhere.
inline CaptureFile single_band_capture(const std::string& band_tag, double L) {
  return example_capture(band_tag, known_radiance_xmp(band_tag), known_count(L));
}

// An NIR01 or NIR02 capture whose three bands have the radiances L everywhere.
inline CaptureFile mosaic_capture(const std::string& band_tag, const std::array<double, 3>& L) {
  CaptureFile c = example_capture(band_tag, known_radiance_xmp(band_tag));
  const std::uint16_t b = known_count(2 * L[0] + L[1]);
  const std::uint16_t g = known_count(L[0] + 3 * L[1] + L[2]);
  const std::uint16_t r = known_count(L[1] + 4 * L[2]);
  for (int y = 0; y < c.counts.rows; ++y) {
    auto* row = c.counts.ptr<std::uint16_t>(y);
    for (int x = 0; x < c.counts.cols; ++x) {
      row[x] = y % 2 == 0 ? (x % 2 == 0 ? b : g) : (x % 2 == 0 ? g : r);
    }
  }
  return c;
}

// Writes "<prefix>_<tag>.tif" for the first `channel_num` bands; returns them in offset order.
inline std::vector<std::filesystem::path> write_known_group(const std::filesystem::path& folder,
                                                            const std::string& prefix,
                                                            int channel_num,
                                                            const KnownRadiances& L) {
  std::vector<std::filesystem::path> files;
  const std::vector<std::string> tags{"750nm", "761nm", "778nm", "NIR01", "NIR02"};
  for (const std::string& tag :
       std::vector<std::string>(tags.begin(), tags.begin() + channel_num)) {
    files.push_back(folder / (prefix + "_" + tag + ".tif"));
    if (tag == "NIR01") {
      write_capture_file(files.back(), mosaic_capture(tag, {L[3], L[4], L[8]}));
    } else if (tag == "NIR02") {
      write_capture_file(files.back(), mosaic_capture(tag, {L[5], L[6], L[7]}));
    } else {
      write_capture_file(files.back(), single_band_capture(tag, L[files.size() - 1]));
    }
  }
  return files;
}

// A flat-field matrix file (601 x 800 little-endian float32, row 0 dropped by readers) of one
// value.
inline void write_flat_field(const std::filesystem::path& path, float value = 1.0f) {
  const std::vector<float> values(601 * 800, value);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace radcal::testing
