/*
 * Plans a simulated survey flight and fills every exposure with what the capture tags need.
 * plan_flight checks the counts, lays out exposures on parallel lines flown alternately along and
 * against the bearing, with turn exposures on a half circle between lines, then gives each a time
 * three seconds apart and completes it. The panel hover groups and the grey-panel shot follow,
 * timed before the start. Two Random streams come from the seed: `random` for attitude, height and
 * exposure, and `tag_noise` only for the optional tag noise. The draws happen in a fixed order, so
 * reordering any step changes every later value.
 */
#include "sim/flight.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "sim/random.hpp"

namespace radcal::sim {

namespace {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1 / 298.257223563;
// First eccentricity squared, e² = f(2 − f).
constexpr double kWgs84E2 = kWgs84F * (2 - kWgs84F);
constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kLineSpacing = 50.0;  // m between lines
constexpr double kShotSpacing = 25.0;  // m along a line
// A 25 m radius makes the half circle end exactly one line spacing (50 m) across, on the next
// line.
constexpr double kTurnRadius = kLineSpacing / 2;
constexpr int kTurnShots = 2;     // exposures during each turn
constexpr int kShotInterval = 3;  // s
constexpr double kFlightHeight = 120.0;
constexpr double kPanelHeight = 30.0;
const UtcTime kFlightStart{2024, 6, 21, 2, 40, 0};
// Nominal irradiance per acquisition band, W m-2 nm-1; 761 nm lies in the oxygen band.
constexpr std::array<double, kBandCount> kNominalIrradiance = {1.20, 0.30, 1.15, 1.55,
                                                               1.28, 1.62, 1.47, 1.02};
constexpr double kStdExposure = 0.002;

// Moves the time within the day only; the date fields are kept, so the result must fall between
// 00:00:00 and 23:59:59. Example: 02:40:00 − 900 s gives total 8700, which is 02:25:00. Any
// fraction of a second is dropped.
UtcTime add_seconds(UtcTime t, int seconds) {
  int total = t.hour * 3600 + t.minute * 60 + static_cast<int>(t.second) + seconds;
  t.hour = total / 3600;
  t.minute = total / 60 % 60;
  t.second = total % 60;
  return t;
}

double round_to(double value, double step) {
  return std::round(value / step) * step;
}

// Degrees rounded to what the GPS tags hold: whole degrees and minutes, seconds to 1e-4.
double gps_representable(double degrees) {
  // Splits positive degrees into degrees, minutes and seconds. Example: 30.5123 gives d 30, m 30
  // and s 44.28, so the written value equals what the tags can hold.
  const double d = std::floor(degrees);
  const double m = std::floor((degrees - d) * 60.0);
  const double s = std::round(((degrees - d) * 60.0 - m) * 60.0 * 10000.0) / 10000.0;
  return d + m / 60.0 + s / 3600.0;
}

// Fills position, sun, irradiance, camera settings and DLS readings of an exposure whose time,
// place and attitude are set. `tag_noise` draws only what the options ask for, so that a flight
// without noise keeps every other draw and value.
void complete(Exposure& e, const FlightPlan& plan, const Rig& rig, const FlightOptions& options,
              Random& random, Random& tag_noise) {
  const LatLon truth = ground_to_geographic(plan, e.north, e.east);
  e.true_latitude = truth.latitude;
  e.true_longitude = truth.longitude;
  // The noise is drawn in metres and turned into degrees through the same projection, while
  // true_latitude and true_longitude keep the exact place.
  LatLon written = truth;
  if (options.gps_noise_m > 0) {
    const double dn = options.gps_noise_m * tag_noise.normal();
    const double de = options.gps_noise_m * tag_noise.normal();
    written = ground_to_geographic(plan, e.north + dn, e.east + de);
  }
  e.latitude = gps_representable(written.latitude);
  e.longitude = gps_representable(written.longitude);
  e.yaw = round_to(e.yaw, 0.01);
  e.pitch = round_to(e.pitch, 0.01);
  e.roll = round_to(e.roll, 0.01);
  // The DLS reports the rounded airframe pitch and roll unless attitude noise is asked for.
  e.dls_pitch = e.pitch, e.dls_roll = e.roll;
  if (options.dls_attitude_noise_deg > 0) {
    e.dls_pitch = round_to(e.pitch + options.dls_attitude_noise_deg * tag_noise.normal(), 0.01);
    e.dls_roll = round_to(e.roll + options.dls_attitude_noise_deg * tag_noise.normal(), 0.01);
  }
  e.dls_yaw = round_to(e.yaw + rig.dls_yaw_offset_deg, 0.01);
  // Wraps the offset heading into (−180, 180].
  if (e.dls_yaw > 180.0) e.dls_yaw -= 360.0;
  if (e.dls_yaw <= -180.0) e.dls_yaw += 360.0;
  e.sun = solar_position(e.time, e.latitude, e.longitude);
  e.sensor_sun_cos = sensor_sun_cosine(e.sun, e.yaw, e.pitch, e.roll);
  e.irradiance =
      true_irradiance(options.seed, e.seconds_from_start, options.irradiance_drift_pct_per_min);
  // Dividing by the cosine of the zenith gives E × factor for a level sensor, where sensor_sun_cos
  // equals it. A tilt toward the sun raises the reading and a tilt away lowers it.
  const double level = std::cos(e.sun.zenith_deg * kDeg);
  for (int b = 0; b < kBandCount; ++b) {
    const double reading = e.irradiance[b] * rig.dls_factor[b] * e.sensor_sun_cos / level;
    // The reading is parsed back from its three-decimal text, so the stored number is exactly the
    // one written.
    e.dls_text[b] = fixed_decimal(reading, 3);
    e.dls_reading[b] = decimal_value(e.dls_text[b]);
  }
  // Auto-exposure keeps the signal level roughly steady; now and then a sensor doubles its gain
  // and halves its exposure time.
  const double brightness = e.irradiance[0] / kNominalIrradiance[0];
  for (int s = 0; s < kSensorCount; ++s) {
    // The time is inversely proportional to band 0's brightness, scaled by e^u with u in [−0.12,
    // 0.12], a factor of about 0.89 to 1.13 around 2 ms.
    double t = kStdExposure / brightness * std::exp(random.uniform(-0.12, 0.12));
    double g = 1.0;
    // Both uniform draws happen for every sensor, so the stream advances by the same amount each
    // time. About 12% of the sensors get gain 2 and half the time.
    if (random.uniform() < 0.12) g = 2.0, t /= 2.0;
    // The exposure is written with six decimals and parsed back, like the DLS text.
    e.exposure_text[s] = fixed_decimal(t, 6);
    e.exposure_s[s] = decimal_value(e.exposure_text[s]);
    e.gain_text[s] = fixed_decimal(g, 0);
    e.gain[s] = g;
  }
}

}  // namespace

LatLon ground_to_geographic(const FlightPlan& plan, double north, double east) {
  // Meridian arc by the radius at the mid latitude (one refinement is ample over kilometres),
  // then the parallel's radius at the point's own latitude.
  const auto meridian_radius = [](double lat) {
    const double s = std::sin(lat * kDeg);
    return kWgs84A * (1 - kWgs84E2) / std::pow(1 - kWgs84E2 * s * s, 1.5);
  };
  const double lat0 = plan.origin_latitude;
  // First estimate with the radius at the origin, then the meridian radius is taken again at the
  // mean of the origin and that estimate.
  double lat = lat0 + north / meridian_radius(lat0) / kDeg;
  lat = lat0 + north / meridian_radius(0.5 * (lat0 + lat)) / kDeg;
  const double s = std::sin(lat * kDeg);
  const double prime_vertical = kWgs84A / std::sqrt(1 - kWgs84E2 * s * s);
  // The east offset is divided by the parallel's radius, N·cos φ.
  return {lat, plan.origin_longitude + east / (prime_vertical * std::cos(lat * kDeg)) / kDeg};
}

std::array<double, kBandCount> true_irradiance(std::uint64_t seed, double seconds,
                                               double drift_pct_per_min) {
  // A stream of its own makes the irradiance at a time depend only on seed and seconds, never on
  // draws made elsewhere. Its order is phase, trend, then one phase per band.
  Random random(seed, 0x1AAD);
  const double phase = random.uniform(0.0, 2 * std::numbers::pi);
  const double trend = random.uniform(-0.02, 0.02);
  // A slow swell of a few percent (thin haze drifting by) and a slight trend, with a small part
  // that differs between bands.
  const double common = 1.0 + 0.025 * std::sin(2 * std::numbers::pi * seconds / 1500.0 + phase) +
                        trend * seconds / 600.0;
  std::array<double, kBandCount> e{};
  for (int b = 0; b < kBandCount; ++b) {
    const double band_phase = random.uniform(0.0, 2 * std::numbers::pi);
    // A 0.4% ripple per band with a 900 s period.
    e[b] = kNominalIrradiance[b] * common *
           (1.0 + 0.004 * std::sin(2 * std::numbers::pi * seconds / 900.0 + band_phase));
  }
  // Without drift the values stay exactly those of flights simulated before it existed.
  if (drift_pct_per_min != 0.0) {
    // Compounded per minute: 0.5 %/min at 120 s gives 1.005² = 1.010025. At −600 s a positive
    // drift gives a factor below 1.
    const double drift = std::pow(1.0 + drift_pct_per_min / 100.0, seconds / 60.0);
    for (double& v : e) v *= drift;
  }
  return e;
}

FlightPlan plan_flight(const FlightOptions& options, const Rig& rig) {
  if (options.lines < 1) throw Error("--lines must be at least 1");
  if (options.panel_groups < 1) throw Error("--panel-groups must be at least 1");
  // Each gap between lines holds kTurnShots exposures, and every line needs at least one. With the
  // defaults (12 captures, 2 lines) there are 2 turn shots and 10 line shots.
  const int turn_shots = kTurnShots * (options.lines - 1);
  if (options.captures < options.lines + turn_shots) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "--captures %d is too few for %d lines: at least %d are needed", options.captures,
                  options.lines, options.lines + turn_shots);
    throw Error(message);
  }

  FlightPlan plan;
  if (options.origin) {
    plan.origin_latitude = (*options.origin)[0];
    plan.origin_longitude = (*options.origin)[1];
  }
  Random random(options.seed, 0xF11C);
  Random tag_noise(options.seed, 0x6A55);
  const double beta = plan.line_bearing_deg;
  auto to_ned = [&](double along, double across, double* north, double* east) {
    *north = along * std::cos(beta * kDeg) - across * std::sin(beta * kDeg);
    *east = along * std::sin(beta * kDeg) + across * std::cos(beta * kDeg);
  };
  const double pitch_phase = random.uniform(0, 6.28), roll_phase = random.uniform(0, 6.28);
  const double yaw_phase = random.uniform(0, 6.28);

  const int line_shots = options.captures - turn_shots;
  double along = 0.0;
  int sequence = 1;
  for (int line = 0; line < options.lines; ++line) {
    // The remainder goes to the first lines: 11 line shots over 3 lines gives 4, 4 and 3.
    const int count = line_shots / options.lines + (line < line_shots % options.lines ? 1 : 0);
    const double dir = line % 2 == 0 ? 1.0 : -1.0;
    // `along` is not reset, so each odd line flies back from where the previous line ended.
    const double across = line * kLineSpacing;
    for (int k = 0; k < count; ++k) {
      Exposure e;
      e.sequence = sequence++;
      e.line = line;
      e.height = kFlightHeight + random.uniform(-0.5, 0.5);
      to_ned(along, across, &e.north, &e.east);
      // Only moves between shots, so a line's last exposure sits where its turn begins.
      if (k + 1 < count) along += dir * kShotSpacing;
      const double t = (e.sequence - 1) * kShotInterval;
      // Heading is the bearing, or its reverse on the way back, plus a slow wobble and jitter.
      e.yaw = (dir > 0 ? 0.0 : 180.0) + beta + 0.6 * std::sin(0.21 * t + yaw_phase) +
              0.15 * random.normal();
      e.pitch = -1.5 + 0.5 * std::sin(0.17 * t + pitch_phase) + 0.1 * random.normal();
      e.roll = 0.2 + 0.5 * std::sin(0.13 * t + roll_phase) + 0.1 * random.normal();
      plan.exposures.push_back(e);
    }
    // No turn follows the last line.
    if (line + 1 == options.lines) break;
    // A half circle onto the next line, banked into the turn.
    const bool right = dir > 0;
    for (int j = 0; j < kTurnShots; ++j) {
      // With two turn shots, frac is 1/3 and 2/3. A right turn then has headings 60° and 120°, at
      // across + 12.5 m and across + 37.5 m; frac 0 and 1 would be the two line ends.
      const double frac = (j + 1.0) / (kTurnShots + 1.0);
      const double heading = right ? 180.0 * frac : 180.0 - 180.0 * frac;
      const double h = heading * kDeg;
      const double centre_across = across + kTurnRadius;
      const double a =
          right ? along + kTurnRadius * std::sin(h) : along - kTurnRadius * std::sin(h);
      const double c = right ? centre_across - kTurnRadius * std::cos(h)
                             : centre_across + kTurnRadius * std::cos(h);
      Exposure e;
      e.sequence = sequence++;
      e.turn = true;
      e.height = kFlightHeight + random.uniform(-0.5, 0.5);
      to_ned(a, c, &e.north, &e.east);
      e.yaw = heading + beta;
      e.pitch = -1.0 + 0.2 * random.normal();
      // Banked by 10° into the turn, positive for the right-hand turn.
      e.roll = (right ? 10.0 : -10.0) + 0.5 * random.normal();
      plan.exposures.push_back(e);
    }
  }
  // Times follow the sequence after all positions are set, so each exposure is completed in
  // sequence order.
  for (auto& e : plan.exposures) {
    e.seconds_from_start = (e.sequence - 1) * kShotInterval;
    e.time = add_seconds(kFlightStart, static_cast<int>(e.seconds_from_start));
    complete(e, plan, rig, options, random, tag_noise);
  }

  // Hovering low over the panel before take-off, a few seconds apart.
  for (int g = 0; g < options.panel_groups; ++g) {
    Exposure e;
    e.sequence = g + 1;
    // Groups 20 s apart, starting ten minutes before the flight; the sequence numbers restart at
    // 1.
    e.seconds_from_start = -600.0 + 20.0 * g;
    e.time = add_seconds(kFlightStart, static_cast<int>(e.seconds_from_start));
    e.height = kPanelHeight + random.uniform(-0.3, 0.3);
    e.north = plan.panel_north + random.uniform(-1.5, 1.5);
    e.east = plan.panel_east + random.uniform(-1.5, 1.5);
    e.yaw = 30.0 + random.uniform(-3.0, 3.0);
    e.pitch = 0.3 * random.normal();
    e.roll = 0.3 * random.normal();
    complete(e, plan, rig, options, random, tag_noise);
    plan.panel_groups.push_back(e);
  }
  Exposure& grey = plan.grey_panel;
  grey.sequence = 1;
  // Fifteen minutes before the start, 1 m above the panel centre, with no jitter and level
  // attitude.
  grey.seconds_from_start = -900.0;
  grey.time = add_seconds(kFlightStart, -900);
  grey.north = plan.panel_north, grey.east = plan.panel_east, grey.height = 1.0;
  complete(grey, plan, rig, options, random, tag_noise);
  return plan;
}

}  // namespace radcal::sim
