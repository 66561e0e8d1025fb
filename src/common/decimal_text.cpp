/*
 * Converts doubles to decimal text and back, with "." as the point under any locale.
 * shortest_decimal reshapes the shortest round-trip scientific digits from std::to_chars into
 * plain or scientific form. fixed_decimal and significant_decimal share one to_chars helper.
 * parse_decimal checks the grammar by hand before handing the unsigned part to std::from_chars,
 * and decimal_value turns a failed parse into an Error.
 */
#include "common/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
  char buffer[64];
  // With no precision given, scientific to_chars writes the fewest digits that read back as the
  // same double; 64 characters are more than any double needs in this form.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);
  const auto e_pos = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string mantissa = sci.substr(0, e_pos);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    // Scientific, two-digit exponent at least: 1e-05, 1.5e+16.
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    const int magnitude = std::abs(exponent);
    out.append(exponent < 0 ? "e-" : "e+");
    if (magnitude < 10) out.push_back('0');
    out.append(std::to_string(magnitude));
  } else if (exponent < 0) {
    // Exponent -1 to -4 gets leading zeros: "3.5e-04" has exponent -4, so "0." plus three zeros
    // plus "35" gives "0.00035".
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else {
    // Here the exponent runs from 0 to 15. "1.2e+01" gives int_len 2 and digits "12", so ".0" is
    // appended to make "12.0"; "1.2345e+02" splits after three digits into "123.45"; -0.0 becomes
    // "-0.0".
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out.append(digits).append(int_len - digits.size(), '0').append(".0");
    } else {
      out.append(digits, 0, int_len).append(".").append(digits, int_len);
    }
  }
  return out;
}

namespace {

std::string with_precision(double value, std::chars_format format, int precision) {
  // Room for any double in fixed form (309 digits before the point) and the requested digits.
  std::string buffer(400 + static_cast<std::size_t>(precision < 0 ? 0 : precision), '\0');
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
  // A failed conversion gives an empty string, never partial text.
  buffer.resize(ec == std::errc() ? static_cast<std::size_t>(end - buffer.data()) : 0);
  return buffer;
}

}  // namespace

std::string fixed_decimal(double value, int decimals) {
  return with_precision(value, std::chars_format::fixed, decimals);
}

std::string significant_decimal(double value, int digits) {
  return with_precision(value, std::chars_format::general, digits);
}

std::optional<double> parse_decimal(std::string_view text) {
  // The grammar first: from_chars alone would take "inf", "nan" and "infinity".
  std::size_t i = 0;
  const std::size_t end = text.size();
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < end && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  bool negative = false;
  // The sign is only consumed here; number_begin points past it, so "--5" or "+-5" fails the
  // grammar below.
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t number_begin = i;
  std::size_t mantissa = digits();
  if (i < end && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // There must be at least one digit before or after the point: "." and "+" alone are refused,
  // while ".75" and "5." pass.
  if (mantissa == 0) return std::nullopt;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != end) return std::nullopt;

  // The sign is taken off first: from_chars takes a minus but no plus.
  double magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + number_begin, text.data() + end, magnitude);
  // from_chars reports result_out_of_range for a magnitude beyond a double, so that text gives
  // none; "-0" gives -0.0.
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

double decimal_value(std::string_view text) {
  const std::optional<double> value = parse_decimal(text);
  if (!value) throw Error(Message(MessageId::decimal_not_parsed, {}, std::string(text)));
  return *value;
}

}  // namespace radcal
