/*
 * Builds and queries the per-sensor radiance models of a run and derives the grey-panel
 * normalisation. BandModels::read fills one optional model per mode sensor from the first group's
 * file at that sensor's offset: mosaic modules through read_TR460_xmp, the others through
 * read_KV730_xmp. single_band and mosaic_module return those models by reference and throw for an
 * empty slot. calibration_notice compares an image's calibration list with its model's.
 * grey_panel_normalisation takes the 761 nm radiance, averages a 6 x 6 block at the vignetting
 * centre and divides by that mean, running a 3 x 3 median before or after.
 */
#include "radiometry/band_models.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "capture/metadata.hpp"
#include "capture/xmp_fields.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "radiometry/record_reading.hpp"

namespace radcal {

namespace {

// The mean of a block of a float32 image: summed in float64, then rounded to the image's type.
float block_mean(const cv::Mat& image, const cv::Rect& block) {
  // Accumulates in double so that the 36 float pixels sum without float rounding. The caller has
  // already checked that the block lies inside the image.
  double sum = 0.0;
  for (int r = block.y; r < block.y + block.height; ++r) {
    const float* row = image.ptr<float>(r);
    for (int c = block.x; c < block.x + block.width; ++c) sum += row[c];
  }
  return static_cast<float>(sum / static_cast<double>(block.area()));
}

// Element-wise division by a scalar in the image's own 32-bit arithmetic.
cv::Mat divided(const cv::Mat& image, float divisor) {
  cv::Mat out(image.size(), CV_32F);
  // Each call writes only its own output pixel, with pos[0] as the row and pos[1] as the column,
  // and divides float by float.
  image.forEach<float>(
      [&](const float& v, const int* pos) { out.at<float>(pos[0], pos[1]) = v / divisor; });
  return out;
}

// With x0 = 100.7, int(x0) = 100, so the block covers columns 97 to 102.
constexpr int kBlockHalf = 3;  // the block runs from centre - 3 to centre + 2
constexpr int kMedianAperture = 3;
}  // namespace

cv::Size band_image_size(const std::string& band_tag) {
  const std::optional<Sensor> sensor = sensor_of_tag(band_tag);
  if (!sensor) throw Error(Message(MessageId::band_tag_unknown, {}, {}, band_tag));
  // cv::Size takes the width (columns) first.
  if (*sensor == kReferenceSensor) return {kFlatFieldCols, kFlatFieldRows};
  // The other single-band sensors share the grid of the mosaic modules.
  return {kMosaicCols, kMosaicRows};
}

void check_band_image_size(const fs::path& file, const std::string& band_tag, cv::Size size) {
  const cv::Size expected = band_image_size(band_tag);
  if (size != expected) {
    // The message gives height x width, actual then expected.
    throw Error(Message(MessageId::image_wrong_size, file,
                        std::to_string(size.height) + " x " + std::to_string(size.width) + " / " +
                            std::to_string(expected.height) + " x " +
                            std::to_string(expected.width),
                        band_tag));
  }
}

BandModels BandModels::read(const std::vector<fs::path>& first_group, Mode mode) {
  const int sensors = sensor_count(mode);
  // Too few files throws, naming the first file, or an empty path when there is none.
  if (static_cast<int>(first_group.size()) < sensors) {
    throw Error(Message(MessageId::capture_group_too_few_files,
                        first_group.empty() ? fs::path() : first_group.front(),
                        std::to_string(first_group.size()) + " / " + std::to_string(sensors)));
  }
  BandModels models;
  // Both vectors are sized to every sensor, so any offset can be indexed, and slots outside the
  // mode stay empty.
  models.single.resize(kSensorCount);
  models.mosaic.resize(kSensorCount);
  for (Sensor sensor : mode_sensors(mode)) {
    const std::size_t k = sensor_offset(sensor);
    // first_group is indexed by offset, so it must be in offset order.
    const fs::path& file = first_group[k];
    if (is_mosaic(sensor)) {
      models.mosaic[k].emplace(read_TR460_xmp(file));
    } else {
      models.single[k].emplace(read_KV730_xmp(file, sensor));
    }
  }
  return models;
}

SingleBandModel& BandModels::single_band(Sensor sensor) {
  // at() throws std::out_of_range for an offset beyond the vector. An empty slot throws Error
  // naming the sensor's tag.
  auto& model = single.at(sensor_offset(sensor));
  if (!model)
    throw Error(
        Message(MessageId::single_band_model_missing, {}, {}, std::string(kSensors[sensor].tag)));
  return *model;
}

MosaicModel& BandModels::mosaic_module(Sensor sensor) {
  auto& model = mosaic.at(sensor_offset(sensor));
  if (!model)
    throw Error(
        Message(MessageId::mosaic_model_missing, {}, {}, std::string(kSensors[sensor].tag)));
  return *model;
}

std::optional<Message> BandModels::calibration_notice(const fs::path& file, Sensor sensor) const {
  const std::size_t k = sensor_offset(sensor);
  const bool of_mosaic = is_mosaic(sensor);
  if (of_mosaic ? !mosaic.at(k) : !single.at(k)) return std::nullopt;
  const fs::path& source = of_mosaic ? mosaic[k]->record().source : single[k]->record().source;
  // The model's own source file always agrees with itself, so it is not re-read.
  if (file == source) return std::nullopt;
  const std::vector<double> used =
      of_mosaic ? mosaic[k]->record().calibration_list() : single[k]->record().calibration_list();
  // Copied into vectors so that both branches have one type.
  const std::vector<const char*> names =
      of_mosaic
          ? std::vector<const char*>(kMosaicCalibrationNames.begin(), kMosaicCalibrationNames.end())
          : std::vector<const char*>(kSingleBandCalibrationNames.begin(),
                                     kSingleBandCalibrationNames.end());
  const std::string tag(kSensors[sensor].tag);
  // Only a failure of read_xmp_numbers becomes a calibration_unreadable notice. Errors from
  // reading the file's info propagate.
  const XmpPacket packet = xmp_packet(getInfo(file));
  std::vector<double> read;
  try {
    read = read_xmp_numbers(packet, of_mosaic ? kMosaicCalibration : kSingleBandCalibration);
  } catch (const Error& e) {
    return Message(MessageId::calibration_unreadable, file, e.what(), tag);
  }
  // An empty difference text means the lists agree.
  const std::string differences = calibration_differences(read, used, names);
  if (differences.empty()) return std::nullopt;
  return Message(MessageId::calibration_differs, file, differences, tag);
}

cv::Mat grey_panel_normalisation(const fs::path& grey_panel, const cv::Mat& flat_field,
                                 SingleBandModel& model_761, GreyPanelOrder order) {
  cv::Mat radiance = KV730_cal_L(grey_panel, flat_field, model_761);
  // trunc rounds toward zero: y0 = 300.9 gives rows 297 to 302.
  const int row = static_cast<int>(std::trunc(model_761.record().y0)) - kBlockHalf;
  const int col = static_cast<int>(std::trunc(model_761.record().x0)) - kBlockHalf;
  const cv::Rect block(col, row, 2 * kBlockHalf, 2 * kBlockHalf);
  // The intersection differs from the block when any part lies outside the image, for example x0 =
  // 2 gives column -1.
  if ((block & cv::Rect(0, 0, radiance.cols, radiance.rows)) != block) {
    throw Error(Message(MessageId::vignetting_centre_near_edge, grey_panel,
                        "(" + std::to_string(model_761.record().x0) + ", " +
                            std::to_string(model_761.record().y0) + ")"));
  }
  // The median commutes with dividing by a positive scalar, so the two orders differ in which
  // image the block mean is taken from, filtered or raw, and in float rounding.
  if (order == GreyPanelOrder::kMedianFirst) {
    cv::Mat filtered;
    cv::medianBlur(radiance, filtered, kMedianAperture);
    return divided(filtered, block_mean(filtered, block));
  }
  const cv::Mat quotient = divided(radiance, block_mean(radiance, block));
  cv::Mat filtered;
  cv::medianBlur(quotient, filtered, kMedianAperture);
  return filtered;
}

}  // namespace radcal
