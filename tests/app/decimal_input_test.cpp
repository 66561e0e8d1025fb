/*
 * Checks that reflectance_entry_value turns typed text into a number or refuses it, using one
 * table of cases run through a single loop.
 */
#include "app/decimal_input.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace radcal {
namespace {

TEST(ReflectanceEntry, TakesNumbersWithSpaceAndSignAndRefusesTheRest) {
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
    // SCOPED_TRACE puts the input text into any failure message, so a failing row shows which
    // entry broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reflectance_entry_value(c.text), c.value);
  }
}

}  // namespace
}  // namespace radcal
