/*
 * Reads the calibration record of a TR460 mosaic image from its XMP packet and turns mosaic images
 * into radiance through MosaicModel. read_TR460_xmp reads the shared head, the mosaic calibration
 * list and the shared tail (with the TR460 pitch), then copies them into a MosaicRecord. Before
 * that, it checks the crosstalk elements for sign and the a21 element as a divisor. Each
 * TR460_cal_L form reads the counts at the mosaic size and the exposure from the file's own
 * packet. The record form builds a model for that call alone; the model forms let a caller reuse
 * one model.
 */
#include <algorithm>
#include <string>

#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "radiometry/image_file.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/record_reading.hpp"

namespace radcal {

namespace {

// Pixel pitch of the TR460 modules, mm.
constexpr double kPitch = 0.0027;
// a21: the crosstalk element the module's elimination divides by.
constexpr std::size_t kDividedBy = 3;

}  // namespace

MosaicRecord read_TR460_xmp(const std::filesystem::path& path) {
  const TagTable table = getInfo(path);
  const XmpPacket packet = xmp_packet(table);

  const RecordHead head = read_record_head(table, packet);
  const auto c = read_xmp_numbers(packet, kMosaicCalibration);
  // Only the first kCrosstalkElements entries are checked for sign; a negative one throws an Error
  // naming the file, the tag, the element name and the value.
  for (std::size_t k = 0; k < kCrosstalkElements; ++k) {
    if (c[k] < 0.0) {
      throw Error(Message(MessageId::calibration_gain_negative, path,
                          std::string(kMosaicCalibration.opening_tag) + " " +
                              kMosaicCalibrationNames[k] + " = " + shortest_decimal(c[k])));
    }
  }
  // Index 3 (a21) must also be finite and positive, because the elimination divides by it; a zero
  // that passed the sign test is rejected here.
  require_calibration_divisor(packet, kMosaicCalibration, kMosaicCalibrationNames[kDividedBy],
                              c[kDividedBy]);
  const RecordTail tail = read_record_tail(packet, kPitch);

  MosaicRecord r;
  assign_head_and_tail(r, head, tail);
  // The list order is the matrix a11..a33 row by row, then c1, c0 and b, each in B, G, R order.
  r.a11 = c[0], r.a12 = c[1], r.a13 = c[2];
  r.a21 = c[3], r.a22 = c[4], r.a23 = c[5];
  r.a31 = c[6], r.a32 = c[7], r.a33 = c[8];
  r.c1B = c[9], r.c1G = c[10], r.c1R = c[11];
  r.c0B = c[12], r.c0G = c[13], r.c0R = c[14];
  r.bB = c[15], r.bG = c[16], r.bR = c[17];
  r.source = path;
  return r;
}

MosaicRadiance TR460_cal_L(const std::filesystem::path& path, MosaicModel& model) {
  const cv::Mat counts = read_counts(path, cv::Size(kMosaicCols, kMosaicRows));
  const Exposure exposure = read_exposure(xmp_packet(getInfo(path)));
  return model.radiance(counts, exposure, path);
}

void TR460_cal_L(const std::filesystem::path& path, MosaicModel& model, MosaicRadiance& out,
                 cv::Mat& scratch) {
  const cv::Mat counts = read_counts(path, cv::Size(kMosaicCols, kMosaicRows));
  const Exposure exposure = read_exposure(xmp_packet(getInfo(path)));
  model.radiance(counts, exposure, path, out, scratch);
}

// The model lives for this call only; callers converting many images keep one MosaicModel and pass
// it to the other forms.
MosaicRadiance TR460_cal_L(const std::filesystem::path& path, const MosaicRecord& record) {
  MosaicModel model(record);
  return TR460_cal_L(path, model);
}

}  // namespace radcal
