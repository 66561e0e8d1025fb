#include "radiometry/single_band.hpp"

#include <sstream>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

std::string size_text(cv::Size size) {
  return std::to_string(size.height) + " x " + std::to_string(size.width);
}

void check_counts(const cv::Mat& counts, const std::filesystem::path& file) {
  if (counts.empty()) throw Error(Message(MessageId::image_empty, file));
  if (counts.channels() != 1) {
    throw Error(Message(MessageId::image_channels, file, std::to_string(counts.channels())));
  }
}

}  // namespace

SingleBandModel::Prepared& SingleBandModel::prepared(cv::Size size) {
  for (Prepared& entry : prepared_) {
    if (entry.size == size) return entry;
  }
  prepared_.push_back({size, cv::Mat(), undistortion_maps(record_.lens(), size)});
  return prepared_.back();
}

cv::Mat SingleBandModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                                  const cv::Mat* flat_field, const std::filesystem::path& file) {
  cv::Mat out;
  radiance(counts, exposure, flat_field, file, out, scratch_);
  return out;
}

void SingleBandModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                               const cv::Mat* flat_field, const std::filesystem::path& file,
                               cv::Mat& out, cv::Mat& scratch) {
  check_counts(counts, file);
  if (record_.a0 == 0.0) {
    throw Error(Message(MessageId::calibration_a0_zero, file, record_.source.string()));
  }
  const double ratio = exposure_ratio(exposure, record_.t0, record_.g0, file, record_.source);
  Prepared& model = prepared(counts.size());
  const int rows = counts.rows;
  const int cols = counts.cols;

  // Before undistortion the radiance is only an intermediate, kept in the scratch buffer.
  cv::Mat& radiance = model.maps.empty() ? out : scratch;
  if (flat_field != nullptr) {
    const cv::Size grid(kFlatFieldCols, kFlatFieldRows);
    if (counts.size() != grid || flat_field->size() != grid) {
      throw Error(Message(MessageId::flat_field_size_mismatch, file,
                          size_text(flat_field->size()) + " / " + size_text(counts.size()) + " / " +
                              size_text(grid)));
    }
    if (flat_field->type() != CV_32FC1) {
      throw Error(Message(MessageId::flat_field_not_float, file));
    }
    // The measured sensitivities are float32 and the whole step stays in float32.
    std::vector<float> row(cols);
    cv::Mat row_view(1, cols, CV_32F, row.data());
    radiance.create(rows, cols, CV_32F);
    const float black = static_cast<float>(record_.DN_black);
    const float a0 = static_cast<float>(record_.a0);
    const float ratio32 = static_cast<float>(ratio);
    for (int i = 0; i < rows; ++i) {
      counts.row(i).convertTo(row_view, CV_32F);
      const float* count = row.data();
      const float* M = flat_field->ptr<float>(i);
      float* out = radiance.ptr<float>(i);
      for (int j = 0; j < cols; ++j) out[j] = (count[j] - black) / (a0 * M[j] * ratio32);
    }
  } else {
    if (model.NU.empty()) {
      model.NU = vignetting_factor(record_.x0, record_.y0, record_.k, counts.size(),
                                   record_.source.empty() ? file : record_.source);
    }
    std::vector<double> row(cols);
    cv::Mat row_view(1, cols, CV_64F, row.data());
    radiance.create(rows, cols, CV_64F);
    const double black = static_cast<double>(record_.DN_black);
    for (int i = 0; i < rows; ++i) {
      counts.row(i).convertTo(row_view, CV_64F);
      const double* count = row.data();
      const double* NU = model.NU.ptr<double>(i);
      double* out = radiance.ptr<double>(i);
      for (int j = 0; j < cols; ++j) out[j] = (count[j] - black) / (record_.a0 * NU[j] * ratio);
    }
  }
  if (!model.maps.empty()) undistort(radiance, model.maps, out);
}

}  // namespace radcal
