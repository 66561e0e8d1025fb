/*
 * Computes the sun's elevation and azimuth for a date, local clock time and position, then the
 * angle between a tilted sensor normal and the sun. solar_position chains the day of year, series
 * for declination and equation of time, the zone meridian and true solar time into an hour angle,
 * then applies spherical formulas. Sensor_Sun_Angle_Cal rotates the level normal by the attitude
 * and takes the arccos of its dot product with a sun vector in the same north-east-down frame.
 */
#include "irradiance/solar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radcal {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kDayNumberOffset = 1720981.5;
// trunc(30.6001 x 14) + 1: January counted as month 14 of the previous year, day 1.
constexpr double kFirstOfJanuaryTerm = 428.0 + 1.0;
constexpr double kTropicalYear = 365.2422;
constexpr double kEast8Meridian = 8 * 15.0;

// Rounding can push a cosine or sine just outside [-1, 1], for instance the azimuth cosine with
// the sun due south at solar noon; the true value is then the bound.
double clamp_unit(double x) {
  return std::clamp(x, -1.0, 1.0);
}

double day_number(double year, double month, double day, double hour) {
  const double y = month <= 2 ? year - 1 : year;
  // January and February count as months 14 and 15 of the previous year.
  const double m = month <= 2 ? month + 13 : month + 1;
  return std::trunc(365.25 * y) + std::trunc(30.6001 * m) + day + hour / 24 + kDayNumberOffset;
}

}  // namespace

int zone_code(double lon, double lat) {
  const bool main_box = 17.9 <= lat && lat <= 53 && 75 <= lon && lon <= 125;
  const bool north_east_box = 40 <= lat && lat <= 53 && 125 <= lon && lon <= 135;
  return main_box || north_east_box ? kZoneCodeEast8 : kZoneCodeFromLongitude;
}

double day_of_year(double year, double month, double day, double hour) {
  const double jd1 =
      std::trunc(365.25 * (year - 1)) + kFirstOfJanuaryTerm + hour / 24 + kDayNumberOffset;
  const double jd2 = day_number(year, month, day, hour);
  // For 1 March 2023 the day numbers differ by 59, giving day 60.
  return jd2 - jd1 + 1;
}

double reference_meridian(double lon, int zone) {
  if (zone == kZoneCodeEast8) return kEast8Meridian;
  // lon 100 gives floor(925 / 150) + 1 = 7, so the meridian is 105; lon 7.5 lies half-way and
  // gives 15.
  return 15.0 * (std::floor((lon * 10 - 75) / 150) + 1);
}

double longitude_difference(double lon, int zone) {
  const double meridian = reference_meridian(lon, zone);
  if (zone == kZoneCodeEast8 || lon >= 0) return lon - meridian;
  // lon -100 with meridian -105 gives -5, not 5.
  return meridian - lon;
}

SolarPosition solar_position(double lon, double lat, double year, double month, double day,
                             double hour, double minu, double sec) {
  SolarPosition p;
  p.zone = zone_code(lon, lat);
  p.day_of_year = day_of_year(year, month, day, hour);
  p.N0 = 79.6764 + 0.2422 * (year - 1985) - std::trunc((year - 1985) / 4.0);
  const double t = 2 * std::numbers::pi * (p.day_of_year - p.N0) / kTropicalYear;
  p.day_angle = t;
  p.declination = 0.3723 + 23.2567 * std::sin(t) + 0.1149 * std::sin(2 * t) -
                  0.1712 * std::sin(3 * t) - 0.758 * std::cos(t) + 0.3656 * std::cos(2 * t) +
                  0.0201 * std::cos(3 * t);
  p.meridian = reference_meridian(lon, p.zone);
  p.delta_L = longitude_difference(lon, p.zone);
  p.equation_of_time = 0.0028 - 1.9857 * std::sin(t) + 9.9059 * std::sin(2 * t) -
                       7.0924 * std::cos(t) - 0.6882 * std::cos(2 * t);
  // Each degree east of the meridian adds 1/15 hour: lon 116 in zone 8 subtracts about 0.27 h.
  p.solar_time = hour + minu / 60.0 + sec / 3600.0 + p.delta_L / 15 + p.equation_of_time / 60.0;
  // Solar time 10 gives an hour angle of -30.
  p.hour_angle = 15.0 * (p.solar_time - 12);

  const double phi = lat * kDegree;
  const double delta = p.declination * kDegree;
  const double omega = p.hour_angle * kDegree;
  const double h = std::asin(clamp_unit(std::sin(phi) * std::sin(delta) +
                                        std::cos(phi) * std::cos(delta) * std::cos(omega)));
  p.elevation = h / kDegree;

  double c = (std::sin(h) * std::sin(phi) - std::sin(delta)) / std::cos(h) / std::cos(phi);
  // 0 / 0 with the sun at the zenith or at a pole: the azimuth is then undefined and does not
  // change the sun vector (cos h = 0) or is taken as due south.
  if (std::isnan(c)) c = 1.0;
  const double A = std::acos(clamp_unit(c)) / kDegree;
  // A is measured from south, so a morning A of 30 gives 150 and an afternoon A of 30 gives 210.
  p.azimuth = p.hour_angle < 0 ? 180 - A : 180 + A;
  return p;
}

double Sensor_Sun_Angle_Cal(double Yaw_dls, double Pitch_dls, double Roll_dls, double lon,
                            double lat, double year, double month, double day, double hour,
                            double minu, double sec) {
  const SolarPosition sun = solar_position(lon, lat, year, month, day, hour, minu, sec);
  const double y = Yaw_dls * kDegree;
  const double p = Pitch_dls * kDegree;
  const double r = Roll_dls * kDegree;
  // The level normal (0, 0, -1) rotated by Rz(y) Ry(p) Rx(r).
  const double nx = -std::cos(y) * std::sin(p) * std::cos(r) - std::sin(y) * std::sin(r);
  const double ny = -std::sin(y) * std::sin(p) * std::cos(r) + std::cos(y) * std::sin(r);
  const double nz = -std::cos(p) * std::cos(r);

  const double h = sun.elevation * kDegree;
  const double a = sun.azimuth * kDegree;
  // With zero attitude the normal is (0, 0, -1), the dot product is sin h, and the angle is 90
  // minus the elevation.
  const double sx = std::cos(h) * std::cos(a);
  const double sy = std::cos(h) * std::sin(a);
  const double sz = -std::sin(h);
  return std::acos(clamp_unit(nx * sx + ny * sy + nz * sz)) / kDegree;
}

}  // namespace radcal
