#pragma once
// Decoding of a capture file's counts for the radiance models.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

namespace radcal {

// ImageLength x ImageWidth of a TIFF's first directory, read from the header alone; none when the
// file is no TIFF this reads (decoding then says what is wrong with it).
std::optional<cv::Size> tiff_header_size(const std::filesystem::path& path);

// Throws Error naming the file and both sizes (rows x columns) unless its header gives `expected`:
// the check is made before decoding, so a header claiming a huge image is never decoded.
void check_header_size(const std::filesystem::path& path, cv::Size expected);

// cv::imread of a capture with `flags`. Its header is checked first: it must give `expected`, or
// without one no more rows or columns than the rig's largest sensor. Any OpenCV exception while
// decoding becomes an Error naming the file; an image that does not decode is empty.
cv::Mat decode_capture(const std::filesystem::path& path, int flags,
                       std::optional<cv::Size> expected = std::nullopt);

// The image decoded unchanged (decode_capture): one channel of 16-bit counts. Error naming the
// file when it is missing, of another size, cannot be decoded, or holds anything else.
cv::Mat read_counts(const std::filesystem::path& path,
                    std::optional<cv::Size> expected = std::nullopt);

}  // namespace radcal
