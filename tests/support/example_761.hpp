#pragma once
// The 761 nm file of the example capture, south of the equator (10.5 degrees S), which the stack
// tags are read from; `xmp` overrides values of its XMP packet.

#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal::testing {

inline fs::path write_example_761(const TempDir& dir, const XmpValues& xmp = {}) {
  CaptureFile capture = example_capture("761nm", xmp);
  capture.gps->latitude_ref = "S";
  capture.gps->latitude = {Rational{10, 1}, Rational{30, 1}, Rational{0, 1}};
  const auto path = dir / "KV730_0001_761nm.tif";
  write_capture_file(path, capture);
  return path;
}

}  // namespace radcal::testing
