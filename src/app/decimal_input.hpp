#pragma once
// Numbers typed by the operator into a standard-reflectance entry.

#include <optional>
#include <string_view>

namespace radcal {

// The entry's text with white space stripped at both ends, read as a decimal number
// (parse_decimal): " +1.5 " is 1.5. None when the text is not one number, which leaves the stored
// reflectance as it was.
std::optional<double> reflectance_entry_value(std::string_view text);

}  // namespace radcal
