#include "sim/solar_position.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace radcal::sim {
namespace {

TEST(SolarPosition, JulianDayOfKnownInstants) {
  EXPECT_DOUBLE_EQ(julian_day({2000, 1, 1, 12, 0, 0}), 2451545.0);
  EXPECT_DOUBLE_EQ(julian_day({1987, 1, 27, 0, 0, 0}), 2446822.5);
}

TEST(SolarPosition, SolsticeNoonAndEquinoxNoon) {
  // June solstice at 30 N, 120 E: local solar noon is about 04:02 UTC, the sun 83.44 degrees
  // high (90 - 30 + 23.44), due south.
  const SolarPosition june = solar_position({2024, 6, 21, 4, 2, 0}, 30.0, 120.0);
  EXPECT_NEAR(june.elevation_deg, 83.44, 0.1);
  EXPECT_NEAR(june.azimuth_deg, 180.0, 3.0);
  // March equinox on the equator at Greenwich: overhead near 12:07 UTC.
  const SolarPosition march = solar_position({2024, 3, 20, 12, 7, 0}, 0.0, 0.0);
  EXPECT_LT(march.zenith_deg, 0.5);
  // Mid-morning over the survey area, worked by hand: solar time 10:15.5, hour angle -26.1,
  // sin h = sin 30.5 sin 23.44 + cos 30.5 cos 23.44 cos 26.1, h = 65.76 degrees, sun in the east.
  const SolarPosition morning = solar_position({2024, 6, 21, 2, 40, 0}, 30.5, 114.3);
  EXPECT_NEAR(morning.elevation_deg, 65.76, 0.2);
  EXPECT_GT(morning.azimuth_deg, 80.0);
  EXPECT_LT(morning.azimuth_deg, 120.0);
}

TEST(SolarPosition, SensorTiltAgainstTheSun) {
  const SolarPosition sun{40.0, 50.0, 90.0};  // due east, 50 degrees high
  const double level = sensor_sun_cosine(sun, 0, 0, 0);
  EXPECT_NEAR(level, std::cos(40.0 * M_PI / 180.0), 1e-12);
  EXPECT_NEAR(sensor_sun_cosine(sun, 123.0, 0, 0), level, 1e-12);  // yaw alone changes nothing
  // Heading north, right wing down (positive roll) tilts the sensor towards the east.
  EXPECT_NEAR(sensor_sun_cosine(sun, 0, 0, 10.0), std::cos(30.0 * M_PI / 180.0), 1e-12);
  EXPECT_NEAR(sensor_sun_cosine(sun, 0, 0, -10.0), std::cos(50.0 * M_PI / 180.0), 1e-12);
  // Nose up (positive pitch) tilts it towards the tail: towards the east when heading west.
  EXPECT_NEAR(sensor_sun_cosine(sun, 270.0, 10.0, 0), std::cos(30.0 * M_PI / 180.0), 1e-12);
  EXPECT_NEAR(sensor_sun_cosine(sun, 90.0, 10.0, 0), std::cos(50.0 * M_PI / 180.0), 1e-12);
}

}  // namespace
}  // namespace radcal::sim
