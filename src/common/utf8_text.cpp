/*
 * Decodes UTF-8 one character at a time with decode_utf8, which each of the other functions calls
 * as it walks the text. A zero length tells the caller to take that single byte alone: the
 * escaping functions write it as "\xNN" from the hex table, and the truncating one counts it as
 * one character.
 */
#include "common/utf8_text.hpp"

#include <vector>

namespace radcal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_byte(std::string& out, unsigned value) {
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  // byte(0) relies on the precondition at < size; later offsets are read only after the length
  // check below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t cp;
  char32_t min;  // the least code point a sequence of that length may carry
  if ((lead & 0xE0) == 0xC0) {
    // e.g. C3 A9: lead gives cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  // The min test rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

std::string utf8_with_bytes_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = decode_utf8(text, i).length;
    if (length == 0) {
      append_escaped_byte(out, static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = decode_utf8(text, i);
    if (length == 0) {
      append_escaped_byte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // Here cp is below 0xA0, so two hex digits hold it: U+0085, stored as C2 85, becomes "\x85".
      append_escaped_byte(out, static_cast<unsigned>(cp));
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string without_last_characters(std::string_view text, std::size_t count) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const std::size_t length = decode_utf8(text, i).length;
    // An invalid byte advances by one, so the walk always moves forward.
    i += length == 0 ? 1 : length;
  }
  if (starts.size() <= count) return {};
  // e.g. "aéb" has starts {0, 1, 3}; count 1 keeps bytes [0, 3), which is "aé".
  return std::string(text.substr(0, starts[starts.size() - count]));
}

}  // namespace radcal
