// Where the corners and the centre of the undistorted 761 nm frame meet level ground, for
// attitudes whose ground points were worked out independently: the level cases by hand (rows
// toward the tail, columns toward the right wing, yaw clockwise from north), the tilted ones by
// rotating the body ray about the forward axis (roll, right wing down), then the right-wing axis
// (pitch, nose up), then the down axis (yaw), one axis at a time in scalar trigonometry.

#include <gtest/gtest.h>

#include <array>

#include "capture/rig_geometry.hpp"
#include "georef/georeference.hpp"

namespace radcal {
namespace {

struct NorthEast {
  double north, east;
};

struct AttitudeCase {
  const char* name;
  double yaw, pitch, roll;
  // Top-left, top-right, bottom-right, bottom-left pixel centres, then the frame's centre.
  std::array<NorthEast, 5> ground;
};

// Focal length 1000 pixels, principal point at the centre of an 800 x 600 frame, 100 m up: the
// corner pixel centres look 0.3995 and 0.2995 of the height off nadir.
const cv::Matx33d kCamera(1000, 0, 399.5, 0, 1000, 299.5, 0, 0, 1);
constexpr double kHeight = 100;
constexpr std::array<std::array<double, 2>, 5> kPixels{
    {{0, 0}, {799, 0}, {799, 599}, {0, 599}, {399.5, 299.5}}};

const AttitudeCase kCases[] = {
    {"level, heading north: row 0 ahead, column 0 to the left",
     0,
     0,
     0,
     {{{29.95, -39.95}, {29.95, 39.95}, {-29.95, 39.95}, {-29.95, -39.95}, {0, 0}}}},
    {"level, heading east: row 0 east, column 0 north",
     90,
     0,
     0,
     {{{39.95, 29.95}, {-39.95, 29.95}, {-39.95, -29.95}, {39.95, -29.95}, {0, 0}}}},
    {"right wing down 30 degrees: the frame looks west",
     0,
     0,
     30,
     {{{44.9514, -126.9711},
       {28.1016, -14.4517},
       {-28.1016, -14.4517},
       {-44.9514, -126.9711},
       {0, -57.7350}}}},
    {"nose up 20 degrees: the frame looks ahead",
     0,
     20,
     0,
     {{{74.4643, -47.7153},
       {74.4643, 47.7153},
       {5.8133, 38.3350},
       {5.8133, -38.3350},
       {36.3970, 0}}}},
    {"heading east, nose up, left wing down",
     90,
     10,
     -15,
     {{{12.6932, 48.0122},
       {-80.8494, 55.7709},
       {-71.5203, -16.1048},
       {11.4985, -9.8874},
       {-27.2083, 17.6327}}}},
    {"heading south-west, nose down, right wing down",
     -135,
     -8,
     12,
     {{{-58.7208, 32.5087},
       {2.1982, -21.4710},
       {43.9410, 18.3166},
       {-14.8609, 85.3724},
       {-5.2400, 25.1155}}}},
};

TEST(FrameGround, CornersAndCentreOnLevelGround) {
  for (const AttitudeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const cv::Matx33d attitude = attitude_rotation(c.yaw, c.pitch, c.roll);
    for (std::size_t k = 0; k < kPixels.size(); ++k) {
      SCOPED_TRACE(k);
      const auto offset =
          level_ground_offset(frame_ray(kCamera, attitude, kPixels[k][0], kPixels[k][1]), kHeight);
      ASSERT_TRUE(offset);
      EXPECT_NEAR(offset->north, c.ground[k].north, 1e-3);
      EXPECT_NEAR(offset->east, c.ground[k].east, 1e-3);
    }
  }
}

TEST(FrameGround, RaysAtOrAboveTheLowestAngleMissTheGround) {
  // Rolled 60 degrees, the left edge looks 60 + 21.8 degrees off nadir: still down; rolled 80,
  // it looks above the horizon. A ray 4 degrees below the horizon is too shallow to place.
  const cv::Matx33d rolled60 = attitude_rotation(0, 0, 60);
  EXPECT_TRUE(level_ground_offset(frame_ray(kCamera, rolled60, 0, 299.5), kHeight));
  const cv::Matx33d rolled80 = attitude_rotation(0, 0, 80);
  EXPECT_FALSE(level_ground_offset(frame_ray(kCamera, rolled80, 0, 299.5), kHeight));
  EXPECT_FALSE(level_ground_offset(cv::Vec3d(1, 0, std::tan(4 * CV_PI / 180)), kHeight));
  EXPECT_TRUE(level_ground_offset(cv::Vec3d(1, 0, std::tan(6 * CV_PI / 180)), kHeight));
}

}  // namespace
}  // namespace radcal
