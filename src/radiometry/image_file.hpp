#pragma once
// Decoding of a capture file's counts for the radiance models.

#include <filesystem>
#include <opencv2/core.hpp>

namespace radcal {

// The image decoded unchanged: one channel of 16-bit counts. Error naming the file when it is
// missing, cannot be decoded, or holds anything else.
cv::Mat read_counts(const std::filesystem::path& path);

}  // namespace radcal
