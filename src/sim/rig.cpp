/*
 * Builds the simulated rig. make_rig fills each sensor from fixed design values through
 * single_band or mosaic, then finish_texts rounds every calibration value to what its written text
 * parses to, so the stored doubles and the XMP texts agree exactly. With those rounded intrinsics,
 * each sensor other than 761 nm gets its mount rotation from best_rotation, which fits the rays of
 * a 9 x 9 grid of its pixels to the 761 nm rays that its slot's default homography sends them to.
 * Last, one Random stream draws the flat-field pattern and then the DLS factors, in that order.
 */
#include "sim/rig.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>

#include "common/decimal_text.hpp"
#include "sim/random.hpp"

namespace radcal::sim {

namespace {

// Pixel pitches in millimetres. camera_matrix divides by them, so they fix every focal length and
// principal point in pixels.
constexpr double kPitch761Mm = 0.016;
constexpr double kPitchOtherMm = 0.0027;

// Writes each value with `digits` significant digits, joins the texts with commas, and stores in
// parsed[i] the value that text reads back as. parsed may be the same array as values, as
// finish_texts passes it, because each element is read before it is overwritten.
std::string join(const double* values, int count, int digits, double* parsed) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string item;
    parsed[i] = written_value(values[i], digits, &item);
    if (i) text += ',';
    text += item;
  }
  return text;
}

// Radial polynomial 1 + k2 r^2 + k4 r^4 that falls to about 70 % at the image corner.
std::array<double, 7> vignetting_for_radius(double corner_radius_px) {
  // At r equal to the corner radius the polynomial is 1 + 0.32 + 0.1 = 1.42, so vignetting() gives
  // 1 / 1.42, about 0.70; at the centre it gives 1. Only the even terms k2 and k4 are non-zero.
  return {1.0, 0.0, 0.32 / std::pow(corner_radius_px, 2), 0.0, 0.1 / std::pow(corner_radius_px, 4),
          0.0, 0.0};
}

// Rounds each calibration value in place to the value of its written text and keeps that text. It
// must run after every value is set, because a later change would leave numbers and texts apart.
// Without distortion the five coefficients are zeroed first, so has_distortion() returns false.
void finish_texts(SimulatedSensor& s, bool distortion) {
  if (!distortion) s.distortion = {0, 0, 0, 0, 0};
  s.distortion_text = join(s.distortion.data(), 5, 6, s.distortion.data());
  s.vignetting_poly_text = join(s.vignetting_poly.data(), 7, 6, s.vignetting_poly.data());
  s.vignetting_center_text = join(s.vignetting_center, 2, 6, s.vignetting_center);
  s.principal_point_text = join(s.principal_point_mm, 2, 6, s.principal_point_mm);
  s.focal_mm = written_value(s.focal_mm, 6, &s.focal_text);
  // A single-band sensor writes a0, c1 and c2 at 9 significant digits. A mosaic writes its nine
  // crosstalk values followed by the nine unused ones, all at 7 digits.
  if (s.kind == SensorKind::kSingleBand) {
    double values[3] = {s.a0, s.c1, s.c2};
    s.radiometric_calibration_text = join(values, 3, 9, values);
    s.a0 = values[0], s.c1 = values[1], s.c2 = values[2];
  } else {
    double values[18];
    for (int i = 0; i < 9; ++i) values[i] = s.crosstalk[i], values[9 + i] = s.crosstalk_unused[i];
    s.radiometric_calibration_text = join(values, 18, 7, values);
    for (int i = 0; i < 9; ++i) s.crosstalk[i] = values[i], s.crosstalk_unused[i] = values[9 + i];
  }
}

// The band each radiance plane of a sensor sees, by its wavelength.
std::vector<int> plane_bands(Sensor sensor) {
  // A mosaic has three planes and a single-band sensor one. The wavelength lookup is dereferenced
  // directly, so each plane wavelength of the layout is expected to map to a band.
  const SensorLayout& layout = kSensors[sensor];
  std::vector<int> bands;
  for (std::size_t p = 0; p < (layout.kind == SensorKind::kMosaic ? 3u : 1u); ++p)
    bands.push_back(*band_of_wavelength(layout.plane_nm[p]));
  return bands;
}

// c1 and c2 are the same for every single-band sensor; only a0 differs. Principal points sit at
// the image centre in pixels: 6.4 / 0.016 = 400 and 4.8 / 0.016 = 300 for 761 nm, 1.458 / 0.0027 =
// 540 and 1.728 / 0.0027 = 640 for the others. The vignetting centres are the same points,
// 1-based. The corner radii are the half-diagonals: sqrt(400^2 + 300^2) = 500 and sqrt(540^2 +
// 640^2), about 837.
SimulatedSensor single_band(Sensor sensor, double a0, const std::array<double, 5>& distortion) {
  SimulatedSensor s;
  s.tag = kSensors[sensor].tag;
  s.kind = SensorKind::kSingleBand;
  s.bands = plane_bands(sensor);
  s.a0 = a0;
  s.c1 = 0.0012;
  s.c2 = -3.5e-06;
  s.distortion = distortion;
  if (sensor == kReferenceSensor) {
    s.rows = 600, s.cols = 800, s.pixel_pitch_mm = kPitch761Mm;
    s.focal_mm = 16.0;
    s.principal_point_mm[0] = 6.4, s.principal_point_mm[1] = 4.8;
    s.vignetting_center[0] = 400.5, s.vignetting_center[1] = 300.5;
    s.vignetting_poly = vignetting_for_radius(500.0);
  } else {
    s.rows = 1280, s.cols = 1080, s.pixel_pitch_mm = kPitchOtherMm;
    s.focal_mm = 4.2;
    s.principal_point_mm[0] = 1.458, s.principal_point_mm[1] = 1.728;
    s.vignetting_center[0] = 540.5, s.vignetting_center[1] = 640.5;
    s.vignetting_poly = vignetting_for_radius(837.0);
  }
  return s;
}

// Focal length, principal point and vignetting centre are in plane pixels of the 640 x 540 planes:
// 0.729 / 0.0027 = 270 and 0.864 / 0.0027 = 320. The corner radius, about 419, is the
// half-diagonal sqrt(270^2 + 320^2). black_level is 512 here, against the default of 256.
SimulatedSensor mosaic(Sensor sensor, const std::array<double, 9>& crosstalk,
                       const std::array<double, 5>& distortion) {
  SimulatedSensor s;
  s.tag = kSensors[sensor].tag;
  s.kind = SensorKind::kMosaic;
  s.bands = plane_bands(sensor);
  s.rows = 1280, s.cols = 1080, s.pixel_pitch_mm = kPitchOtherMm;
  s.focal_mm = 2.1;
  s.principal_point_mm[0] = 0.729, s.principal_point_mm[1] = 0.864;
  s.vignetting_center[0] = 270.5, s.vignetting_center[1] = 320.5;
  s.vignetting_poly = vignetting_for_radius(419.0);
  s.crosstalk = crosstalk;
  s.crosstalk_unused = {0.0011, 0.0012, 0.0013, 2.1, 2.2, 2.3, 0.5, 0.6, 0.7};
  s.distortion = distortion;
  s.black_level = 512;
  return s;
}

// The rotation that best turns the rays of `from` onto the rays of `to` (Kabsch).
cv::Matx33d best_rotation(const std::vector<cv::Vec3d>& from, const std::vector<cv::Vec3d>& to) {
  // Sums to_i from_i^T over unit rays and takes the SVD U W V^T of that sum. The rotation is U D
  // V^T, where D flips the last axis when det(U V^T) is negative, so the result is a proper
  // rotation and never a reflection. from and to are paired index by index.
  cv::Matx33d covariance = cv::Matx33d::zeros();
  for (std::size_t i = 0; i < from.size(); ++i)
    covariance += cv::normalize(to[i]) * cv::normalize(from[i]).t();
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(covariance), w, u, vt);
  cv::Mat d = cv::Mat::eye(3, 3, CV_64F);
  d.at<double>(2, 2) = cv::determinant(u * vt) < 0 ? -1.0 : 1.0;
  return cv::Matx33d(cv::Mat(u * d * vt));
}

// Rotated reference pixel from reference pixel: turned 90 degrees counter-clockwise.
const cv::Matx33d kRotate761(0, 1, 0, -1, 0, 799, 0, 0, 1);

}  // namespace

// The returned number is parsed from the same text that is stored in *text, so the two always
// agree. text may be null when only the rounded value is needed.
double written_value(double value, int significant_digits, std::string* text) {
  const std::string written = significant_decimal(value, significant_digits);
  if (text) *text = written;
  return decimal_value(written);
}

cv::Matx33d SimulatedSensor::camera_matrix() const {
  // For the 761 nm sensor this is 16 / 0.016 = 1000 pixels. For the other single-band sensors it
  // is 4.2 / 0.0027, about 1556, and for the mosaic planes 2.1 / 0.0027, about 778.
  const double f = focal_mm / pixel_pitch_mm;
  return {f, 0, principal_point_mm[0] / pixel_pitch_mm,
          0, f, principal_point_mm[1] / pixel_pitch_mm,
          0, 0, 1};
}

double SimulatedSensor::vignetting(int row, int col) const {
  // Adds 1 to convert the 0-based pixel to the 1-based convention of vignetting_center. The
  // polynomial is then evaluated by Horner's rule from k6 down, and the factor is its reciprocal.
  const double dx = col + 1 - vignetting_center[0];
  const double dy = row + 1 - vignetting_center[1];
  const double r = std::sqrt(dx * dx + dy * dy);
  double poly = 0.0;
  for (int k = 6; k >= 0; --k) poly = poly * r + vignetting_poly[k];
  return 1.0 / poly;
}

cv::Matx33d default_homography(Sensor sensor) {
  static const cv::Matx33d a(0.640616597, 5.25067637e-05, -73.5937815, -6.84394079e-05, 0.63634043,
                             -26.8566344, 5.55300592e-07, 6.47181237e-07, 1.0);
  static const cv::Matx33d b(0.643011078, -0.000336329507, -82.6973096, 0.000743725431, 0.639696797,
                             -10.92406, -1.28509317e-07, 2.86575625e-06, 1.0);
  static const cv::Matx33d c(0.644059269, -0.00403116128, -50.7738798, 0.00314834145, 0.640274204,
                             28.2536183, -1.75030922e-06, 3.47012679e-07, 1.0);
  // Every sensor other than 750 nm and 761 nm falls to the default branch, so 778 nm and both
  // mosaic modules share the third matrix.
  switch (sensor) {
    case Sensor::k750nm:
      return a;
    case Sensor::k761nm:
      return b;
    default:
      return c;
  }
}

Rig make_rig(const RigOptions& options) {
  Rig rig;
  // Sensors are stored by their offset in a capture group, not by the enum value.
  const auto at = [&rig](Sensor sensor) -> SimulatedSensor& {
    return rig.sensors[sensor_offset(sensor)];
  };
  at(Sensor::k750nm) = single_band(Sensor::k750nm, 190000.0, {-0.07, 0.018, 0.0, 0.0004, -0.0003});
  at(Sensor::k761nm) = single_band(Sensor::k761nm, 760000.0, {-0.06, 0.015, 0.0, 0.0003, -0.0002});
  at(Sensor::k778nm) = single_band(Sensor::k778nm, 200000.0, {-0.065, 0.02, 0.0, -0.0003, 0.0004});
  // Rows B, G, R of the crosstalk. The G sites see mostly the 840 nm leak, so that the G plane,
  // which is registered against the 761 nm frame, shows vegetation bright as the reference does.
  at(Sensor::kNir01) =
      mosaic(Sensor::kNir01, {150000, 20000, 40000, 15000, 50000, 120000, 8000, 140000, 40000},
             {-0.08, 0.02, 0.0, 0.0005, -0.0003});
  at(Sensor::kNir02) =
      mosaic(Sensor::kNir02, {120000, 15000, 60000, 20000, 15000, 150000, 15000, 150000, 80000},
             {-0.075, 0.022, 0.0, -0.0004, 0.0002});
  const char* serials[kSensorCount] = {"KV7300120750", "KV7300120761", "KV7300120778",
                                       "TR4600130001", "TR4600130002"};
  // Texts are finished before the mount loop reads camera_matrix, so mounts are solved with the
  // rounded focal lengths and principal points.
  for (Sensor sensor : kAllSensors) {
    at(sensor).serial = serials[sensor_offset(sensor)];
    finish_texts(at(sensor), options.distortion);
  }

  // The 761 nm sensor: columns to the right wing, rows towards the tail, looking down.
  const SimulatedSensor& reference = at(kReferenceSensor);
  at(kReferenceSensor).camera_to_body = cv::Matx33d(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // The others are turned a quarter turn; their small mounting angles are those that put their
  // homography onto the rotated 761 nm frame next to the slot's default.
  const cv::Matx33d k761 = reference.camera_matrix();
  for (Sensor sensor : kAllSensors) {
    if (sensor == kReferenceSensor) continue;
    SimulatedSensor& band = at(sensor);
    cv::Matx33d to_camera = band.camera_matrix();
    if (band.kind == SensorKind::kMosaic) {
      // Full-size mosaic pixel -> plane pixel of the shared plane camera.
      const cv::Matx33d full_to_plane(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1);
      // Maps full-size mosaic pixels onto plane pixels before the plane camera: (x, y) becomes (x
      // / 2 - 0.25, y / 2 - 0.25). Full pixels 0 and 1 therefore land at plane -0.25 and 0.25,
      // centred on plane pixel 0.
      to_camera = full_to_plane.inv() * to_camera;
    }
    // Rays of a grid of band pixels, and the 761 nm rays the default homography sends them to.
    std::vector<cv::Vec3d> band_rays, reference_rays;
    // Undoes the 761 nm rotation and then its camera matrix, so a band pixel becomes a ray of the
    // unrotated 761 nm camera through the default homography.
    const cv::Matx33d pixel_to_reference =
        k761.inv() * kRotate761.inv() * default_homography(sensor);
    for (int gy = 0; gy <= 8; ++gy)
      for (int gx = 0; gx <= 8; ++gx) {
        // A 9 x 9 grid spanning the stored image from corner to corner gives 81 ray pairs for the
        // fit.
        const cv::Vec3d p(gx * (band.cols - 1) / 8.0, gy * (band.rows - 1) / 8.0, 1.0);
        band_rays.push_back(to_camera.inv() * p);
        reference_rays.push_back(pixel_to_reference * p);
      }
    // best_rotation turns band camera rays into 761 nm camera rays. Composing it after the
    // reference mount gives the band's own camera-to-body rotation.
    band.camera_to_body = reference.camera_to_body * best_rotation(band_rays, reference_rays);
  }
  // Body axes: the 750 and 778 nm sensors sit 5 cm forward and the mosaics 5 cm back, each 6 cm
  // left or right. The 761 nm sensor keeps a zero lever arm.
  at(Sensor::k750nm).lever_arm = {0.05, -0.06, 0.0};
  at(Sensor::k778nm).lever_arm = {0.05, 0.06, 0.0};
  at(Sensor::kNir01).lever_arm = {-0.05, -0.06, 0.0};
  at(Sensor::kNir02).lever_arm = {-0.05, 0.06, 0.0};

  // Flat-field: the 761 nm vignetting times a small fixed pixel and column pattern.
  Random random(options.seed, 0xF1A7);
  rig.flatfield.create(600, 800, CV_32F);
  std::vector<double> column_pattern(800);
  // Gives one offset per column, 0.003 times a normal draw, shared by all 600 rows. Each pixel
  // then adds its own 0.005 times a normal draw on top of the 761 nm vignetting.
  for (auto& c : column_pattern) c = 0.003 * random.normal();
  for (int r = 0; r < 600; ++r)
    for (int c = 0; c < 800; ++c)
      rig.flatfield.at<float>(r, c) = static_cast<float>(
          reference.vignetting(r, c) * (1.0 + column_pattern[c] + 0.005 * random.normal()));

  rig.panel_reflectance = {0.502, 0.502, 0.502, 0.482, 0.499, 0.493, 0.497, 0.505};
  const std::array<double, kBandCount> nominal_factor = {690.0, 2480.0, 705.0, 540.0,
                                                         660.0, 505.0,  560.0, 790.0};
  // Each factor is its nominal value scaled within plus or minus 5 % by a uniform draw; for
  // example 690 lands between 655.5 and 724.5.
  for (int b = 0; b < kBandCount; ++b)
    rig.dls_factor[b] = nominal_factor[b] * (1.0 + 0.05 * random.uniform(-1.0, 1.0));
  rig.dls_yaw_offset_deg = 2.5;
  return rig;
}

}  // namespace radcal::sim
