#include "fluorescence/sif.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace radcal {
namespace {

cv::Mat counts(std::initializer_list<std::uint16_t> values) {
  cv::Mat m(1, static_cast<int>(values.size()), CV_16UC1);
  int i = 0;
  for (auto v : values) m.at<std::uint16_t>(0, i++) = v;
  return m;
}

TEST(RetrieveSif, RecoversFluorescenceBuiltIntoTheRadiances) {
  // L = rho E / pi + F at every band, with rho and F equal across the three bands.
  const ShoulderIrradiance e{1.2f, 0.3f, 1.1f};
  const double rho = 0.4, f = 0.002;
  auto count = [&](float irradiance) {
    return static_cast<std::uint16_t>(std::lround((rho * irradiance / M_PI + f) * 65535.0));
  };
  const cv::Mat sif =
      retrieve_sif(counts({count(e.e750)}), counts({count(e.e761)}), counts({count(e.e778)}), e);
  // Quantisation to 16 bits limits the recovery to a few percent of F.
  EXPECT_NEAR(sif.at<float>(0, 0), f * 1000.0, 0.05);
}

TEST(RetrieveSif, ZeroCountInAnyBandGivesNaNAndSaturationIsComputed) {
  const ShoulderIrradiance e{1.0f, 0.25f, 1.0f};
  const cv::Mat sif =
      retrieve_sif(counts({0, 30000, 30000, 65535}), counts({30000, 0, 30000, 65535}),
                   counts({30000, 30000, 0, 65535}), e);
  EXPECT_TRUE(std::isnan(sif.at<float>(0, 0)));
  EXPECT_TRUE(std::isnan(sif.at<float>(0, 1)));
  EXPECT_TRUE(std::isnan(sif.at<float>(0, 2)));
  // All three at radiance 1: F = (E_out - E_in) / (E_out - E_in) x 1000 in float arithmetic.
  EXPECT_NEAR(sif.at<float>(0, 3), 1000.0f, 1e-3);
}

TEST(RetrieveSif, EqualIrradianceInsideAndOutsideGivesNonFiniteValues) {
  const double e_out = 1.0 * kLeftWeight + 1.0 * kRightWeight;
  const ShoulderIrradiance e{1.0f, static_cast<float>(e_out), 1.0f};
  const cv::Mat sif = retrieve_sif(counts({20000}), counts({10000}), counts({20000}), e);
  EXPECT_FALSE(std::isfinite(sif.at<float>(0, 0)));
}

}  // namespace
}  // namespace radcal
