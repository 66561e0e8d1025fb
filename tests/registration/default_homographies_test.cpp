#include "registration/default_homographies.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "common/error.hpp"

namespace radcal {
namespace {

bool same(const cv::Matx33d& a, const cv::Matx33d& b) {
  return cv::norm(a - b) == 0;
}

TEST(InitialFallbacks, OneEntryPerSlot) {
  const auto three = initial_fallbacks(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(same(three[0], kDefaultA));
  EXPECT_TRUE(same(three[1], kDefaultB));
  EXPECT_TRUE(same(three[2], kDefaultC));

  const auto five = initial_fallbacks(5);
  ASSERT_EQ(five.size(), 5u);
  const cv::Matx33d expected[] = {kDefaultA, kDefaultB, kDefaultC, kDefaultC, kDefaultC};
  for (int slot = 0; slot < 5; ++slot) EXPECT_TRUE(same(five[slot], expected[slot])) << slot;
}

TEST(InitialFallbacks, OtherModesAreAnError) {
  for (int channel_num : {0, 1, 4, 8}) EXPECT_THROW(initial_fallbacks(channel_num), Error);
}

// A mistyped constant would throw a band far off the frame: every default must carry the
// centre of a 1280 x 1080 band image to near the centre of the rotated reference (300, 400).
TEST(DefaultHomographies, MapTheBandCentreNearTheFrameCentre) {
  for (const auto& [name, homography] :
       {std::pair{"A", kDefaultA}, {"B", kDefaultB}, {"C", kDefaultC}}) {
    const cv::Vec3d centre = homography * cv::Vec3d(539.5, 639.5, 1);
    EXPECT_NEAR(centre[0] / centre[2], 300, 50) << name;
    EXPECT_NEAR(centre[1] / centre[2], 400, 50) << name;
    EXPECT_EQ(homography(2, 2), 1.0) << name;
  }
}

}  // namespace
}  // namespace radcal
