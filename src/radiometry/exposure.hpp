#pragma once
// Exposure time and gain of one image, and their ratio to the calibration conditions of a record.

#include <filesystem>
#include <string>

#include "capture/xmp_reader.hpp"

namespace radcal {

struct Exposure {
  double t = 0;  // exposure time, ms (the XMP value in seconds x 1000)
  double g = 0;  // gain
};

// t and g from the image's own IrradianceExposureTime and IrradianceGain (xmp_fields.hpp).
Exposure read_exposure(const XmpPacket& packet);

// An exposure time or gain (the XMP value times `scale`) that is finite and positive; anything
// else turns a whole plane into zeros or infinities. Error naming the file, the tag and the value.
double read_exposure_value(const XmpPacket& packet, const XmpField& field, double scale);

// (g t) / (g0 t0). g0 t0 = 0 (the record) or g t = 0 (the image) would make every radiance
// infinite: Error naming `image` and the values, and the record's file.
double exposure_ratio(const Exposure& image_exposure, double t0, double g0,
                      const std::filesystem::path& image, const std::filesystem::path& source);

}  // namespace radcal
