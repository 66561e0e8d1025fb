#pragma once
// The rig's geometry, stated once beside its band layout: how the airframe lies in the world and
// how the 761 nm sensor, whose undistorted frame every band stack and SIF image is on, sits in it.
// Georeferencing, the sensor-sun angle and the simulator's rendering all turn on these.
//
// World frame: north-east-down (NED) at the camera. Body frame: x forward, y toward the right
// wing, z down. Attitude R = Rz(yaw) Ry(pitch) Rx(roll), degrees: yaw clockwise from north,
// pitch nose up, roll right wing down; R turns body axes into NED.

#include <opencv2/core.hpp>

namespace radcal {

// Body -> NED of an attitude, angles in degrees.
cv::Matx33d attitude_rotation(double yaw_deg, double pitch_deg, double roll_deg);

// Camera -> body of the 761 nm sensor: it looks straight down, its raw image columns grow toward
// the right wing and its rows toward the tail. No lever arm: the camera sits at the GPS position.
inline const cv::Matx33d kReferenceMount(0, -1, 0,  //
                                         1, 0, 0,   //
                                         0, 0, 1);

// The NED direction (not normalised) of frame pixel (x, y) of the undistorted 761 nm frame whose
// camera matrix is `camera` (the one the undistortion computes): R · mount · camera⁻¹ (x, y, 1).
// x, y are whole numbers at pixel centres; GDAL's pixel/line of that centre is (x + 0.5, y + 0.5).
cv::Vec3d frame_ray(const cv::Matx33d& camera, const cv::Matx33d& attitude, double x, double y);

}  // namespace radcal
