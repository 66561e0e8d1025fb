#pragma once
// The XMP values the system reads from a capture file, each with the rule, window and element
// count its readers use. The readers take their fields from here, and `radcal info` lists them
// from here, so the two cannot disagree.

#include <optional>
#include <string_view>
#include <vector>

#include "capture/band_layout.hpp"

namespace radcal {

enum class XmpRule {
  kValue,         // read_xmp_value: a decimal number within 20 characters
  kText,          // read_xmp_text: the characters as they stand
  kList,          // read_xmp_list: `count` numbers within `window` characters
  kLabelledList,  // read_xmp_labelled_list: `count` "label:value" elements within `window`
};

struct XmpField {
  std::string_view opening_tag;  // "<Camera:STDIrradianceGain>"
  XmpRule rule = XmpRule::kValue;
  int window = 0;  // packet-text characters, lists only
  int count = 0;   // elements, lists only

  // The tag without its brackets: "Camera:STDIrradianceGain".
  std::string_view name() const { return opening_tag.substr(1, opening_tag.size() - 2); }
};

// Calibration exposure of a record, and the exposure of the image itself (seconds; gain).
inline constexpr XmpField kStdIrradianceExposureTime{"<Camera:STDIrradianceExposureTime>"};
inline constexpr XmpField kStdIrradianceGain{"<Camera:STDIrradianceGain>"};
inline constexpr XmpField kIrradianceExposureTime{"<Camera:IrradianceExposureTime>"};
inline constexpr XmpField kIrradianceGain{"<Camera:IrradianceGain>"};
// a0, c1, c2 of a single-band sensor; a11 .. bR of a mosaic module.
inline constexpr XmpField kSingleBandCalibration{"<Velmora:RadiometricCalibration_NM>",
                                                 XmpRule::kList, 100, 3};
inline constexpr XmpField kMosaicCalibration{"<Velmora:RadiometricCalibration_NM>", XmpRule::kList,
                                             400, 18};
inline constexpr XmpField kVignettingCenter{"<Camera:VignettingCenter_NM>", XmpRule::kList, 100, 2};
inline constexpr XmpField kVignettingPolynomial{"<Camera:VignettingPolynomial_NM>", XmpRule::kList,
                                                200, 7};
inline constexpr XmpField kPerspectiveFocalLength{"<Camera:PerspectiveFocalLength>"};
inline constexpr XmpField kPrincipalPoint{"<Camera:PrincipalPoint>", XmpRule::kList, 100, 2};
inline constexpr XmpField kPerspectiveDistortion{"<Camera:PerspectiveDistortion>", XmpRule::kList,
                                                 200, 5};
// Only its equality with "bas" matters.
inline constexpr XmpField kCameraStd{"<Camera:STD>", XmpRule::kText};
inline constexpr XmpField kDlsGain{"<DLS:Gain>"};
inline constexpr XmpField kDlsYaw{"<DLS:Yaw>"};
inline constexpr XmpField kDlsPitch{"<DLS:Pitch>"};
inline constexpr XmpField kDlsRoll{"<DLS:Roll>"};
// Height above the take-off ground, m: georeferencing's flat ground lies this far below.
inline constexpr XmpField kRelativeAltitude{"<Camera:RelativeAltitude>"};

// The raw DLS reading of a sensor's file: one value from a single-band file, one labelled
// element per band of the sensor from a mosaic file (NIR01 gives two, NIR02 three).
XmpField dls_raw_measurement(Sensor sensor);

// Every field the system reads from a file of sensor `sensor` (band_layout.hpp), in the order
// of reading: the parameter record's, the exposure's, then the irradiance stage's. A file of no
// known sensor (none) is read as a single-band image.
std::vector<XmpField> xmp_fields_read(std::optional<Sensor> sensor);

}  // namespace radcal
