/*
 * Smooths a series with a centred moving average whose window must be odd and positive; indices
 * past either end are clamped to the end value.
 */
#include "irradiance/smoothing.hpp"

#include <algorithm>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

std::vector<double> savgol_order1(const std::vector<double>& values, int window) {
  if (window <= 0 || window % 2 == 0) {
    throw Error(Message(MessageId::smoothing_window_invalid, {}, std::to_string(window)));
  }
  const auto n = static_cast<long>(values.size());
  const long half = window / 2;
  std::vector<double> smoothed(values.size());
  for (long i = 0; i < n; ++i) {
    double sum = 0;
    // For [1, 2, 9] with window 3, the outputs are (1+1+2)/3 = 4/3, then 4, then (2+9+9)/3 = 20/3.
    for (long k = i - half; k <= i + half; ++k) sum += values[std::clamp(k, 0L, n - 1)];
    smoothed[i] = sum / window;
  }
  return smoothed;
}

}  // namespace radcal
