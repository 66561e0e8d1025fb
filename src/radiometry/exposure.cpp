/*
 * Divides an image's gain-times-exposure-time by the record's calibration product g0 t0. A zero
 * product on either side is refused with an Error that carries the offending values.
 */
#include "radiometry/exposure.hpp"

#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

double exposure_ratio(const Exposure& image_exposure, double t0, double g0,
                      const std::filesystem::path& image, const std::filesystem::path& source) {
  // The record is checked before the image, so a bad record is reported even when the image is
  // also bad; the record's file is appended only when a source path is known.
  const double calibration = g0 * t0;
  if (calibration == 0.0) {
    std::ostringstream values;
    values << "g0 = " << g0 << ", t0 = " << t0 << " ms";
    if (!source.empty()) values << ", " << source.string();
    throw Error(Message(MessageId::calibration_exposure_zero, image, values.str()));
  }
  const double current = image_exposure.g * image_exposure.t;
  if (current == 0.0) {
    std::ostringstream values;
    values << "g = " << image_exposure.g << ", t = " << image_exposure.t << " ms";
    throw Error(Message(MessageId::image_exposure_zero, image, values.str()));
  }
  // For example, g = 2 and t = 5 ms against g0 = 1 and t0 = 2.5 ms give 10 / 2.5 = 4.
  return current / calibration;
}

}  // namespace radcal
