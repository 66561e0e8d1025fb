#include "radiometry/exposure.hpp"
#include "radiometry/record_reading.hpp"

namespace radcal {

Exposure read_exposure(const XmpPacket& packet) {
  return {read_xmp_value(packet, "<Camera:IrradianceExposureTime>") * kMillisecondsPerSecond,
          read_xmp_value(packet, "<Camera:IrradianceGain>")};
}

}  // namespace radcal
