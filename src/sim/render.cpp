/*
 * Turns a rig's sensors, exposures and a painted ground scene into raw 16-bit counts, along with
 * the geometric and reflectance truths a reader's output can be compared with. make_sensor_optics
 * precomputes each pixel's normalised camera ray and sensitivity, plus the undistorted camera
 * matrix, and must run before rendering. camera_pose and ray_to_ground give a 3×3 homography from
 * rays to (north, east) on the ground plane. render_counts composes that homography with
 * ground_to_grid to sample the scene, then applies exposure, sensitivity, crosstalk, black level
 * and noise keyed by pixel. The other functions reuse the same geometry for band-to-reference
 * mapping, per-pixel truth, ground-point projection and the scene extent that every view needs.
 */
#include "sim/render.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/calib3d.hpp>

#include "sim/random.hpp"

namespace radcal::sim {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kStdExposureMs = 2.0;  // t0 as readers get it: the written 0.002 s times 1000
constexpr double kStdGain = 1.0;
// Sends (x, y, 1) to (y, 799 - x, 1), a quarter turn applied after the reference camera in
// true_homography.
const cv::Matx33d kRotate761(0, 1, 0, -1, 0, 799, 0, 0, 1);
// Full-size mosaic pixel -> plane pixel: the four sites of a Bayer cell share the plane pixel.
const cv::Matx33d kFullToPlane(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1);

// Body-to-NED rotation Rz(yaw) Ry(pitch) Rx(roll): roll is applied first and yaw last.
cv::Matx33d attitude(double yaw_deg, double pitch_deg, double roll_deg) {
  const double y = yaw_deg * kDeg, p = pitch_deg * kDeg, r = roll_deg * kDeg;
  const cv::Matx33d rz(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
  const cv::Matx33d ry(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r));
  return rz * ry * rx;
}

// Ground point -> scene grid position.
cv::Matx33d ground_to_grid(const GroundScene& scene) {
  // Maps (north, east, 1) to (column, row, 1) with cell centres at integer positions; with 0.1 m
  // cells, east = east_min + 0.05 gives column 0.
  const double k = 1.0 / scene.cell_m;
  return {0, k, -scene.bounds.east_min * k - 0.5, -k, 0, scene.bounds.north_max * k - 0.5, 0, 0, 1};
}

double exposure_ratio(const Exposure& e, int sensor_index) {
  // Gain times exposure in milliseconds over the standard 1 × 2 ms; gain 2 at 0.004 s gives 4.
  return (e.gain[sensor_index] * (e.exposure_s[sensor_index] * 1000.0)) /
         (kStdGain * kStdExposureMs);
}

std::uint16_t to_count(double signal, int black, const NoiseModel& noise, std::uint64_t key,
                       std::uint64_t index) {
  // Black level is added before the noise. sigma² = read² + shot_per_count × signal, so a negative
  // signal gets read noise only. The deviate depends only on (key, index), and the result is
  // rounded and clamped to 0..65535.
  double value = signal + black;
  if (noise.enabled) {
    const double sigma = std::sqrt(noise.read_counts * noise.read_counts +
                                   noise.shot_per_count * std::max(signal, 0.0));
    value += sigma * hashed_normal(key, index);
  }
  return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, 65535.0));
}

// The sensor stores k1, k2, k3, p1, p2, so indices 3, 4 and 2 are moved into OpenCV's order.
cv::Mat distortion_coefficients(const SimulatedSensor& s, int type) {
  // OpenCV order k1, k2, p1, p2, k3.
  cv::Mat d = (cv::Mat_<double>(1, 5) << s.distortion[0], s.distortion[1], s.distortion[3],
               s.distortion[4], s.distortion[2]);
  // 64-bit for undistortPoints and projectPoints; 32-bit where a reader's undistortion is
  // mirrored.
  d.convertTo(d, type);
  return d;
}

}  // namespace

SensorOptics make_sensor_optics(const SimulatedSensor& sensor, const Rig& rig) {
  SensorOptics o;
  const int rows = sensor.camera_rows(), cols = sensor.camera_cols();
  const cv::Matx33d k = sensor.camera_matrix();
  o.ray_x.create(rows, cols, CV_64F);
  o.ray_y.create(rows, cols, CV_64F);
  // Pinhole inverse: x = (c - cx)/fx, y = (r - cy)/fy, with z = 1 implied.
  if (!sensor.has_distortion()) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        o.ray_x.at<double>(r, c) = (c - k(0, 2)) / k(0, 0);
        o.ray_y.at<double>(r, c) = (r - k(1, 2)) / k(1, 1);
      }
  } else {
    // Undistorting every pixel iteratively is slow; the rays vary smoothly, so they are solved
    // on a grid every few pixels and interpolated (error far below 0.01 pixel).
    constexpr int kStep = 8;
    // The grid reaches one step past the last pixel: 1280 columns give 1279/8 + 2 = 161 points up
    // to x = 1280, so gx + 1 always stays in range.
    const int grid_cols = (cols - 1) / kStep + 2, grid_rows = (rows - 1) / kStep + 2;
    cv::Mat points(1, grid_cols * grid_rows, CV_64FC2), rays;
    for (int gy = 0; gy < grid_rows; ++gy)
      for (int gx = 0; gx < grid_cols; ++gx)
        points.at<cv::Vec2d>(0, gy * grid_cols + gx) = {double(gx * kStep), double(gy * kStep)};
    // Without R or P, undistortPoints returns normalised coordinates, the same ray form as the
    // branch above.
    cv::undistortPoints(
        points, rays, cv::Mat(k), distortion_coefficients(sensor, CV_64F), cv::noArray(),
        cv::noArray(),
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-15));
    for (int r = 0; r < rows; ++r) {
      // Bilinear weights inside a grid cell: r = 13 gives gy = 1 and fy = 5/8.
      const int gy = r / kStep;
      const double fy = double(r - gy * kStep) / kStep;
      for (int c = 0; c < cols; ++c) {
        const int gx = c / kStep;
        const double fx = double(c - gx * kStep) / kStep;
        const cv::Vec2d& a = rays.at<cv::Vec2d>(0, gy * grid_cols + gx);
        const cv::Vec2d& b = rays.at<cv::Vec2d>(0, gy * grid_cols + gx + 1);
        const cv::Vec2d& d = rays.at<cv::Vec2d>(0, (gy + 1) * grid_cols + gx);
        const cv::Vec2d& e = rays.at<cv::Vec2d>(0, (gy + 1) * grid_cols + gx + 1);
        const cv::Vec2d v = (a * (1 - fx) + b * fx) * (1 - fy) + (d * (1 - fx) + e * fx) * fy;
        o.ray_x.at<double>(r, c) = v[0];
        o.ray_y.at<double>(r, c) = v[1];
      }
    }
  }

  // The reference sensor's sensitivity is the flat-field matrix a run corrects it with.
  if (sensor.tag == kSensors[kReferenceSensor].tag) {
    rig.flatfield.convertTo(o.sensitivity, CV_64F);
  } else {
    o.sensitivity.create(rows, cols, CV_64F);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) o.sensitivity.at<double>(r, c) = sensor.vignetting(r, c);
  }

  if (sensor.has_distortion()) {
    // As a reader undistorts: 32-bit camera matrix and coefficients, alpha 0, same size.
    cv::Mat k32;
    cv::Mat(k).convertTo(k32, CV_32F);
    const cv::Mat fresh =
        cv::getOptimalNewCameraMatrix(k32, distortion_coefficients(sensor, CV_32F),
                                      cv::Size(cols, rows), 0.0, cv::Size(cols, rows));
    cv::Mat fresh64;
    fresh.convertTo(fresh64, CV_64F);
    o.undistorted_camera = cv::Matx33d(fresh64);
  } else {
    o.undistorted_camera = k;
  }
  return o;
}

CameraPose camera_pose(const SimulatedSensor& sensor, const Exposure& e) {
  const cv::Matx33d body = attitude(e.yaw, e.pitch, e.roll);
  CameraPose pose;
  // The lever arm is rotated into NED and added to the rig position; z is -height because NED's z
  // axis points down.
  pose.camera_to_ned = body * sensor.camera_to_body;
  pose.centre = cv::Vec3d(e.north, e.east, -e.height) + body * sensor.lever_arm;
  return pose;
}

// A ray d has NED direction m·d and meets z = 0 at c - (c_z/(m·d)_z) m·d; scaling by (m·d)_z gives
// the homogeneous (north, east, 1) = g·d built below.
cv::Matx33d ray_to_ground(const CameraPose& pose) {
  const cv::Matx33d& m = pose.camera_to_ned;
  const cv::Vec3d& c = pose.centre;
  cv::Matx33d g;
  for (int j = 0; j < 3; ++j) {
    g(0, j) = c[0] * m(2, j) - c[2] * m(0, j);
    g(1, j) = c[1] * m(2, j) - c[2] * m(1, j);
    g(2, j) = m(2, j);
  }
  return g;
}

cv::Matx33d true_homography(const SimulatedSensor& band, const SensorOptics& band_optics,
                            const SimulatedSensor& reference, const SensorOptics& reference_optics,
                            const Exposure& exposure) {
  // Band undistorted pixel → ray → ground → reference ray → reference undistorted pixel → quarter
  // turn; exact only for points on the ground plane.
  const cv::Matx33d g_band = ray_to_ground(camera_pose(band, exposure));
  const cv::Matx33d g_ref = ray_to_ground(camera_pose(reference, exposure));
  cv::Matx33d h = kRotate761 * reference_optics.undistorted_camera * g_ref.inv() * g_band *
                  band_optics.undistorted_camera.inv();
  // Mosaic bands take full-size pixels, mapped to plane pixels first.
  if (band.kind == SensorKind::kMosaic) h = h * kFullToPlane;
  return h * (1.0 / h(2, 2));
}

cv::Mat render_counts(const SimulatedSensor& sensor, int sensor_index, const SensorOptics& optics,
                      const GroundScene& scene, const Exposure& exposure, const NoiseModel& noise,
                      std::uint64_t key, const SifShape& sif) {
  // Ray → ground → scene grid position in one homography, dehomogenised per pixel below.
  const cv::Matx33d h = ground_to_grid(scene) * ray_to_ground(camera_pose(sensor, exposure));
  const double ratio = exposure_ratio(exposure, sensor_index);
  // Counts take the sensor's raw size while the loops run over camera pixels; each mosaic camera
  // pixel writes its 2×2 block of raw sites.
  cv::Mat counts(sensor.rows, sensor.cols, CV_16U);
  const int rows = sensor.camera_rows(), cols = sensor.camera_cols();
  const bool mosaic = sensor.kind == SensorKind::kMosaic;
  std::array<double, 3> band_scale{};
  std::array<float, 3> sif_scale{};
  for (std::size_t k = 0; k < sensor.bands.size(); ++k) {
    // Irradiance over π turns reflectance into the radiance of a Lambertian surface.
    band_scale[k] = exposure.irradiance[sensor.bands[k]] / std::numbers::pi;
    const int nm = wavelength_nm(sensor.bands[k]);
    // The 761 nm band carries the SIF channel as it is, 750 and 778 scale it by the SifShape
    // ratios, and every other band gets none.
    sif_scale[k] = nm == 750   ? static_cast<float>(sif.at750)
                   : nm == 761 ? 1.0f
                   : nm == 778 ? static_cast<float>(sif.at778)
                               : 0.0f;
  }
  // Each row writes only its own pixels and noise is keyed by raw position, so the split of rows
  // across threads does not change the result.
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      const double* rx = optics.ray_x.ptr<double>(r);
      const double* ry = optics.ray_y.ptr<double>(r);
      const double* sens = optics.sensitivity.ptr<double>(r);
      for (int c = 0; c < cols; ++c) {
        const double x = rx[c], y = ry[c];
        const double w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
        const Texel t = scene.sample((h(0, 0) * x + h(0, 1) * y + h(0, 2)) / w,
                                     (h(1, 0) * x + h(1, 1) * y + h(1, 2)) / w);
        double radiance[3];
        for (std::size_t k = 0; k < sensor.bands.size(); ++k)
          radiance[k] =
              t[kBandChannel[sensor.bands[k]]] * band_scale[k] + sif_scale[k] * t[kSifChannel];
        if (!mosaic) {
          // Single-band sensors: radiance × a0 × sensitivity × exposure ratio.
          const double signal = radiance[0] * sensor.a0 * sens[c] * ratio;
          counts.at<std::uint16_t>(r, c) =
              to_count(signal, sensor.black_level, noise, key,
                       static_cast<std::uint64_t>(r) * sensor.cols + c);
          continue;
        }
        // Bayer BGGR: B, G1 / G2, R; G1 and G2 both see the G row of the crosstalk matrix.
        static constexpr int kSiteRow[4] = {0, 1, 1, 2};
        for (int site = 0; site < 4; ++site) {
          // Sites 0 to 3 are (2r, 2c), (2r, 2c+1), (2r+1, 2c) and (2r+1, 2c+1); all four share the
          // plane pixel's sensitivity sens[c].
          const int rr = 2 * r + site / 2, cc = 2 * c + site % 2;
          const double* a = &sensor.crosstalk[3 * kSiteRow[site]];
          const double mixed = a[0] * radiance[0] + a[1] * radiance[1] + a[2] * radiance[2];
          counts.at<std::uint16_t>(rr, cc) =
              to_count(mixed * sens[c] * ratio, sensor.black_level, noise, key,
                       static_cast<std::uint64_t>(rr) * sensor.cols + cc);
        }
      }
    }
  });
  return counts;
}

cv::Mat render_uniform_761(const SimulatedSensor& sensor, const SensorOptics& optics,
                           double radiance, const Exposure& exposure, const NoiseModel& noise,
                           std::uint64_t key) {
  // The ratio is taken at sensor_offset(kReferenceSensor); with no scene or geometry, pixels
  // differ only through sensitivity and noise.
  const double ratio = exposure_ratio(exposure, static_cast<int>(sensor_offset(kReferenceSensor)));
  cv::Mat counts(sensor.rows, sensor.cols, CV_16U);
  for (int r = 0; r < sensor.rows; ++r)
    for (int c = 0; c < sensor.cols; ++c)
      counts.at<std::uint16_t>(r, c) =
          to_count(radiance * sensor.a0 * optics.sensitivity.at<double>(r, c) * ratio,
                   sensor.black_level, noise, key, static_cast<std::uint64_t>(r) * sensor.cols + c);
  return counts;
}

FrameTruth frame_truth(const SimulatedSensor& reference, const SensorOptics& optics,
                       const GroundScene& scene, const Exposure& exposure) {
  // Maps reference undistorted pixels straight to grid positions, so the truth lies in the
  // undistorted, unturned reference frame, without noise.
  const cv::Matx33d h = ground_to_grid(scene) * ray_to_ground(camera_pose(reference, exposure)) *
                        optics.undistorted_camera.inv();
  FrameTruth truth;
  for (auto& m : truth.reflectance) m.create(reference.rows, reference.cols, CV_32F);
  truth.sif.create(reference.rows, reference.cols, CV_32F);
  cv::parallel_for_(cv::Range(0, reference.rows), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r)
      for (int c = 0; c < reference.cols; ++c) {
        const cv::Vec3d g = h * cv::Vec3d(c, r, 1.0);
        const Texel t = scene.sample(g[0] / g[2], g[1] / g[2]);
        for (int b = 0; b < kBandCount; ++b)
          truth.reflectance[b].at<float>(r, c) = t[kBandChannel[b]];
        truth.sif.at<float>(r, c) = t[kSifChannel];
      }
  });
  return truth;
}

GroundBounds footprint_bounds(const Rig& rig, const std::vector<SensorOptics>& optics,
                              const std::vector<const Exposure*>& exposures, double margin_m) {
  // Starts inverted so the first point sets every bound; with no exposures the box stays inverted
  // apart from the margin.
  GroundBounds b{1e30, -1e30, 1e30, -1e30};
  for (const Exposure* e : exposures)
    for (int s = 0; s < kSensorCount; ++s) {
      const SimulatedSensor& sensor = rig.sensors[s];
      const cv::Matx33d g = ray_to_ground(camera_pose(sensor, *e));
      const int rows = sensor.camera_rows(), cols = sensor.camera_cols();
      auto add = [&](int r, int c) {
        const cv::Vec3d p =
            g * cv::Vec3d(optics[s].ray_x.at<double>(r, c), optics[s].ray_y.at<double>(r, c), 1.0);
        b.north_min = std::min(b.north_min, p[0] / p[2]);
        b.north_max = std::max(b.north_max, p[0] / p[2]);
        b.east_min = std::min(b.east_min, p[1] / p[2]);
        b.east_max = std::max(b.east_max, p[1] / p[2]);
      };
      // 17 points along each edge of every sensor, for every exposure; only the image border is
      // projected.
      for (int k = 0; k <= 16; ++k) {
        const int r = (rows - 1) * k / 16, c = (cols - 1) * k / 16;
        add(r, 0), add(r, cols - 1), add(0, c), add(rows - 1, c);
      }
    }
  b.north_min -= margin_m, b.east_min -= margin_m;
  b.north_max += margin_m, b.east_max += margin_m;
  return b;
}

cv::Point2d image_position(const SimulatedSensor& sensor, const Exposure& exposure, double north,
                           double east) {
  const cv::Vec3d ray =
      ray_to_ground(camera_pose(sensor, exposure)).inv() * cv::Vec3d(north, east, 1.0);
  // Ground point → normalised ray; projectPoints with a zero pose then applies the camera matrix
  // and distortion to give a raw camera pixel.
  const std::vector<cv::Point3d> points = {{ray[0] / ray[2], ray[1] / ray[2], 1.0}};
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(sensor.camera_matrix()),
                    distortion_coefficients(sensor, CV_64F), pixels);
  // For a mosaic, 2p + 0.5 is the centre of the 2×2 raw block, the inverse of kFullToPlane.
  const cv::Point2d p = pixels.front();
  // Plane pixel p covers full-size pixels 2p and 2p + 1.
  return sensor.kind == SensorKind::kMosaic ? cv::Point2d(2 * p.x + 0.5, 2 * p.y + 0.5) : p;
}

}  // namespace radcal::sim
