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

}  // namespace
}  // namespace radcal::sim
