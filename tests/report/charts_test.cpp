#include "report/charts.hpp"

#include <gtest/gtest.h>

namespace radcal::report {
namespace {

// Ends, step and decimals worked by hand: the step is the smallest of 1, 2, 5 x 10^k whose whole
// multiples around the data make at most eight intervals (or the number given).
TEST(NiceScale, AxesEndAndTickOnRoundNumbers) {
  struct Case {
    double lo, hi;
    NiceScale expected;
    int max_ticks = 8;
  };
  const Case cases[] = {
      {0.229, 0.583, {0.2, 0.6, 0.05, 2}},                   // 8 intervals of 0.05
      {1, 12, {0, 12, 2, 0}},                                // exposure numbers
      {116.30012, 116.30488, {116.300, 116.305, 0.001, 3}},  // longitudes of one flight
      {-3.7, 2.2, {-4, 3, 1, 0}},                            // both signs
      {5, 5, {4.7, 5.3, 0.1, 1}},                            // one value: 5 % either side
      {0, 0, {-0.6, 0.6, 0.2, 1}},                           // nothing but zero
      // At most five: 0.0001 rounds out to 114.2995 .. 114.3001, six intervals; 0.0002 makes four.
      {114.29955, 114.30002, {114.2994, 114.3002, 0.0002, 4}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi);
    const NiceScale s = nice_scale(c.lo, c.hi, c.max_ticks);
    EXPECT_NEAR(s.min, c.expected.min, 1e-9);
    EXPECT_NEAR(s.max, c.expected.max, 1e-9);
    EXPECT_NEAR(s.step, c.expected.step, 1e-12);
    EXPECT_EQ(s.decimals, c.expected.decimals);
    EXPECT_LE(s.min, c.lo);
    EXPECT_GE(s.max, c.hi);
    EXPECT_LE((s.max - s.min) / s.step, c.max_ticks + 1e-9);
  }
}

}  // namespace
}  // namespace radcal::report
