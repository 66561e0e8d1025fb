#pragma once
// Text taken from files (tag values, file names) is bytes: it may hold control characters that
// act on a terminal, or bytes that are no UTF-8 and that a JSON writer or a workbook cell cannot
// take. These helpers decode it character by character and escape what cannot be shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace radcal {

// One character of UTF-8 text.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes, 1 to 4; 0 (and code point 0) when no well-formed sequence
                           // starts there
};

// The one UTF-8 decoder: the character starting at byte `at` (< text.size()). A stray
// continuation byte, an invalid lead byte, a sequence cut short, an overlong form, a surrogate
// (U+D800..U+DFFF) and anything above U+10FFFF are no well-formed sequence; a caller that goes
// on takes the byte at `at` alone. Control characters, C1 included, are characters like any other.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Valid UTF-8 with every byte that is not part of a well-formed sequence written as "\xNN".
std::string utf8_with_bytes_escaped(std::string_view text);

// Safe to print on a terminal: as utf8_with_bytes_escaped, and besides a backslash doubled,
// tab, line feed and carriage return as \t \n \r, and every other control character (C0, DEL,
// C1) as "\xNN" for its code point.
std::string terminal_text(std::string_view text);

// The text without its last `count` characters (a byte that is no UTF-8 counts as one); empty
// when it has no more than `count`.
std::string without_last_characters(std::string_view text, std::size_t count);

}  // namespace radcal
