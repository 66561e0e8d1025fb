/*
 * Builds a rotation matrix from yaw, pitch and roll in degrees, and turns a pixel position into a
 * viewing ray through the camera matrix, the reference mount and that rotation.
 */
#include "capture/rig_geometry.hpp"

#include <cmath>
#include <numbers>

namespace radcal {

namespace {
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
}  // namespace

cv::Matx33d attitude_rotation(double yaw_deg, double pitch_deg, double roll_deg) {
  const double y = yaw_deg * kRadiansPerDegree;
  const double p = pitch_deg * kRadiansPerDegree;
  const double r = roll_deg * kRadiansPerDegree;
  const cv::Matx33d rz(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
  const cv::Matx33d ry(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r));
  // Z-Y-X order: a vector is rolled first, then pitched, then yawed.
  return rz * ry * rx;
}

cv::Vec3d frame_ray(const cv::Matx33d& camera, const cv::Matx33d& attitude, double x, double y) {
  // The pixel (x, y, 1) is taken back through the inverse camera matrix into camera axes; the ray
  // is not normalised.
  return attitude * (kReferenceMount * (camera.inv() * cv::Vec3d(x, y, 1.0)));
}

}  // namespace radcal
