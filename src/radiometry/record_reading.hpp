#pragma once
// The values that the single-band and the mosaic records read the same way from an image: the
// calibration exposure at their head, and the vignetting and lens values at their tail.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "radiometry/lens.hpp"

namespace radcal {

// Exposure times are stored in seconds in the XMP packet and used in milliseconds.
inline constexpr double kMillisecondsPerSecond = 1000.0;

struct RecordHead {
  double t0 = 0;  // ms
  double g0 = 0;
  std::int64_t DN_black = 0;
};

// t0 (x 1000), g0 and the BlackLevel tag.
RecordHead read_record_head(const TagTable& table, const XmpPacket& packet);

struct RecordTail {
  double x0 = 0, y0 = 0;
  VignettingPolynomial k{};
  LensModel lens;  // focal length and principal point divided by the pitch
};

// Vignetting centre and polynomial, focal length, principal point and distortion coefficients;
// `pitch` in mm turns the focal length and principal point into pixels.
RecordTail read_record_tail(const XmpPacket& packet, double pitch);

// A radiometric calibration value the radiance divides by: Error naming the file, the tag, the
// element and the value unless it is finite and positive.
void require_calibration_divisor(const XmpPacket& packet, const XmpField& field,
                                 const char* element, double value);

// The elements of an image's calibration list that differ from the list the run uses, as
// "a0 0.0 / 190000.0" (this image / the run's) joined by "; "; empty when every element is equal.
std::string calibration_differences(const std::vector<double>& image,
                                    const std::vector<double>& run,
                                    const std::vector<const char*>& names);

// Copies head and tail into the same-named fields of a single-band or mosaic record.
template <class Record>
void assign_head_and_tail(Record& r, const RecordHead& head, const RecordTail& tail) {
  r.t0 = head.t0;
  r.g0 = head.g0;
  r.DN_black = head.DN_black;
  r.x0 = tail.x0;
  r.y0 = tail.y0;
  r.k = tail.k;
  r.C_pixel = tail.lens.C_pixel;
  r.cx = tail.lens.cx;
  r.cy = tail.lens.cy;
  r.k1_pixel = tail.lens.k1_pixel;
  r.k2_pixel = tail.lens.k2_pixel;
  r.k3_pixel = tail.lens.k3_pixel;
  r.p1_pixel = tail.lens.p1_pixel;
  r.p2_pixel = tail.lens.p2_pixel;
}

}  // namespace radcal
