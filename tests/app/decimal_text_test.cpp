/*
 * Checks both directions of decimal text: shortest_decimal_text writes a double and parse_decimal
 * reads one back. Each test runs a table of cases through a loop that traces the text.
 */
#include "app/decimal_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace radcal {
namespace {

// A whole number keeps a trailing .0 and zero keeps its sign. 1e-4 and 1e6 stay positional, while
// 1e-5 and 1e16 switch to exponent form. 0.1 + 0.2 keeps all 17 digits it needs to read back as
// the same double.
TEST(ShortestDecimalText, WritesTheShortestRoundTripWithADecimalPoint) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.3606, "0.3606"},
      {0.35, "0.35"},
      {12, "12.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1e6, "1000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortest_decimal_text(c.value), c.text);
  }
}

TEST(ParseDecimal, TakesNumbersWithSpaceAndSignAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.35", 0.35},        {"  0.35\t", 0.35},
      {"+1.5", 1.5},         {"-2", -2.0},
      {"2e-1", 0.2},         {"1.", 1.0},
      {".5", 0.5},           {"", std::nullopt},
      {"   ", std::nullopt}, {"0.3x", std::nullopt},
      {"x", std::nullopt},   {"+", std::nullopt},
      {"+-1", std::nullopt}, {"1 2", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
}

}  // namespace
}  // namespace radcal
