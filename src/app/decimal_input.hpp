#pragma once
// Numbers typed by the operator.

#include <optional>
#include <string_view>

namespace radcal {

// A decimal number with white space around it ("0.35", " +1.5 ", "2e-1"); none when the text is
// not one finite number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace radcal
