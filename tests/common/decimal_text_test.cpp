#include "common/decimal_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace radcal {
namespace {

TEST(ShortestDecimal, WholeNumbersKeepOneDecimalAndFractionsRoundTrip) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12, "12.0"},       {-0.5, "-0.5"},
      {0.35, "0.35"},     {0.1, "0.1"},
      {0, "0.0"},         {10.5, "10.5"},
      {0.0001, "0.0001"}, {1e-05, "1e-05"},
      {1e16, "1e+16"},    {123456.75, "123456.75"},
      {0.3606, "0.3606"}, {1.0 / 3, "0.3333333333333333"},
      {120.0, "120.0"},   {-175.25, "-175.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortest_decimal(c.value), c.text);
    EXPECT_EQ(std::strtod(shortest_decimal(c.value).c_str(), nullptr), c.value);
  }
}

}  // namespace
}  // namespace radcal
