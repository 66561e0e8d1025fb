#pragma once
// Where the sun stands for one instant and place, and the angle between the downwelling light
// sensor's normal and the sun. Angles are in degrees at this interface.

namespace radcal {

// The zone code for a position inside the boxes of the UTC+8 zone, and the marker for everywhere
// else (the meridian is then derived from the longitude).
inline constexpr int kZoneCodeEast8 = 8;
inline constexpr int kZoneCodeFromLongitude = -13;

// 8 when 17.9 <= lat <= 53 and 75 <= lon <= 125, or 40 <= lat <= 53 and 125 <= lon <= 135 (all
// bounds inclusive); -13 elsewhere.
int zone_code(double lon, double lat);

// Day of year from the truncated day numbers, 1 January = 1. Every fourth year counts as a leap
// year, century years included. `hour` enters both day numbers and cancels.
double day_of_year(double year, double month, double day, double hour);

// The reference meridian in degrees: zone code 8 gives 120; otherwise the multiple of 15 nearest
// to the longitude, a longitude half-way taking the eastern one.
double reference_meridian(double lon, int zone);

// Longitude minus the reference meridian in degrees; reversed in sign for a western longitude
// outside the zone boxes.
double longitude_difference(double lon, int zone);

// Every quantity on the way from the instant to the sun's position.
struct SolarPosition {
  int zone = 0;
  double day_of_year = 0;
  double N0 = 0;
  double day_angle = 0;         // radians
  double declination = 0;       // degrees
  double meridian = 0;          // degrees
  double delta_L = 0;           // longitude minus meridian, degrees
  double equation_of_time = 0;  // minutes
  double solar_time = 0;        // hours, not wrapped at 24
  double hour_angle = 0;        // degrees, negative before solar noon
  double elevation = 0;         // degrees
  double azimuth = 0;           // degrees clockwise from north
};

// `hour` may exceed 23 (the callers add 8 to the camera's UTC hour); nothing is wrapped.
SolarPosition solar_position(double lon, double lat, double year, double month, double day,
                             double hour, double minu, double sec);

// The angle in degrees between the DLS normal, tilted by yaw, pitch and roll (degrees, applied
// roll first, then pitch, then yaw in a north-east-down frame), and the direction to the sun.
// With zero attitude it is the solar zenith angle.
double Sensor_Sun_Angle_Cal(double Yaw_dls, double Pitch_dls, double Roll_dls, double lon,
                            double lat, double year, double month, double day, double hour,
                            double minu, double sec);

}  // namespace radcal
