/*
 * Reads a TIFF's first-directory size straight from its header bytes and checks it before OpenCV
 * decodes the file. decode_capture compares that size with an expected size or with the rig's
 * largest grid, then calls cv::imread. read_counts builds on decode_capture and also requires one
 * channel of 16-bit counts. A header this reader cannot parse gives no size, and the decoder then
 * decides.
 */
#include "radiometry/image_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/regular_file.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace {

constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
// More entries than any capture's first directory holds: the header is not a capture's.
constexpr std::uint16_t kMostEntries = 1024;

// The largest grid of any sensor of the rig, rows and columns taken separately.
const cv::Size kLargestGrid(std::max(kMosaicCols, kFlatFieldCols),
                            std::max(kMosaicRows, kFlatFieldRows));

std::string size_text(cv::Size size) {
  return std::to_string(size.height) + " x " + std::to_string(size.width);
}

}  // namespace

std::optional<cv::Size> tiff_header_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 8> head{};
  // A file shorter than the 8-byte header gives no size.
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return std::nullopt;
  // Bytes are assembled most significant first; for little-endian data it starts at the last byte,
  // so {0x2A, 0x00} becomes 0x00 then 0x2A, giving 42.
  const auto number = [little](const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) {
      const int at = little ? bytes - 1 - k : k;
      v = (v << 8) | p[at];
    }
    return v;
  };
  if (number(head.data() + 2, 2) != 42) return std::nullopt;  // BigTIFF and others: not ours
  // A failed seek makes the following read fail, which returns no size.
  in.seekg(static_cast<std::streamoff>(number(head.data() + 4, 4)));
  std::array<unsigned char, 2> count_bytes{};
  if (!in.read(reinterpret_cast<char*>(count_bytes.data()), 2)) return std::nullopt;
  const std::uint32_t entries = number(count_bytes.data(), 2);
  // The cap bounds the loop before any entry is read.
  if (entries > kMostEntries) return std::nullopt;
  std::optional<std::uint32_t> width, length;
  std::array<unsigned char, 12> entry{};
  for (std::uint32_t e = 0; e < entries; ++e) {
    if (!in.read(reinterpret_cast<char*>(entry.data()), entry.size())) return std::nullopt;
    const std::uint32_t tag = number(entry.data(), 2);
    const std::uint32_t type = number(entry.data() + 2, 2);
    // Only width and length entries with a count of 1 matter; every other entry is skipped.
    if ((tag != kImageWidth && tag != kImageLength) || number(entry.data() + 4, 4) != 1) continue;
    std::optional<std::uint32_t> value;
    // A SHORT value sits in the first 2 bytes of the value field and a LONG value in 4. Any other
    // type leaves the value empty, and the assignment below then clears that dimension. A later
    // entry for the same tag overrides an earlier one.
    if (type == kShort) value = number(entry.data() + 8, 2);
    if (type == kLong) value = number(entry.data() + 8, 4);
    (tag == kImageWidth ? width : length) = value;
  }
  // A size needs both dimensions.
  if (!width || !length) return std::nullopt;
  // Sizes beyond int are told as the largest int: they are refused all the same.
  const auto as_int = [](std::uint32_t v) {
    return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
  };
  // cv::Size takes the width first, while messages print rows first.
  return cv::Size(as_int(*width), as_int(*length));
}

void check_header_size(const std::filesystem::path& path, cv::Size expected) {
  const std::optional<cv::Size> size = tiff_header_size(path);
  // Without a readable header there is nothing to compare here, and decoding reports the fault.
  if (size && *size != expected) {
    throw Error(
        Message(MessageId::image_wrong_size, path, size_text(*size) + " / " + size_text(expected)));
  }
}

cv::Mat decode_capture(const std::filesystem::path& path, int flags,
                       std::optional<cv::Size> expected) {
  require_regular_file(path);
  // With an expected size the match must be exact. Without one, rows and columns are each compared
  // separately with the largest grid.
  if (expected) {
    check_header_size(path, *expected);
  } else if (const std::optional<cv::Size> size = tiff_header_size(path);
             size && (size->width > kLargestGrid.width || size->height > kLargestGrid.height)) {
    throw Error(Message(MessageId::image_header_too_large, path,
                        size_text(*size) + " / " + size_text(kLargestGrid)));
  }
  try {
    // cv::imread returns an empty Mat for a file it cannot decode, and that case is left to the
    // caller.
    return cv::imread(path.string(), flags);
  } catch (const cv::Exception& e) {
    // The bare fault, without OpenCV's source position.
    throw Error(Message(MessageId::image_decode_failed, path, e.err));
  }
}

cv::Mat read_counts(const std::filesystem::path& path, std::optional<cv::Size> expected) {
  const cv::Mat image = decode_capture(path, cv::IMREAD_UNCHANGED, expected);
  if (image.empty()) throw Error(Message(MessageId::image_undecodable, path));
  // An 8-bit or multi-channel image is refused, and the message gives its OpenCV type string.
  if (image.type() != CV_16UC1) {
    throw Error(Message(MessageId::image_wrong_type, path, cv::typeToString(image.type())));
  }
  return image;
}

}  // namespace radcal
