#pragma once
// Band stacks on disk: GeoTIFF files of 800 x 600 with one band per plane, written and read
// through GDAL.

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

namespace radcal {

namespace fs = std::filesystem;

enum class StackType { kUInt16, kFloat64 };

// Writes the planes (all the same size; CV_16U for kUInt16, CV_64F for kFloat64) as bands 1..n,
// band by band, replacing an existing file. No creation options, georeferencing or nodata value.
// Throws Error naming the file when any part of it cannot be written (a full disk included).
void write_stack(const fs::path& path, const std::vector<cv::Mat>& planes, StackType type);

// Every band of a stack as 16-bit counts (CV_16U). Throws Error naming the file when it cannot be
// read or is not a 16-bit stack.
std::vector<cv::Mat> read_stack_counts(const fs::path& path);

// Every band of a reflectance stack (CV_64F). Throws Error naming the file when it cannot be read
// or is not a 64-bit float stack.
std::vector<cv::Mat> read_stack_reflectance(const fs::path& path);

}  // namespace radcal
