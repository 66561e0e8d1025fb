#include <cmath>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "radiometry/exposure.hpp"
#include "radiometry/record_reading.hpp"

namespace radcal {

double read_exposure_value(const XmpPacket& packet, const std::string& opening_tag, double scale) {
  const double read = read_xmp_value(packet, opening_tag);
  const double value = read * scale;
  if (!(std::isfinite(value) && value > 0.0)) {
    throw Error(packet.file,
                "tag " + opening_tag + ": value " + shortest_decimal(read) +
                    " cannot be used: exposure times (x 1000, in ms) and gains must be "
                    "finite and positive");
  }
  return value;
}

Exposure read_exposure(const XmpPacket& packet) {
  return {read_exposure_value(packet, "<Camera:IrradianceExposureTime>", kMillisecondsPerSecond),
          read_exposure_value(packet, "<Camera:IrradianceGain>", 1.0)};
}

}  // namespace radcal
