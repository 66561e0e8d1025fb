#include "sim/flight.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace radcal::sim {
namespace {

// The sun's drift compounds per minute from the flight's start: the panel groups, ten minutes
// before it, see (1 + d)^-10 of the steady sun, an exposure t seconds in (1 + d)^(t / 60). The DLS
// reads what the sun gives, so the irradiance stage can follow the drift.
TEST(FlightPlan, TheSunsDriftCompoundsPerMinuteAndTheDlsReadsIt) {
  const Rig rig = make_rig({.distortion = false, .seed = 5});
  const FlightOptions steady{.captures = 4, .lines = 1, .panel_groups = 2, .seed = 5};
  FlightOptions drifting = steady;
  drifting.irradiance_drift_pct_per_min = 3.0;
  const FlightPlan a = plan_flight(steady, rig);
  const FlightPlan b = plan_flight(drifting, rig);

  const auto expect_drift = [](const Exposure& without, const Exposure& with) {
    SCOPED_TRACE(with.seconds_from_start);
    const double expected = std::pow(1.03, with.seconds_from_start / 60.0);
    for (int band = 0; band < kBandCount; ++band) {
      SCOPED_TRACE(band);
      EXPECT_NEAR(with.irradiance[band] / without.irradiance[band], expected, 1e-12);
      // The readings are written with three decimals.
      EXPECT_NEAR(with.dls_reading[band], without.dls_reading[band] * expected, 1.5e-3);
    }
  };
  ASSERT_EQ(b.exposures.size(), 4u);
  for (std::size_t k = 0; k < b.exposures.size(); ++k) expect_drift(a.exposures[k], b.exposures[k]);
  ASSERT_EQ(b.panel_groups.size(), 2u);
  EXPECT_EQ(b.panel_groups[0].seconds_from_start, -600.0);
  for (std::size_t g = 0; g < b.panel_groups.size(); ++g)
    expect_drift(a.panel_groups[g], b.panel_groups[g]);
}

// Metres on the ground become WGS 84 degrees by the ellipsoid's radii: at 30.5 degrees north a
// degree of latitude is 110 860.9 m and a degree of longitude 95 998.7 m (the usual series for
// WGS 84, 111 132.92 - 559.82 cos 2φ + 1.175 cos 4φ and 111 412.84 cos φ - 93.5 cos 3φ
// + 0.118 cos 5φ); a sphere of the equator's radius is 0.4 % off.
TEST(FlightPlan, GroundMetresBecomeEllipsoidalDegrees) {
  const FlightPlan plan;  // origin 30.5 N, 114.3 E
  const LatLon north = ground_to_geographic(plan, 1000, 0);
  EXPECT_NEAR((north.latitude - plan.origin_latitude) * 110860.9, 1000, 0.05);
  EXPECT_EQ(north.longitude, plan.origin_longitude);
  const LatLon east = ground_to_geographic(plan, 0, 1000);
  EXPECT_NEAR((east.longitude - plan.origin_longitude) * 95998.7, 1000, 0.05);
  EXPECT_EQ(east.latitude, plan.origin_latitude);
}

// A hard flight's tags: the written GPS position and DLS pitch and roll carry noise of the asked
// size, the true ones stay; without the options every exposure is written as before.
TEST(FlightPlan, GpsAndAttitudeNoiseGoIntoTheWrittenTagsOnly) {
  const Rig rig = make_rig({.distortion = false, .seed = 3});
  const FlightOptions exact{.captures = 40, .lines = 2, .panel_groups = 1, .seed = 3};
  FlightOptions noisy = exact;
  noisy.gps_noise_m = 2.0;
  noisy.dls_attitude_noise_deg = 0.5;
  const FlightPlan a = plan_flight(exact, rig);
  const FlightPlan b = plan_flight(noisy, rig);
  ASSERT_EQ(a.exposures.size(), b.exposures.size());
  double position_sq = 0, attitude_sq = 0;
  for (std::size_t k = 0; k < a.exposures.size(); ++k) {
    const Exposure &e = a.exposures[k], &n = b.exposures[k];
    // Without noise the written position is the true one, to what the GPS tags hold.
    EXPECT_NEAR(e.latitude, e.true_latitude, 1e-7);
    EXPECT_EQ(e.dls_pitch, e.pitch);
    EXPECT_EQ(e.dls_roll, e.roll);
    // The flight itself is the same.
    EXPECT_EQ(n.true_latitude, e.true_latitude);
    EXPECT_EQ(n.pitch, e.pitch);
    const double dn = (n.latitude - n.true_latitude) * 110860.9;
    const double de = (n.longitude - n.true_longitude) * 95998.7;
    position_sq += dn * dn + de * de;
    attitude_sq += std::pow(n.dls_pitch - n.pitch, 2) + std::pow(n.dls_roll - n.roll, 2);
  }
  const double count = 2.0 * static_cast<double>(a.exposures.size());
  // Sigma estimated from 80 draws: within about 25 % of the true one.
  EXPECT_NEAR(std::sqrt(position_sq / count), 2.0, 0.5);
  EXPECT_NEAR(std::sqrt(attitude_sq / count), 0.5, 0.125);
}

}  // namespace
}  // namespace radcal::sim
