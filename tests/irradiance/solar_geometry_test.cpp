#include "irradiance/solar_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>

namespace radcal {
namespace {

// Latitude 30, longitude 120, 21 June 2024 12:00 (local hour as the stage passes it).
constexpr double kLon = 120, kLat = 30;
constexpr double kDegree = std::numbers::pi / 180;

double angle_at_worked_instant(double yaw, double pitch, double roll) {
  return Sensor_Sun_Angle_Cal(yaw, pitch, roll, kLon, kLat, 2024, 6, 21, 12, 0, 0);
}

TEST(SolarGeometry, WorkedInstantIntermediateValues) {
  const SolarPosition p = solar_position(kLon, kLat, 2024, 6, 21, 12, 0, 0);
  EXPECT_EQ(p.zone, kZoneCodeEast8);
  EXPECT_DOUBLE_EQ(p.day_of_year, 173);
  EXPECT_NEAR(p.N0, 80.1, 0.05);
  EXPECT_NEAR(p.declination, 23.4, 0.05);
  EXPECT_DOUBLE_EQ(p.delta_L, 0);
  EXPECT_NEAR(p.equation_of_time, -1.64, 0.01);
  EXPECT_NEAR(p.hour_angle, -0.41, 0.01);
  EXPECT_NEAR(p.elevation, 83.4, 0.05);
  EXPECT_NEAR(p.azimuth, 177, 0.5);
  EXPECT_LT(p.azimuth, 180);  // before solar noon: east of south
}

TEST(SolarGeometry, WorkedInstantSensorSunAngles) {
  EXPECT_NEAR(angle_at_worked_instant(0, 0, 0), 6.57, 0.01);
  EXPECT_NEAR(angle_at_worked_instant(45, 0, 0), 6.57, 0.01);
  EXPECT_NEAR(angle_at_worked_instant(90, 10, 0), 12.3, 0.05);
  // Zero attitude gives the zenith angle exactly.
  const SolarPosition p = solar_position(kLon, kLat, 2024, 6, 21, 12, 0, 0);
  EXPECT_NEAR(angle_at_worked_instant(0, 0, 0), 90 - p.elevation, 1e-9);
}

TEST(SolarGeometry, DayOfYearTable) {
  struct Case {
    double year, month, day, expected;
  };
  const Case cases[] = {
      {2024, 1, 1, 1},  {2023, 1, 1, 1},     {2024, 3, 1, 61},
      {2023, 3, 1, 60}, {2024, 12, 31, 366}, {2023, 12, 31, 365},
      {2000, 3, 1, 61}, {1900, 3, 1, 61},    {2024, 6, 21, 173},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    for (double hour : {0.0, 11.0, 19.0, 31.0}) {
      EXPECT_NEAR(day_of_year(c.year, c.month, c.day, hour), c.expected, 1e-6);
    }
  }
}

TEST(SolarGeometry, ZoneCodeBordersAndMeridians) {
  struct Case {
    double lat, lon;
    int zone;
    double meridian, delta_L;
  };
  const Case cases[] = {
      {53, 135, 8, 120, 15},      {17.9, 75, 8, 120, -45},   {40, 125, 8, 120, 5},
      {53.01, 100, -13, 105, -5}, {17.8, 100, -13, 105, -5}, {39.9, 130, -13, 135, -5},
      {0, 7.5, -13, 15, -7.5},    {0, 7.4, -13, 0, 7.4},     {0, 22.5, -13, 30, -7.5},
      {0, -7.5, -13, 0, 7.5},     {0, -7.6, -13, -15, -7.4}, {30, 135.1, -13, 135, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon);
    EXPECT_EQ(zone_code(c.lon, c.lat), c.zone);
    EXPECT_DOUBLE_EQ(reference_meridian(c.lon, c.zone), c.meridian);
    EXPECT_NEAR(longitude_difference(c.lon, c.zone), c.delta_L, 1e-12);
  }
}

TEST(SolarGeometry, HourBeyond23IsNotWrapped) {
  const SolarPosition p1 = solar_position(kLon, kLat, 2024, 6, 21, 1, 30, 0);
  const SolarPosition p25 = solar_position(kLon, kLat, 2024, 6, 21, 25, 30, 0);
  EXPECT_DOUBLE_EQ(p25.day_of_year, p1.day_of_year);
  EXPECT_NEAR(p25.solar_time - p1.solar_time, 24, 1e-12);
  EXPECT_NEAR(p25.hour_angle - p1.hour_angle, 360, 1e-9);
}

TEST(SolarGeometry, AzimuthBranchesAroundNoon) {
  const SolarPosition morning = solar_position(kLon, kLat, 2024, 6, 21, 9, 0, 0);
  const SolarPosition afternoon = solar_position(kLon, kLat, 2024, 6, 21, 15, 0, 0);
  EXPECT_GT(morning.azimuth, 0);
  EXPECT_LT(morning.azimuth, 180);
  EXPECT_GT(afternoon.azimuth, 180);
  EXPECT_LT(afternoon.azimuth, 360);
}

// Around solar noon the azimuth cosine and the elevation sine can round past +-1; the results
// must stay numbers. Latitude 90 and the equator make the same demands of the divisions.
TEST(SolarGeometry, StaysFiniteAtNoonAndExtremeLatitudes) {
  for (double lat : {0.0, 23.44, 30.0, 89.999, 90.0}) {
    for (double minute = 0; minute < 6; minute += 0.25) {
      for (double sec = 0; sec < 60; sec += 7.5) {
        const double angle =
            Sensor_Sun_Angle_Cal(30, 5, -3, kLon, lat, 2024, 6, 21, 12, minute, sec);
        ASSERT_TRUE(std::isfinite(angle)) << "lat " << lat << " " << minute << ":" << sec;
        const double zenith =
            Sensor_Sun_Angle_Cal(0, 0, 0, kLon, lat, 2024, 6, 21, 12, minute, sec);
        ASSERT_TRUE(std::isfinite(zenith));
        ASSERT_GE(zenith, 0);
        ASSERT_LE(zenith, 180);
      }
    }
  }
}

// The level normal (0, 0, -1) turned by Rz(yaw) Ry(pitch) Rx(roll) of the north-east-down frame,
// as a product of the three rotation matrices.
cv::Vec3d tilted_normal(double yaw, double pitch, double roll) {
  const double y = yaw * kDegree, p = pitch * kDegree, r = roll * kDegree;
  const cv::Matx33d Rx(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r));
  const cv::Matx33d Ry(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
  const cv::Matx33d Rz(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
  return Rz * Ry * Rx * cv::Vec3d(0, 0, -1);
}

// Morning sun (azimuth near 88 degrees, elevation near 49): pitch and roll each tilt the normal,
// and with yaws of every quadrant both the sine and the cosine of the yaw count.
TEST(SolarGeometry, TiltedSensorFollowsTheRotatedNormal) {
  const SolarPosition sun = solar_position(kLon, kLat, 2024, 6, 21, 9, 0, 0);
  const double h = sun.elevation * kDegree, a = sun.azimuth * kDegree;
  const cv::Vec3d s(std::cos(h) * std::cos(a), std::cos(h) * std::sin(a), -std::sin(h));
  const double attitudes[][3] = {
      {30, 10, -7}, {135, -12, 5}, {250, 4, 15}, {-60, 20, 0}, {0, 0, 12}, {200, -8, -9},
  };
  for (const auto& [yaw, pitch, roll] : attitudes) {
    SCOPED_TRACE(::testing::Message() << "yaw " << yaw << " pitch " << pitch << " roll " << roll);
    const double expected = std::acos(tilted_normal(yaw, pitch, roll).dot(s)) / kDegree;
    EXPECT_NEAR(Sensor_Sun_Angle_Cal(yaw, pitch, roll, kLon, kLat, 2024, 6, 21, 9, 0, 0), expected,
                1e-9);
  }
}

// Pitch tilts the normal towards the azimuth yaw + 180, roll towards yaw + 90: tilted towards the
// sun by t, the sensor sees it t degrees closer than the zenith angle; tilted away, t further.
TEST(SolarGeometry, TiltTowardsTheSunTakesTheTiltOffTheZenithAngle) {
  const SolarPosition sun = solar_position(kLon, kLat, 2024, 6, 21, 9, 0, 0);
  const double zenith = 90 - sun.elevation;
  const double a = sun.azimuth;
  auto angle = [](double yaw, double pitch, double roll) {
    return Sensor_Sun_Angle_Cal(yaw, pitch, roll, kLon, kLat, 2024, 6, 21, 9, 0, 0);
  };
  EXPECT_NEAR(angle(a - 180, 15, 0), zenith - 15, 1e-9);
  EXPECT_NEAR(angle(a, 15, 0), zenith + 15, 1e-9);
  EXPECT_NEAR(angle(a - 90, 0, 15), zenith - 15, 1e-9);
  EXPECT_NEAR(angle(a + 90, 0, 15), zenith + 15, 1e-9);
}

}  // namespace
}  // namespace radcal
