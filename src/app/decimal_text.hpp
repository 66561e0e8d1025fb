#pragma once
// Numbers shown to and typed by the operator.

#include <optional>
#include <string>
#include <string_view>

namespace radcal {

// The shortest decimal text that reads back as the same 64-bit value, with ".0" after a whole
// number: 0.3606 -> "0.3606", 12 -> "12.0", 1e-05 -> "1e-05", 1e16 -> "1e+16".
std::string shortest_decimal_text(double value);

// A decimal number with white space around it ("0.35", " +1.5 ", "2e-1"); none when the text is
// not one finite number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace radcal
