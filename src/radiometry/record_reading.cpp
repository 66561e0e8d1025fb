#include "radiometry/record_reading.hpp"

#include <algorithm>
#include <vector>

#include "radiometry/exposure.hpp"

namespace radcal {

RecordHead read_record_head(const TagTable& table, const XmpPacket& packet) {
  RecordHead head;
  head.t0 =
      read_exposure_value(packet, "<Camera:STDIrradianceExposureTime>", kMillisecondsPerSecond);
  head.g0 = read_exposure_value(packet, "<Camera:STDIrradianceGain>", 1.0);
  head.DN_black = table.integer("BlackLevel");
  return head;
}

RecordTail read_record_tail(const XmpPacket& packet, double pitch) {
  RecordTail tail;
  const auto centre = read_xmp_list(packet, "<Camera:VignettingCenter_NM>", kShortListWindow, 2);
  tail.x0 = centre[0];
  tail.y0 = centre[1];
  const auto polynomial = read_xmp_list(packet, "<Camera:VignettingPolynomial_NM>", kLongListWindow,
                                        static_cast<int>(tail.k.size()));
  std::copy(polynomial.begin(), polynomial.end(), tail.k.begin());
  tail.lens.C_pixel = read_xmp_value(packet, "<Camera:PerspectiveFocalLength>") / pitch;
  const auto principal = read_xmp_list(packet, "<Camera:PrincipalPoint>", kShortListWindow, 2);
  tail.lens.cx = principal[0] / pitch;
  tail.lens.cy = principal[1] / pitch;
  const auto distortion =
      read_xmp_list(packet, "<Camera:PerspectiveDistortion>", kLongListWindow, 5);
  tail.lens.k1_pixel = distortion[0];
  tail.lens.k2_pixel = distortion[1];
  tail.lens.k3_pixel = distortion[2];
  tail.lens.p1_pixel = distortion[3];
  tail.lens.p2_pixel = distortion[4];
  return tail;
}

}  // namespace radcal
