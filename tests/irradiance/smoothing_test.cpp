/*
 * Checks savgol_order1 against hand-written weighted means: interior members take the plain window
 * mean, and near the ends the window is filled by repeating the end member, so each expected value
 * is a sum divided by the window length.
 */
#include "irradiance/smoothing.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace radcal {
namespace {

// Compares each element within 1e-12 and reports the failing index.
void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
}

TEST(Smoothing, Window5OnFourMembers) {
  const double p0 = 1, p1 = 4, p2 = -2, p3 = 7;
  // With window 5, member 0 counts p0 three times (two repeats plus itself), then p1 and p2.
  expect_near_all(savgol_order1({p0, p1, p2, p3}, kAttitudeWindow),
                  {(3 * p0 + p1 + p2) / 5, (2 * p0 + p1 + p2 + p3) / 5, (p0 + p1 + p2 + 2 * p3) / 5,
                   (p1 + p2 + 3 * p3) / 5});
}

TEST(Smoothing, Window3EndsAndInterior) {
  const std::vector<double> x{3, 9, 1, 5, 8};
  expect_near_all(savgol_order1(x, kSeriesWindow),
                  {(2 * x[0] + x[1]) / 3, (x[0] + x[1] + x[2]) / 3, (x[1] + x[2] + x[3]) / 3,
                   (x[2] + x[3] + x[4]) / 3, (x[3] + 2 * x[4]) / 3});
}

TEST(Smoothing, ShortSeries) {
  expect_near_all(savgol_order1({6.5}, kSeriesWindow), {6.5});
  expect_near_all(savgol_order1({3, 9}, kSeriesWindow), {(2 * 3 + 9) / 3.0, (3 + 2 * 9) / 3.0});
  EXPECT_TRUE(savgol_order1({}, kSeriesWindow).empty());
  // A window of 4 is rejected with Error.
  EXPECT_THROW(savgol_order1({1, 2}, 4), Error);
}

}  // namespace
}  // namespace radcal
