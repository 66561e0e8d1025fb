#pragma once
// Savitzky-Golay smoothing of polynomial order 1 with the ends extended by repeating the end
// values: a centred moving average with edge replication.

#include <vector>

namespace radcal {

inline constexpr int kAttitudeWindow = 5;  // pitch and roll along a flight line
inline constexpr int kSeriesWindow = 3;    // levelled DLS readings, panel DLS table

// `window` must be odd and positive; any series length works, including shorter than the window.
std::vector<double> savgol_order1(const std::vector<double>& values, int window);

}  // namespace radcal
