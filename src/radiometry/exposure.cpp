#include "radiometry/exposure.hpp"

#include <sstream>

#include "common/error.hpp"

namespace radcal {

double exposure_ratio(const Exposure& image_exposure, double t0, double g0,
                      const std::filesystem::path& image, const std::filesystem::path& source) {
  const double calibration = g0 * t0;
  if (calibration == 0.0) {
    std::ostringstream what;
    what << "g0 x t0 of the calibration record is 0 (g0 = " << g0 << ", t0 = " << t0 << " ms";
    if (!source.empty()) what << ", read from " << source.string();
    what << ")";
    throw Error(image, what.str());
  }
  const double current = image_exposure.g * image_exposure.t;
  if (current == 0.0) {
    std::ostringstream what;
    what << "g x t of the image is 0 (g = " << image_exposure.g << ", t = " << image_exposure.t
         << " ms)";
    throw Error(image, what.str());
  }
  return current / calibration;
}

}  // namespace radcal
