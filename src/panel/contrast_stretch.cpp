/*
 * Flattens a single-channel image into doubles, finds interpolated percentiles by partial
 * selection, and maps the pixels onto an 8-bit display range that is set by the 10th and 90th
 * percentiles.
 */
#include "panel/contrast_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

std::vector<double> all_values(const cv::Mat& image) {
  if (image.empty()) throw Error(Message(MessageId::contrast_stretch_empty));
  if (image.channels() != 1) throw Error(Message(MessageId::contrast_stretch_channels));
  cv::Mat values;
  image.convertTo(values, CV_64F);
  // The values are reshaped into one row, and cloned if not continuous, so the pointer range below
  // covers every value.
  values = values.reshape(1, 1);
  if (!values.isContinuous()) values = values.clone();
  return std::vector<double>(values.ptr<double>(), values.ptr<double>() + values.total());
}

// Percentile of values the caller lets us reorder.
double percentile_of(std::vector<double>& values, double p) {
  // For example, with 10 values and p = 90, position is 8.1, so the result is the ninth-smallest
  // value plus 0.1 of the gap to the tenth. With p = 100, below is N - 1 and the ninth-smallest
  // value is returned.
  const double position = p / 100.0 * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const double fraction = position - static_cast<double>(below);
  std::nth_element(values.begin(), values.begin() + below, values.end());
  const double low = values[below];
  if (fraction == 0.0 || below + 1 >= values.size()) return low;
  // After nth_element everything past `below` is >= low; its minimum is the next sorted value.
  const double high = *std::min_element(values.begin() + below + 1, values.end());
  return low + fraction * (high - low);
}

}  // namespace

double percentile(const cv::Mat& image, double p) {
  std::vector<double> values = all_values(image);
  return percentile_of(values, p);
}

cv::Mat contrast_stretch(const cv::Mat& image) {
  std::vector<double> values = all_values(image);
  const double a = percentile_of(values, 10.0);
  // Reusing the vector is valid because percentile_of only reorders the values and never changes
  // or removes them.
  const double b = percentile_of(values, 90.0);
  if (b == a) return cv::Mat(image.size(), CV_8UC1, cv::Scalar(kFlatImageGrey));
  const double c = a - 0.1 * (b - a);
  // For example, a = 100 and b = 200 give c = 90 and d = 250, so a pixel of 170 maps to 80 / 160 x
  // 255 = 127.5, which becomes 127.
  const double d = b + 0.5 * (b - a);

  cv::Mat source;
  image.convertTo(source, CV_64F);
  cv::Mat shown(image.size(), CV_8UC1);
  for (int r = 0; r < source.rows; ++r) {
    const double* in = source.ptr<double>(r);
    unsigned char* out = shown.ptr<unsigned char>(r);
    for (int col = 0; col < source.cols; ++col) {
      const double v = std::clamp((in[col] - c) / (d - c) * 255.0, 0.0, 255.0);
      out[col] = static_cast<unsigned char>(v);  // truncation, not rounding
    }
  }
  return shown;
}

}  // namespace radcal
