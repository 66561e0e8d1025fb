#include "common/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace radcal {
namespace {

// Each row decodes the character at `at`; the code points are worked out by hand from the bit
// patterns (lead byte payload, then six bits per continuation byte).
TEST(DecodeUtf8, EveryKindOfSequence) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t at;
    char32_t code_point;  // 0, with length 0, where no well-formed sequence starts
    std::size_t length;
  } cases[] = {
      {"ASCII", "A", 0, 0x41, 1},
      {"NUL is a character", std::string(1, '\0'), 0, 0x00, 1},
      {"DEL", "\x7F", 0, 0x7F, 1},
      {"least two-byte", "\xC2\x80", 0, 0x80, 2},
      {"C1 control NEL", "\xC2\x85", 0, 0x85, 2},
      {"last C1 control", "\xC2\x9F", 0, 0x9F, 2},
      {"e acute", "\xC3\xA9", 0, 0xE9, 2},
      {"ideograph after ASCII", "a\xE5\x9C\xB0", 1, 0x5730, 3},
      {"least three-byte", "\xE0\xA0\x80", 0, 0x800, 3},
      {"last before the surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0, 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"least four-byte", "\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"mathematical alpha", "\xF0\x9D\x9B\xBC", 0, 0x1D6FC, 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      // Overlong forms: a shorter sequence carries the same code point.
      {"overlong NUL", std::string("\xC0\x80", 2), 0, 0, 0},
      {"overlong two-byte of U+007F", "\xC1\xBF", 0, 0, 0},
      {"overlong three-byte of U+07FF", "\xE0\x9F\xBF", 0, 0, 0},
      {"overlong four-byte of U+FFFF", "\xF0\x8F\xBF\xBF", 0, 0, 0},
      // UTF-16 surrogates are no characters of their own.
      {"first surrogate", "\xED\xA0\x80", 0, 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0, 0},
      // Cut short by the end of the text, or by a byte that is no continuation.
      {"two-byte lead alone", "\xC3", 0, 0, 0},
      {"three-byte cut after two", "\xE5\x9C", 0, 0, 0},
      {"four-byte cut after three", "a\xF0\x9D\x9B", 1, 0, 0},
      {"ASCII in place of a continuation", "\xE5\x41\xB0", 0, 0, 0},
      {"stray continuation", "\x80", 0, 0, 0},
      {"C1 control as a bare byte", "\x85", 0, 0, 0},
      // Above U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80", 0, 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0, 0},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0, 0},
      {"byte FF", "\xFF", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char decoded = decode_utf8(c.bytes, c.at);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.code_point, c.code_point);
  }
}

// The text helpers go through the decoder: what it refuses is escaped byte by byte, what it
// accepts is kept whole, and a terminal sees no control character, C1 included.
TEST(Utf8Text, EscapesWhatIsNoUtf8AndControlsForATerminal) {
  const std::string text = "\xE5\x9C\xB0\xC2\x85\xED\xA0\x80\\\t\x1B";
  EXPECT_EQ(utf8_with_bytes_escaped(text), "\xE5\x9C\xB0\xC2\x85\\xed\\xa0\\x80\\\t\x1B");
  EXPECT_EQ(terminal_text(text), "\xE5\x9C\xB0\\x85\\xed\\xa0\\x80\\\\\\t\\x1b");
  EXPECT_EQ(without_last_characters(text, 4), "\xE5\x9C\xB0\xC2\x85\xED\xA0");
}

}  // namespace
}  // namespace radcal
