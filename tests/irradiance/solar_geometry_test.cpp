#include "irradiance/solar_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace radcal {
namespace {

// Latitude 30, longitude 120, 21 June 2024 12:00 (local hour as the stage passes it).
constexpr double kLon = 120, kLat = 30;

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

}  // namespace
}  // namespace radcal
