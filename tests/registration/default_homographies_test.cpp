/*
 * Checks the built-in homographies two ways: each entry against its calibrated value, and each
 * matrix carrying the band-image centre near the centre of the 600 by 800 rotated reference. Also
 * checks that three-band mode falls back to A, B and C, and all-band mode to A, B and three copies
 * of C, with names to match.
 */
#include "registration/default_homographies.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace radcal {
namespace {

// A zero norm of the difference needs every entry to be equal. A NaN entry gives a NaN norm and
// fails.
bool same(const cv::Matx33d& a, const cv::Matx33d& b) {
  return cv::norm(a - b) == 0;
}

TEST(InitialFallbacks, OneEntryPerSlot) {
  const auto three = initial_fallbacks(Mode::kThreeBand);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(same(three[0], kDefaultA));
  EXPECT_TRUE(same(three[1], kDefaultB));
  EXPECT_TRUE(same(three[2], kDefaultC));

  const auto five = initial_fallbacks(Mode::kAllBand);
  ASSERT_EQ(five.size(), 5u);
  const cv::Matx33d expected[] = {kDefaultA, kDefaultB, kDefaultC, kDefaultC, kDefaultC};
  for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(same(five[slot], expected[slot])) << slot;
  EXPECT_EQ(
      initial_fallback_names(Mode::kAllBand),
      (std::vector<std::string>{"Default A", "Default B", "Default C", "Default C", "Default C"}));
  EXPECT_EQ(initial_fallback_names(Mode::kThreeBand),
            (std::vector<std::string>{"Default A", "Default B", "Default C"}));
}

// A mistyped constant would throw a band far off the frame: every default must carry the
// centre of a 1280 x 1080 band image to near the centre of the rotated reference (300, 400).
TEST(DefaultHomographies, MapTheBandCentreNearTheFrameCentre) {
  for (const auto& [name, homography] :
       {std::pair{"A", kDefaultA}, {"B", kDefaultB}, {"C", kDefaultC}}) {
    // The point 539.5, 639.5 is the middle of a 1080-wide, 1280-high image, halfway between pixel
    // centres 0 and 1079 and between 0 and 1279.
    const cv::Vec3d centre = homography * cv::Vec3d(539.5, 639.5, 1);
    EXPECT_NEAR(centre[0] / centre[2], 300, 50) << name;
    EXPECT_NEAR(centre[1] / centre[2], 400, 50) << name;
    EXPECT_EQ(homography(2, 2), 1.0) << name;
  }
}

// Every constant as the rig's calibration gives it, row by row.
TEST(DefaultHomographies, HoldTheCalibratedConstants) {
  const struct {
    const char* name;
    // A reference, so the loop reads the constants themselves.
    const cv::Matx33d& homography;
    double expected[9];
  } cases[] = {
      {"A",
       kDefaultA,
       {0.640616597, 5.25067637e-05, -73.5937815, -6.84394079e-05, 0.63634043, -26.8566344,
        5.55300592e-07, 6.47181237e-07, 1.0}},
      {"B",
       kDefaultB,
       {0.643011078, -0.000336329507, -82.6973096, 0.000743725431, 0.639696797, -10.92406,
        -1.28509317e-07, 2.86575625e-06, 1.0}},
      {"C",
       kDefaultC,
       {0.644059269, -0.00403116128, -50.7738798, 0.00314834145, 0.640274204, 28.2536183,
        -1.75030922e-06, 3.47012679e-07, 1.0}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 9; ++i) {
      // i / 3 and i % 3 walk the nine entries row by row. i = 5 is row 1, column 2, printed
      // one-based as row 2, column 3.
      EXPECT_EQ(c.homography(i / 3, i % 3), c.expected[i])
          << c.name << " row " << i / 3 + 1 << " column " << i % 3 + 1;
    }
  }
}

}  // namespace
}  // namespace radcal
