/*
 * Computes the sun's zenith, elevation and azimuth for a UTC instant and a place, and the cosine
 * between the sun and a tilted sensor that faces up when level. julian_day feeds solar_position,
 * which goes from Julian centuries through the sun's longitude and the obliquity to the
 * declination and the equation of time, then to the hour angle and the two angles. sun_vector_ned
 * and sensor_normal_ned express the sun and the sensor normal in one north-east-down frame, and
 * sensor_sun_cosine takes their dot product; no function keeps any state.
 */
#include "sim/solar_position.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radcal::sim {

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;

double wrap360(double degrees) {
  double r = std::fmod(degrees, 360.0);
  return r < 0 ? r + 360.0 : r;
}
}  // namespace

// January and February count as months 13 and 14 of the year before, so the leap day ends the
// counted year; b is the Gregorian correction. Example: 2024-06-21 00:00 gives y 2024, m 6, a 20,
// b -13, then 2461785 + 214 + 21 - 13 - 1524.5 = 2460482.5.
double julian_day(const UtcTime& time) {
  int y = time.year;
  int m = time.month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const int a = y / 100;
  const int b = 2 - a + a / 4;
  const double day_fraction = (time.hour + (time.minute + time.second / 60.0) / 60.0) / 24.0;
  return std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + time.day + b - 1524.5 +
         day_fraction;
}

SolarPosition solar_position(const UtcTime& time, double latitude_deg, double longitude_deg) {
  // Julian centuries since JD 2451545.0; every series below is a polynomial in jc.
  const double jc = (julian_day(time) - 2451545.0) / 36525.0;
  const double mean_long = wrap360(280.46646 + jc * (36000.76983 + jc * 0.0003032));
  const double mean_anom = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
  const double ecc = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
  const double centre = std::sin(mean_anom * kDeg) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                        std::sin(2 * mean_anom * kDeg) * (0.019993 - 0.000101 * jc) +
                        std::sin(3 * mean_anom * kDeg) * 0.000289;
  const double true_long = mean_long + centre;
  const double omega = 125.04 - 1934.136 * jc;
  const double app_long = true_long - 0.00569 - 0.00478 * std::sin(omega * kDeg);
  const double mean_obliq =
      23.0 + (26.0 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60.0) / 60.0;
  const double obliq = mean_obliq + 0.00256 * std::cos(omega * kDeg);
  const double decl = std::asin(std::sin(obliq * kDeg) * std::sin(app_long * kDeg));

  const double yv = std::pow(std::tan(obliq * kDeg / 2.0), 2);
  const double l0 = mean_long * kDeg;
  const double m = mean_anom * kDeg;
  // The series is in radians; 4 / kDeg turns it into degrees and then into minutes at four minutes
  // per degree.
  const double eq_time_min =
      4.0 / kDeg *
      (yv * std::sin(2 * l0) - 2 * ecc * std::sin(m) +
       4 * ecc * yv * std::sin(m) * std::cos(2 * l0) - 0.5 * yv * yv * std::sin(4 * l0) -
       1.25 * ecc * ecc * std::sin(2 * m));

  const double minutes_utc = time.hour * 60.0 + time.minute + time.second / 60.0;
  // Each degree of east longitude adds four minutes. Dividing by 4 to wrap in degrees and
  // multiplying back keeps the result in [0, 1440); 12:00 UTC at longitude 0 with no equation of
  // time gives 720 minutes and hour angle 0.
  const double true_solar_min =
      wrap360((minutes_utc + eq_time_min + 4.0 * longitude_deg) / 4.0) * 4.0;
  double hour_angle = true_solar_min / 4.0 - 180.0;
  if (hour_angle < -180.0) hour_angle += 360.0;

  const double lat = latitude_deg * kDeg;
  double cos_zenith =
      std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hour_angle * kDeg);
  // Rounding can push the cosine just past ±1, where acos would give NaN.
  cos_zenith = std::clamp(cos_zenith, -1.0, 1.0);
  const double zenith = std::acos(cos_zenith);

  double cos_az =
      (std::sin(lat) * std::cos(zenith) - std::sin(decl)) / (std::cos(lat) * std::sin(zenith));
  cos_az = std::clamp(cos_az, -1.0, 1.0);
  const double az = std::acos(cos_az) / kDeg;
  SolarPosition sun;
  sun.zenith_deg = zenith / kDeg;
  sun.elevation_deg = 90.0 - sun.zenith_deg;
  // acos only gives 0 to 180 degrees, so the hour angle's sign picks the side. Example: a noon sun
  // due south gives cos_az 1 and az 0, and 540 - 0 wraps to 180.
  sun.azimuth_deg = hour_angle > 0 ? wrap360(az + 180.0) : wrap360(540.0 - az);
  return sun;
}

// Azimuth runs clockwise from north, so north is cos h cos a and east cos h sin a; down is
// negative for a sun above the horizon, and elevation 90 gives (0, 0, -1).
std::array<double, 3> sun_vector_ned(const SolarPosition& sun) {
  const double h = sun.elevation_deg * kDeg;
  const double a = sun.azimuth_deg * kDeg;
  return {std::cos(h) * std::cos(a), std::cos(h) * std::sin(a), -std::sin(h)};
}

std::array<double, 3> sensor_normal_ned(double yaw_deg, double pitch_deg, double roll_deg) {
  // The level normal (0, 0, -1) turned by roll, then pitch, then yaw.
  const double y = yaw_deg * kDeg, p = pitch_deg * kDeg, r = roll_deg * kDeg;
  // Rx(r) (0,0,-1) = (0, sin r, -cos r)
  const double v0 = 0.0, v1 = std::sin(r), v2 = -std::cos(r);
  // Ry(p)
  const double w0 = std::cos(p) * v0 + std::sin(p) * v2;
  const double w1 = v1;
  const double w2 = -std::sin(p) * v0 + std::cos(p) * v2;
  // Rz(y)
  return {std::cos(y) * w0 - std::sin(y) * w1, std::sin(y) * w0 + std::cos(y) * w1, w2};
}

// Not clamped: negative when the sun lies behind the sensor's plane. Example: a level sensor gives
// normal (0, 0, -1), and a sun at elevation 30 has down component -0.5, so the cosine is 0.5.
double sensor_sun_cosine(const SolarPosition& sun, double yaw_deg, double pitch_deg,
                         double roll_deg) {
  const auto n = sensor_normal_ned(yaw_deg, pitch_deg, roll_deg);
  const auto s = sun_vector_ned(sun);
  return n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
}

}  // namespace radcal::sim
