#include "app/decimal_input.hpp"

#include <charconv>
#include <cmath>

namespace radcal {

std::optional<double> parse_decimal(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // from_chars takes no leading plus sign; the operator may type one.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  // A NaN or infinite reflectance would spread silently through every product.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace radcal
