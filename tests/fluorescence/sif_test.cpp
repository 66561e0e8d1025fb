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

// The retrieval as described, in 32-bit floats: radiance count / 65535; L_out = L750 w_left +
// L778 w_right; F = (L_in E_out - E_in L_out) / (E_out - E_in) x 1000, with E_out and E_out - E_in
// formed in 64 bits and met by the planes as 32-bit values.
float reference_sif(std::uint16_t c750, std::uint16_t c761, std::uint16_t c778,
                    const ShoulderIrradiance& e) {
  const double w_left = 0.6142857142857159, w_right = 0.38571428571428407;
  const double e_out = double{e.e750} * w_left + double{e.e778} * w_right;
  const double divisor = e_out - double{e.e761};
  const float l750 = static_cast<float>(c750) / 65535.0f;
  const float l761 = static_cast<float>(c761) / 65535.0f;
  const float l778 = static_cast<float>(c778) / 65535.0f;
  const float l_out = l750 * static_cast<float>(w_left) + l778 * static_cast<float>(w_right);
  return (l761 * static_cast<float>(e_out) - e.e761 * l_out) / static_cast<float>(divisor) *
         1000.0f;
}

TEST(RetrieveSif, ShouldersWeightedAndComputedIn32Bits) {
  struct Case {
    const char* name;
    std::uint16_t c750, c761, c778;
    ShoulderIrradiance e;
  };
  const Case cases[] = {
      // Shoulders of different reflectance: swapping the weights moves F from 617 to 167.
      {"different shoulders", 12345, 23456, 34567, {0.9f, 0.85f, 1.1f}},
      {"a worked pixel", 30000, 20000, 31000, {1.0f, 0.25f, 1.1f}},
      // E_out - E_in is small: 64-bit arithmetic would be off by 6e-5 of F.
      {"nearly equal irradiances", 40001, 39993, 40011, {1.31f, 1.3f, 1.29f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float expected = reference_sif(c.c750, c.c761, c.c778, c.e);
    const cv::Mat sif = retrieve_sif(counts({c.c750}), counts({c.c761}), counts({c.c778}), c.e);
    EXPECT_NEAR(sif.at<float>(0, 0), expected, 2e-7 * std::fabs(expected));
  }
}

}  // namespace
}  // namespace radcal
