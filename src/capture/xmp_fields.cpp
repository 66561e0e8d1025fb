/*
 * Builds the XMP field table the capture readers follow, in reading order; only the calibration
 * list and the raw DLS reading switch to their mosaic forms, the latter sized by the sensor's band
 * count.
 */
#include "capture/xmp_fields.hpp"

#include "capture/band_layout.hpp"

namespace radcal {

namespace {
constexpr XmpField kDlsRawValue{"<DLS:RawMeasurement>"};
constexpr int kDlsRawListWindow = 200;
}  // namespace

XmpField dls_raw_measurement(Sensor sensor) {
  // A single-band file holds one plain value; a mosaic file holds one labelled element per band of
  // its all-band mode.
  if (!is_mosaic(sensor)) return kDlsRawValue;
  return {kDlsRawValue.opening_tag, XmpRule::kLabelledList, kDlsRawListWindow,
          static_cast<int>(sensor_bands(sensor, Mode::kAllBand).size())};
}

std::vector<XmpField> xmp_fields_read(std::optional<Sensor> sensor) {
  const bool mosaic = sensor && is_mosaic(*sensor);
  return {kStdIrradianceExposureTime,
          kStdIrradianceGain,
          kIrradianceExposureTime,
          kIrradianceGain,
          mosaic ? kMosaicCalibration : kSingleBandCalibration,
          kVignettingCenter,
          kVignettingPolynomial,
          kPerspectiveFocalLength,
          kPrincipalPoint,
          kPerspectiveDistortion,
          kCameraStd,
          mosaic ? dls_raw_measurement(*sensor) : kDlsRawValue,
          kDlsGain,
          kDlsYaw,
          kDlsPitch,
          kDlsRoll,
          kRelativeAltitude};
}

}  // namespace radcal
