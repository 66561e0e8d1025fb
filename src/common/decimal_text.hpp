#pragma once
// Numbers as text, the same under every locale: "." is the decimal point whatever LC_NUMERIC
// says (the window's toolkit sets it from the environment), so files and tags never depend on
// where the program runs.

#include <optional>
#include <string>
#include <string_view>

namespace radcal {

// The shortest decimal text that reads back as the same double, with ".0" after a whole number
// (12 -> "12.0", 0.35 -> "0.35", 1e-05 -> "1e-05"): the form in which numbers are shown to the
// operator and written into tags.
std::string shortest_decimal(double value);

// `decimals` digits after the point, as printf's "%.*f" gives in the C locale (0.0015, 6 ->
// "0.001500").
std::string fixed_decimal(double value, int decimals);

// `digits` significant digits, as printf's "%.*g" gives in the C locale (0.0027, 6 -> "0.0027").
std::string significant_decimal(double value, int digits);

// The one reader of numbers in data (XMP values, tag lines, option values, the simulator's own
// texts): the number a whole decimal text holds, read without regard to the locale. An optional
// sign, digits with an optional fraction, an optional exponent ("-0.5", "+.75", "5.", "1.2e-06").
// None for anything else: blanks, "inf", "nan", hexadecimal, a decimal comma, or a magnitude
// beyond the range of a double, which no instrument writes.
std::optional<double> parse_decimal(std::string_view text);

// parse_decimal, or Error quoting the text.
double decimal_value(std::string_view text);

}  // namespace radcal
