/*
 * Reads an operator's reflectance entry as one decimal number, with the surrounding white space
 * trimmed first.
 */
#include "app/decimal_input.hpp"

#include "common/decimal_text.hpp"

namespace radcal {

std::optional<double> reflectance_entry_value(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Empty or all-blank text gives none before any parsing.
  if (first == std::string_view::npos) return std::nullopt;
  return parse_decimal(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace radcal
