/*
 * Reads the single-band calibration record and the flat-field matrix from files, and hands images
 * to SingleBandModel for radiance. read_bin requires a regular file of exactly 601 x 800 float32
 * values. It decodes them as little-endian whatever the host order, drops the first row, and
 * rejects any value that is not finite and positive. read_KV730_xmp reads the head, calibration
 * list and tail, and chooses the pixel pitch by whether the sensor is the reference sensor. The
 * KV730_cal_L forms read counts, requiring the 600 x 800 grid only when a flat-field matrix is
 * given, and pass the file's own exposure to the model.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/regular_file.hpp"
#include "radiometry/image_file.hpp"
#include "radiometry/record_reading.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace {

// Pixel pitch of the 761 nm sensor and of the other single-band sensors, mm.
constexpr double kPitch761 = 0.016;
constexpr double kPitchOther = 0.0027;
// The flat-field file carries one leading row that is not part of the matrix.
constexpr int kFlatFieldFileRows = kFlatFieldRows + 1;
constexpr std::size_t kValueBytes = 4;  // little-endian float32

}  // namespace

cv::Mat read_bin(const std::filesystem::path& path) {
  require_regular_file(path);
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  if (error) throw Error(Message(MessageId::flat_field_unreadable, path, error.message()));
  // 601 rows x 800 columns x 4 bytes = 1,923,200 bytes, formed in uintmax_t to compare directly
  // with file_size.
  const std::uintmax_t expected = std::uintmax_t{kFlatFieldFileRows} * kFlatFieldCols * kValueBytes;
  if (bytes != expected) {
    throw Error(Message(MessageId::flat_field_file_size, path,
                        std::to_string(bytes) + " / " + std::to_string(expected)));
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> raw(expected);
  // A read that delivers fewer than expected bytes fails the stream and throws the same unreadable
  // error.
  if (!in ||
      !in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(expected))) {
    throw Error(Message(MessageId::flat_field_unreadable, path, "read failed"));
  }
  cv::Mat matrix(kFlatFieldRows, kFlatFieldCols, CV_32F);
  // Skipping the first 800 x 4 = 3200 bytes starts decoding at file row 1, which becomes matrix
  // row 0.
  const unsigned char* p = raw.data() + kFlatFieldCols * kValueBytes;  // row 0 dropped
  for (int i = 0; i < kFlatFieldRows; ++i) {
    float* out = matrix.ptr<float>(i);
    for (int j = 0; j < kFlatFieldCols; ++j, p += kValueBytes) {
      // Little-endian on every host.
      const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                 (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
      // memcpy moves the assembled bits into the float without a pointer cast between unrelated
      // types.
      std::memcpy(&out[j], &bits, sizeof bits);
      // Radiance divides by every value: 0 spreads inf, NaN or a negative value spreads nonsense
      // that clipping then hides.
      if (!(std::isfinite(out[j]) && out[j] > 0.0f)) {
        // The reported position is in matrix rows, one less than the row in the file.
        throw Error(Message(
            MessageId::flat_field_value_unusable, path,
            "(" + std::to_string(i) + ", " + std::to_string(j) + "): " + shortest_decimal(out[j])));
      }
    }
  }
  return matrix;
}

SingleBandRecord read_KV730_xmp(const std::filesystem::path& path, Sensor sensor) {
  const TagTable table = getInfo(path);
  const XmpPacket packet = xmp_packet(table);

  const RecordHead head = read_record_head(table, packet);
  const auto calibration = read_xmp_numbers(packet, kSingleBandCalibration);
  // Only a0 is checked as a divisor; c1 and c2 are kept as read.
  require_calibration_divisor(packet, kSingleBandCalibration, kSingleBandCalibrationNames[0],
                              calibration[0]);
  const RecordTail tail =
      read_record_tail(packet, sensor == kReferenceSensor ? kPitch761 : kPitchOther);

  SingleBandRecord r;
  assign_head_and_tail(r, head, tail);
  r.a0 = calibration[0];
  r.c1 = calibration[1];
  r.c2 = calibration[2];
  r.source = path;
  return r;
}

namespace {

// With the flat-field matrix the image must lie on its grid; without, the model takes any size.
std::optional<cv::Size> expected_size(const std::optional<cv::Mat>& flat_field) {
  // Without a flat-field matrix, read_counts gets no expected size and accepts any.
  if (!flat_field) return std::nullopt;
  return cv::Size(kFlatFieldCols, kFlatFieldRows);
}

}  // namespace

cv::Mat KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                    SingleBandModel& model) {
  const cv::Mat counts = read_counts(path, expected_size(flat_field));
  const Exposure exposure = read_exposure(xmp_packet(getInfo(path)));
  // &*flat_field points into the caller's optional, which outlives this call.
  return model.radiance(counts, exposure, flat_field ? &*flat_field : nullptr, path);
}

void KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                 SingleBandModel& model, cv::Mat& out, cv::Mat& scratch) {
  const cv::Mat counts = read_counts(path, expected_size(flat_field));
  const Exposure exposure = read_exposure(xmp_packet(getInfo(path)));
  model.radiance(counts, exposure, flat_field ? &*flat_field : nullptr, path, out, scratch);
}

cv::Mat KV730_cal_L(const std::filesystem::path& path, const std::optional<cv::Mat>& flat_field,
                    const SingleBandRecord& record) {
  // A fresh model per call recomputes the vignetting factor and undistortion maps for each image.
  SingleBandModel model(record);
  return KV730_cal_L(path, flat_field, model);
}

}  // namespace radcal
