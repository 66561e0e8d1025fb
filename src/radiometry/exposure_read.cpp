/*
 * Reads an image's exposure time and gain from its XMP packet, scales each one, and rejects any
 * result that is not finite and positive.
 */
#include <cmath>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "radiometry/exposure.hpp"
#include "radiometry/record_reading.hpp"

namespace radcal {

double read_exposure_value(const XmpPacket& packet, const XmpField& field, double scale) {
  const double read = read_xmp_value(packet, field);
  const double value = read * scale;
  // The negated test also rejects NaN, which fails every comparison; the message shows the value
  // as read, before scaling.
  if (!(std::isfinite(value) && value > 0.0)) {
    throw Error(Message(MessageId::exposure_value_unusable, packet.file,
                        std::string(field.opening_tag) + " = " + shortest_decimal(read)));
  }
  return value;
}

Exposure read_exposure(const XmpPacket& packet) {
  // A braced initializer is evaluated left to right, so a bad exposure time is reported before the
  // gain is read.
  return {read_exposure_value(packet, kIrradianceExposureTime, kMillisecondsPerSecond),
          read_exposure_value(packet, kIrradianceGain, 1.0)};
}

}  // namespace radcal
