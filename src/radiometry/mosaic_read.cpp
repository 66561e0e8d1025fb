#include <algorithm>

#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "radiometry/image_file.hpp"
#include "radiometry/mosaic.hpp"

namespace radcal {

namespace {

// Pixel pitch of the TR460 modules, mm.
constexpr double kPitch = 0.0027;
constexpr double kMillisecondsPerSecond = 1000.0;
// The 18 numbers of the calibration list must fit into this many packet-text characters.
constexpr int kCalibrationWindow = 400;
constexpr int kCalibrationCount = 18;

}  // namespace

MosaicRecord read_TR460_xmp(const std::filesystem::path& path) {
  const TagTable table = getInfo(path);
  const XmpPacket packet = xmp_packet(table);

  MosaicRecord r;
  r.t0 = read_xmp_value(packet, "<Camera:STDIrradianceExposureTime>") * kMillisecondsPerSecond;
  r.g0 = read_xmp_value(packet, "<Camera:STDIrradianceGain>");
  r.DN_black = table.integer("BlackLevel");
  const auto c = read_xmp_list(packet, "<Velmora:RadiometricCalibration_NM>", kCalibrationWindow,
                               kCalibrationCount);
  r.a11 = c[0], r.a12 = c[1], r.a13 = c[2];
  r.a21 = c[3], r.a22 = c[4], r.a23 = c[5];
  r.a31 = c[6], r.a32 = c[7], r.a33 = c[8];
  r.c1B = c[9], r.c1G = c[10], r.c1R = c[11];
  r.c0B = c[12], r.c0G = c[13], r.c0R = c[14];
  r.bB = c[15], r.bG = c[16], r.bR = c[17];
  const auto centre = read_xmp_list(packet, "<Camera:VignettingCenter_NM>", 100, 2);
  r.x0 = centre[0];
  r.y0 = centre[1];
  const auto polynomial = read_xmp_list(packet, "<Camera:VignettingPolynomial_NM>", 200, 7);
  std::copy(polynomial.begin(), polynomial.end(), r.k.begin());
  r.C_pixel = read_xmp_value(packet, "<Camera:PerspectiveFocalLength>") / kPitch;
  const auto principal = read_xmp_list(packet, "<Camera:PrincipalPoint>", 100, 2);
  r.cx = principal[0] / kPitch;
  r.cy = principal[1] / kPitch;
  const auto distortion = read_xmp_list(packet, "<Camera:PerspectiveDistortion>", 200, 5);
  r.k1_pixel = distortion[0];
  r.k2_pixel = distortion[1];
  r.k3_pixel = distortion[2];
  r.p1_pixel = distortion[3];
  r.p2_pixel = distortion[4];
  r.source = path;
  return r;
}

MosaicRadiance TR460_cal_L(const std::filesystem::path& path, MosaicModel& model) {
  const cv::Mat counts = read_counts(path);
  const Exposure exposure = read_exposure(xmp_packet(getInfo(path)));
  return model.radiance(counts, exposure, path);
}

MosaicRadiance TR460_cal_L(const std::filesystem::path& path, const MosaicRecord& record) {
  MosaicModel model(record);
  return TR460_cal_L(path, model);
}

}  // namespace radcal
