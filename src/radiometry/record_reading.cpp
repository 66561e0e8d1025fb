/*
 * Reads the calibration values that single-band and mosaic records share from an image's tag table
 * and XMP packet, and checks and compares calibration lists. read_record_head takes the exposure
 * time scaled to milliseconds, the gain and the BlackLevel tag. read_record_tail takes the
 * vignetting centre and polynomial and the lens values, dividing the focal length and principal
 * point by the pixel pitch. The two helpers build their message text from the tag, the element
 * name and the shortest decimal form of each value.
 */
#include "radiometry/record_reading.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "radiometry/exposure.hpp"

namespace radcal {

RecordHead read_record_head(const TagTable& table, const XmpPacket& packet) {
  RecordHead head;
  // kMillisecondsPerSecond is the scale, so a stored 0.002 s becomes t0 = 2 ms; the gain is read
  // with scale 1.
  head.t0 = read_exposure_value(packet, kStdIrradianceExposureTime, kMillisecondsPerSecond);
  head.g0 = read_exposure_value(packet, kStdIrradianceGain, 1.0);
  head.DN_black = table.integer("BlackLevel");
  return head;
}

RecordTail read_record_tail(const XmpPacket& packet, double pitch) {
  RecordTail tail;
  const auto centre = read_xmp_numbers(packet, kVignettingCenter);
  tail.x0 = centre[0];
  tail.y0 = centre[1];
  // Stops the build when the field's count and the array size differ, so the copy below fills
  // exactly the whole of k.
  static_assert(kVignettingPolynomial.count == std::tuple_size_v<VignettingPolynomial>);
  const auto polynomial = read_xmp_numbers(packet, kVignettingPolynomial);
  std::copy(polynomial.begin(), polynomial.end(), tail.k.begin());
  // Millimetres over millimetres gives pixels: a 5.5 mm focal length at a 0.0027 mm pitch is about
  // 2037 pixels.
  tail.lens.C_pixel = read_xmp_value(packet, kPerspectiveFocalLength) / pitch;
  const auto principal = read_xmp_numbers(packet, kPrincipalPoint);
  tail.lens.cx = principal[0] / pitch;
  tail.lens.cy = principal[1] / pitch;
  const auto distortion = read_xmp_numbers(packet, kPerspectiveDistortion);
  tail.lens.k1_pixel = distortion[0];
  tail.lens.k2_pixel = distortion[1];
  tail.lens.k3_pixel = distortion[2];
  tail.lens.p1_pixel = distortion[3];
  tail.lens.p2_pixel = distortion[4];
  return tail;
}

void require_calibration_divisor(const XmpPacket& packet, const XmpField& field,
                                 const char* element, double value) {
  // The negated form also rejects NaN, since every comparison with NaN is false; zero, negatives
  // and infinities fail as well.
  if (!(std::isfinite(value) && value > 0.0)) {
    throw Error(
        Message(MessageId::calibration_value_unusable, packet.file,
                std::string(field.opening_tag) + " " + element + " = " + shortest_decimal(value)));
  }
}

std::string calibration_differences(const std::vector<double>& image,
                                    const std::vector<double>& run,
                                    const std::vector<const char*>& names) {
  std::string text;
  // Stops at the shortest of the three vectors, so extra elements in any one of them are ignored.
  for (std::size_t k = 0; k < names.size() && k < image.size() && k < run.size(); ++k) {
    // Bit for bit: the values are read by the same reader from the same kind of text.
    if (image[k] == run[k]) continue;
    // The "; " separator is added only after the first difference, so a single differing element
    // gives one entry with no separator.
    text += (text.empty() ? "" : "; ") + std::string(names[k]) + " " + shortest_decimal(image[k]) +
            " / " + shortest_decimal(run[k]);
  }
  return text;
}

}  // namespace radcal
