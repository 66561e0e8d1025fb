/*
 * Computes the radiance of single-band images from a SingleBandRecord, keeping the vignetting
 * factor and undistortion maps per image size. radiance checks the counts and a0, gets the
 * exposure ratio, and picks or creates the Prepared entry for the image size. It then divides the
 * black-corrected counts by a0 times the flat-field element times the ratio in float32, or by a0
 * times the vignetting factor times the ratio in float64. Before dividing, it verifies that the
 * smallest and largest divisors stay normal and that the largest numerator over the smallest
 * divisor stays finite. When undistortion maps exist, the division writes into scratch and
 * undistort puts the result into out.
 */
#include "radiometry/single_band.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "capture/xmp_fields.hpp"
#include "common/decimal_text.hpp"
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

// The largest numerator of a radiance: a full count less a black level of any sign.
double largest_numerator(std::int64_t black) {
  // With DN_black = 64, or -64, this is 65535 + 64 = 65599.
  return std::numeric_limits<std::uint16_t>::max() + std::abs(static_cast<double>(black));
}

// Every divisor between `smallest` and `largest` must be a normal number of type T, and the
// largest numerator over the smallest divisor must stay finite: otherwise a0 has turned radiance
// into zeros or infinities that clipping would hide.
template <typename T>
bool divisors_fit(T smallest, T largest, double numerator) {
  // std::isnormal rejects zero, subnormals, infinities and NaN; the numerator is cast to T first,
  // so the float32 branch checks the quotient in float32.
  return std::isnormal(smallest) && std::isnormal(largest) &&
         std::isfinite(static_cast<T>(numerator) / smallest);
}

}  // namespace

SingleBandModel::Prepared& SingleBandModel::prepared(cv::Size size) {
  // Linear search over one entry per distinct image size seen by this model.
  for (Prepared& entry : prepared_) {
    if (entry.size == size) return entry;
  }
  // NU is left empty and filled only by the vignetting branch, so a size used only with a
  // flat-field matrix never computes it; the maps are built now from the record's lens values.
  prepared_.push_back({size, cv::Mat(), 0.0, 0.0, undistortion_maps(record_.lens(), size)});
  return prepared_.back();
}

cv::Mat SingleBandModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                                  const cv::Mat* flat_field, const std::filesystem::path& file) {
  cv::Mat out;
  // Passes the member scratch_, so repeated calls on one model reuse the same intermediate buffer.
  radiance(counts, exposure, flat_field, file, out, scratch_);
  return out;
}

void SingleBandModel::radiance(const cv::Mat& counts, const Exposure& exposure,
                               const cv::Mat* flat_field, const std::filesystem::path& file,
                               cv::Mat& out, cv::Mat& scratch) {
  check_counts(counts, file);
  // A zero a0 gets its own message naming the record's source; the finite-and-positive test below
  // catches negatives, NaN and infinities.
  if (record_.a0 == 0.0) {
    throw Error(Message(MessageId::calibration_a0_zero, file, record_.source.string()));
  }
  // A record with an empty source path reports the image being converted instead.
  const std::filesystem::path& a0_file = record_.source.empty() ? file : record_.source;
  const std::string a0_text =
      std::string(kSingleBandCalibration.opening_tag) + " a0 = " + shortest_decimal(record_.a0);
  if (!(std::isfinite(record_.a0) && record_.a0 > 0.0)) {
    throw Error(Message(MessageId::calibration_value_unusable, a0_file, a0_text));
  }
  // Per the header, (g t) / (g0 t0): g = 2 and t = 5 ms against g0 = 1 and t0 = 10 ms give 1.
  const double ratio = exposure_ratio(exposure, record_.t0, record_.g0, file, record_.source);
  Prepared& model = prepared(counts.size());
  const double numerator = largest_numerator(record_.DN_black);
  const int rows = counts.rows;
  const int cols = counts.cols;

  // Before undistortion the radiance is only an intermediate, kept in the scratch buffer.
  cv::Mat& radiance = model.maps.empty() ? out : scratch;
  if (flat_field != nullptr) {
    const cv::Size grid(kFlatFieldCols, kFlatFieldRows);
    // Both the image and the matrix must lie exactly on the 600 x 800 grid; the message lists the
    // matrix, image and grid sizes as rows x columns.
    if (counts.size() != grid || flat_field->size() != grid) {
      throw Error(Message(MessageId::flat_field_size_mismatch, file,
                          size_text(flat_field->size()) + " / " + size_text(counts.size()) + " / " +
                              size_text(grid)));
    }
    if (flat_field->type() != CV_32FC1) {
      throw Error(Message(MessageId::flat_field_not_float, file));
    }
    double M_min = 0, M_max = 0;
    // For fixed a0 and ratio, the divisor is linear in M, so its extreme values come from M_min
    // and M_max and two checks cover every pixel.
    cv::minMaxLoc(*flat_field, &M_min, &M_max);
    const float a0_32 = static_cast<float>(record_.a0);
    const float ratio_32 = static_cast<float>(ratio);
    if (!divisors_fit(a0_32 * static_cast<float>(M_min) * ratio_32,
                      a0_32 * static_cast<float>(M_max) * ratio_32, numerator)) {
      throw Error(
          Message(MessageId::calibration_beyond_precision, a0_file, a0_text + " (float32)"));
    }
    // The measured sensitivities are float32 and the whole step stays in float32.
    std::vector<float> row(cols);
    // row_view wraps the vector's memory; convertTo writes straight into it because the size and
    // type already match, so no row allocates.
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
      // Example: count 1064, black 64, a0 = 100, M = 0.5 and ratio 2 give 1000 / 100 = 10.
      for (int j = 0; j < cols; ++j) out[j] = (count[j] - black) / (a0 * M[j] * ratio32);
    }
  } else {
    // Computed once per size, with its absolute extremes stored for the divisor check on every
    // later image of that size.
    if (model.NU.empty()) {
      model.NU = vignetting_factor(record_.x0, record_.y0, record_.k, counts.size(),
                                   record_.source.empty() ? file : record_.source);
      // Absolute values, so the check measures magnitudes; divisors_fit then needs both extremes
      // to be normal.
      cv::minMaxLoc(cv::abs(model.NU), &model.NU_min, &model.NU_max);
    }
    if (!divisors_fit(record_.a0 * model.NU_min * ratio, record_.a0 * model.NU_max * ratio,
                      numerator)) {
      throw Error(
          Message(MessageId::calibration_beyond_precision, a0_file, a0_text + " (float64)"));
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
  // Without maps, radiance is out itself and the result is already in place.
  if (!model.maps.empty()) undistort(radiance, model.maps, out);
}

}  // namespace radcal
