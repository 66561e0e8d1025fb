#include "radiometry/exposure.hpp"

namespace radcal {

namespace {
constexpr double kMillisecondsPerSecond = 1000.0;
}

Exposure read_exposure(const XmpPacket& packet) {
  return {read_xmp_value(packet, "<Camera:IrradianceExposureTime>") * kMillisecondsPerSecond,
          read_xmp_value(packet, "<Camera:IrradianceGain>")};
}

}  // namespace radcal
