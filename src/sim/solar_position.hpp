#pragma once
// Where the sun stands, for the simulated downwelling light sensor. This is the NOAA solar
// calculator (after Meeus), written independently of the system's own solar geometry so that the
// two check each other when a simulated flight is processed.

#include <array>

namespace radcal::sim {

struct UtcTime {
  int year = 2024, month = 6, day = 21;
  int hour = 0, minute = 0;
  double second = 0.0;
};

struct SolarPosition {
  double zenith_deg = 0.0;
  double elevation_deg = 0.0;
  double azimuth_deg = 0.0;  // clockwise from north
};

// Julian day of a UTC instant (Gregorian calendar).
double julian_day(const UtcTime& time);

// Sun position seen from latitude/longitude in degrees (north and east positive); no refraction.
SolarPosition solar_position(const UtcTime& time, double latitude_deg, double longitude_deg);

// Unit vector towards the sun in a north-east-down frame.
std::array<double, 3> sun_vector_ned(const SolarPosition& sun);

// Unit normal of a sensor that faces up when level, after the attitude rotation
// Rz(yaw) Ry(pitch) Rx(roll) (roll first), north-east-down frame, degrees.
std::array<double, 3> sensor_normal_ned(double yaw_deg, double pitch_deg, double roll_deg);

// cos of the angle between the tilted sensor's normal and the sun.
double sensor_sun_cosine(const SolarPosition& sun, double yaw_deg, double pitch_deg,
                         double roll_deg);

}  // namespace radcal::sim
