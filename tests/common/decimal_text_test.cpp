/*
 * Checks that the decimal text helpers never depend on the process locale. shortest_decimal must
 * give text that reads back to the same double and keeps ".0" on whole numbers. fixed_decimal and
 * significant_decimal must equal printf's "%.*f" and "%.*g" in the C locale. decimal_value and
 * parse_decimal must accept only a whole, unpadded decimal: on the same bad texts the first throws
 * Error and the second returns nullopt. Tests that change the locale set "C" again at their end.
 */
#include "common/decimal_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace radcal {
namespace {

// Each case checks the exact text and that strtod reads it back to the same double, e.g. 1.0 / 3
// needs sixteen digits to round-trip where 0.1 needs one, while 1e-05 and 1e16 take the exponent
// form.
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

// printf in the C locale is the reference; the texts must not change under a locale whose decimal
// point is a comma, as the window's toolkit sets it from the environment.
TEST(DecimalText, FixedAndSignificantFormsMatchTheCLocaleWhateverTheLocale) {
  const struct {
    double value;
    int precision;
  } cases[] = {{0.0015, 6}, {812.25, 3},  {-1.25, 2},       {2.0, 0},
               {0.0027, 6}, {1.2e-06, 6}, {123456789.0, 4}, {-0.5, 1}};
  // The precision is passed as the '*' argument ahead of the value, so "%.*f" with 0.0015 and 6
  // gives "0.001500".
  const auto reference = [](const char* format, double value, int precision) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, precision, value);
    return std::string(buffer);
  };
  // A locale that is not installed counts as a failure, not a silent skip, and the loop goes on
  // with the next locale.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      ADD_FAILURE() << "locale " << locale << " is not installed (scripts/setup.sh: locales-all)";
      continue;
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(c.precision));
      // The references are made under "C" before the locale under test is set again, so the
      // expected texts and fixed_value always use a decimal point.
      std::setlocale(LC_ALL, "C");
      const std::string fixed = reference("%.*f", c.value, c.precision);
      const std::string general = reference("%.*g", c.value, c.precision);
      const double fixed_value = std::strtod(fixed.c_str(), nullptr);
      std::setlocale(LC_ALL, locale);
      EXPECT_EQ(fixed_decimal(c.value, c.precision), fixed);
      EXPECT_EQ(significant_decimal(c.value, c.precision), general);
      // decimal_value must read the C-locale text to the double strtod gave under "C" even while a
      // comma locale is active.
      EXPECT_EQ(decimal_value(fixed), fixed_value);
    }
  }
  std::setlocale(LC_ALL, "C");
}

TEST(DecimalText, ValueReadsWholeDecimalsOnlyAndIgnoresTheLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "locale de_DE.UTF-8 is not installed (scripts/setup.sh: locales-all)";
  EXPECT_EQ(decimal_value("-0.5"), -0.5);
  EXPECT_EQ(decimal_value("+.75"), 0.75);
  EXPECT_EQ(decimal_value("1.2e-06"), 1.2e-06);
  EXPECT_EQ(decimal_value("120"), 120.0);
  // Empty, a sign alone, a comma decimal point, trailing junk, a leading or trailing space, and
  // two signs: each fails both entry points.
  for (const char* bad : {"", "+", "-0,5", "1.5x", " 1", "+-1", "0.5 "}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decimal_value(bad), Error);
    EXPECT_EQ(parse_decimal(bad), std::nullopt);
  }
  // No infinities, NaNs, hexadecimal or magnitudes beyond a double: no instrument writes them.
  for (const char* bad : {"inf", "-infinity", "nan", "0x10", "1e999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_decimal(bad), std::nullopt);
  }
  // A point with no fraction digits is accepted, as "+.75" above has no integer digits.
  EXPECT_EQ(parse_decimal("5."), 5.0);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace radcal
