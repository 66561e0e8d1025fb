#pragma once
// The NIR01 example module of the capture fixtures as a record: calibration at 2 ms and gain 1,
// black level 256, no lens distortion. Tests and benchmarks start from it.

#include "radiometry/mosaic.hpp"

namespace radcal::testing {

inline MosaicRecord example_mosaic_record() {
  MosaicRecord r;
  r.t0 = 2.0;
  r.g0 = 1.0;
  r.DN_black = 256;
  r.a11 = 0.92, r.a12 = 0.05, r.a13 = 0.03;
  r.a21 = 0.04, r.a22 = 0.9, r.a23 = 0.06;
  r.a31 = 0.02, r.a32 = 0.07, r.a33 = 0.91;
  r.x0 = 270.5;
  r.y0 = 320.5;
  r.k = {1.0, 0.0, 1.2e-6, 0.0, 2.0e-12, 0.0, 0.0};
  r.C_pixel = 2.1 / 0.0027;
  r.cx = 0.729 / 0.0027;
  r.cy = 0.864 / 0.0027;
  r.source = "KV730_0001_NIR01.tif";
  return r;
}

}  // namespace radcal::testing
