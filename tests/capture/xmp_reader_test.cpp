/*
 * Tests the XMP reader. packet_text escapes raw packet bytes into printable text. read_xmp_value,
 * read_xmp_text, read_xmp_list and read_xmp_labelled_list scan that text after an opening tag, the
 * list readers within a window of escaped characters. packet_lines splits raw bytes at well-formed
 * line boundaries, and read_packet_lines takes DLS values from a filled template by line number.
 * Every reader error is expected to name the file and the tag, and list errors also show the
 * element index, the cut text and the window.
 */
#include "capture/xmp_reader.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"

namespace radcal {
namespace {

// The default file name is the one the error-message checks below search for. The raw bytes go
// through packet_text, just as the readers receive them.
XmpPacket packet(const std::string& raw, const fs::path& file = "KV730_0003_761nm.tif") {
  return {file, packet_text(Bytes(raw.begin(), raw.end()))};
}

// Returns the English text of an Error, or the sentinel "no error" when the call returns.
// Exceptions of other types are not caught.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return english_text(e);
  }
  return "no error";
}

TEST(PacketText, EscapesByteByByte) {
  const struct {
    Bytes raw;
    std::string text;
  } cases[] = {
      {{'a', ' ', '~', '"', '\''}, "a ~\"'"},
      {{'\\'}, "\\\\"},
      {{'\t', '\n', '\r'}, "\\t\\n\\r"},
      {{0xEF, 0xBB, 0xBF}, "\\xef\\xbb\\xbf"},  // UTF-8: four characters a byte
      {{0x00, 0x1F, 0x7F, 0x80}, "\\x00\\x1f\\x7f\\x80"},
  };
  // The rules shown: printable ASCII stays as is, a backslash is doubled, tab, line feed and
  // carriage return become two-character escapes, and every other byte becomes a four-character
  // lowercase \xNN.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(packet_text(c.raw), c.text);
  }
}

TEST(ReadXmpValue, ReadsTheScalarAfterTheOpeningTag) {
  const auto p = packet(
      "<x><Camera:STDIrradianceGain>1.5</Camera:STDIrradianceGain>\n"
      "<Camera:STD>bas</Camera:STD><DLS:Yaw> -92.5e0 </DLS:Yaw></x>");
  EXPECT_EQ(read_xmp_value(p, "<Camera:STDIrradianceGain>"), 1.5);
  // The tag is found with or without its angle brackets.
  EXPECT_EQ(read_xmp_value(p, "Camera:STDIrradianceGain"), 1.5);  // bare name works too
  EXPECT_EQ(read_xmp_text(p, "<Camera:STD>"), "bas");
  // Blanks around " -92.5e0 " are ignored, and exponent notation is read.
  EXPECT_EQ(read_xmp_value(p, "<DLS:Yaw>"), -92.5);
}

TEST(ReadXmpValue, NineteenCharactersAreReadTwentyAreAnError) {
  const std::string nineteen = "1.00000000000000000";
  ASSERT_EQ(nineteen.size(), 19u);
  // Nineteen characters are the most a value may have; the text reader returns them unchanged.
  EXPECT_EQ(read_xmp_value(packet("<DLS:Gain>" + nineteen + "</DLS:Gain>"), "<DLS:Gain>"), 1.0);
  EXPECT_EQ(read_xmp_text(packet("<DLS:Gain>" + nineteen + "</DLS:Gain>"), "<DLS:Gain>"), nineteen);
  const std::string message = error_of([] {
    read_xmp_value(packet("<DLS:Gain>" + std::string("1.000000000000000000") + "</DLS:Gain>"),
                   "<DLS:Gain>");
  });
  EXPECT_NE(message.find("KV730_0003_761nm.tif: tag <DLS:Gain>"), std::string::npos) << message;
  // A line break takes two characters of the packet text.
  EXPECT_NE(error_of([] {
              // "1." plus sixteen zeros is 18 characters, and the escaped line break adds two,
              // making 20, one over the limit.
              read_xmp_value(packet("<DLS:Gain>1.0000000000000000\n</DLS:Gain>"), "<DLS:Gain>");
            }),
            "no error");
}

TEST(ReadXmpValue, FailuresNameTheFileAndTheTag) {
  const auto p = packet("<Camera:IrradianceGain>abc</Camera:IrradianceGain><B>1\n</B><E></E>");
  EXPECT_EQ(error_of([&] { read_xmp_value(p, "<Camera:STDIrradianceGain>"); }),
            "KV730_0003_761nm.tif: tag <Camera:STDIrradianceGain> not found in the XMP packet");
  const struct {
    std::string tag;
    std::string fragment;
  } cases[] = {
      {"<Camera:IrradianceGain>", "\"abc\" is not a decimal number"},
      {"<B>", "\"1\\n\" is not a decimal number"},  // a value with a line break
      {"<E>", "\"\" is not a decimal number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string message = error_of([&] { read_xmp_value(p, c.tag); });
    EXPECT_NE(message.find("KV730_0003_761nm.tif: tag " + c.tag), std::string::npos) << message;
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
  }
}

TEST(ReadXmpList, TwoElementsWithBlanks) {
  const auto p = packet(
      "<Camera:VignettingCenter_NM>40.5, 30.5</Camera:VignettingCenter_NM>"
      "\n   <Camera:VignettingPolynomial_NM>1,2</Camera:VignettingPolynomial_NM>");
  // The blank after the comma is accepted, and reading stops at the second element.
  EXPECT_EQ(read_xmp_list(p, "<Camera:VignettingCenter_NM>", 100, 2),
            (std::vector<double>{40.5, 30.5}));
}

TEST(ReadXmpList, ExtraElementsAreIgnored) {
  const auto p = packet("<L>1,2,3,4,x</L>");
  EXPECT_EQ(read_xmp_list(p, "<L>", 100, 3), (std::vector<double>{1, 2, 3}));
  // Only the first `count` elements are parsed, so the 'x' beyond them causes no error.
  EXPECT_EQ(read_xmp_list(p, "<L>", 100, 1), (std::vector<double>{1}));
}

TEST(ReadXmpList, TheWindowCountsPacketTextCharacters) {
  // Element 0 is taken after its last '>', so the list may begin on the next line.
  const auto p = packet("<L>\n<v>1,2,345</v>");
  // Packet text after the tag: "\n<v>1,2,345</v>": the line break takes two characters, so 13
  // characters reach the '<' that ends the last element.
  EXPECT_EQ(read_xmp_list(p, "<L>", 13, 3), (std::vector<double>{1, 2, 345}));
  // Each UTF-8 byte takes four characters.
  const auto q = packet("<L>\xc3\xa9>1,2,345</L>");
  // "\xc3\xa9" escapes to 8 characters, then '>' makes 9 and "1,2,345" makes 16, so the ending '<'
  // is character 17.
  EXPECT_EQ(read_xmp_list(q, "<L>", 17, 3), (std::vector<double>{1, 2, 345}));
}

TEST(ReadXmpList, ALastElementTheWindowCutsIsAnErrorNotAShortenedNumber) {
  // A coefficient "1.5e-12" the window cuts after "1.5" would be read a trillion times too big.
  const std::string polynomial = "<Camera:VignettingPolynomial_NM>1,0,0,0,0,0,1.5e-12<";
  const struct {
    std::string raw;
    std::string tag;
    int window;
    int count;
    std::string cut;  // the shown last element
  } cases[] = {
      {polynomial, "<Camera:VignettingPolynomial_NM>", 15, 7, "\"1.5\""},
      {polynomial, "<Camera:VignettingPolynomial_NM>", 19, 7, "\"1.5e-12\""},  // '<' just outside
      {"<L>\n<v>1,2,345</v>", "<L>", 12, 3, "\"345\""},  // "\n" takes two characters
      {"<L>\xc3\xa9>1,2,345</L>", "<L>", 15, 3, "\"34\""},
      {"<L>1,2,345", "<L>", 100, 3, "\"345\""},  // the packet ends inside the window
  };
  for (const auto& c : cases) {
    // Window 15 ends the polynomial list right after "1.5", and 19 right after "1.5e-12" with its
    // '<' at 20. Window 12 ends the "<v>" list at "345" with '<' at 13, and 15 ends the escaped
    // list at "34". Each case fails because no terminator lies inside the window.
    SCOPED_TRACE(c.raw + " window " + std::to_string(c.window));
    const std::string message =
        error_of([&] { read_xmp_list(packet(c.raw), c.tag, c.window, c.count); });
    // The message shows the index of the last element, count − 1, the text seen for it and the
    // window size.
    EXPECT_NE(
        message.find("KV730_0003_761nm.tif: tag " + c.tag + "[" + std::to_string(c.count - 1) +
                     "] " + c.cut + " (" + std::to_string(c.window) +
                     "): the last list element is cut by the "
                     "window"),
        std::string::npos)
        << message;
  }
  // A ',' after the last element used ends it as well as a '<' does.
  EXPECT_EQ(read_xmp_list(packet(polynomial), "<Camera:VignettingPolynomial_NM>", 20, 7),
            (std::vector<double>{1, 0, 0, 0, 0, 0, 1.5e-12}));
  // With count 3, the comma after "3" closes the last element, even though the packet has no
  // closing tag.
  EXPECT_EQ(read_xmp_list(packet("<L>1,2,3,4"), "<L>", 100, 3), (std::vector<double>{1, 2, 3}));
  // "b:2" ends the packet with no ',' or '<' after it, so the labelled reader refuses it too.
  EXPECT_NE(error_of([] { read_xmp_labelled_list(packet("<R>a:1,b:2"), "<R>", 200, 2); }),
            "no error");
}

TEST(ReadXmpList, TooFewElementsOrAnUnparsableElementIsAnErrorNamingTheTag) {
  const struct {
    std::string raw;
    int window;
    int count;
    std::string fragment;
  } cases[] = {
      {"<L>1,2</L>", 100, 3, "<L> (2/3, 100): the list has too few elements"},    // packet ends
      {"<L>1,2,3,4</L>", 3, 3, "<L> (2/3, 3): the list has too few elements"},    // cut by window
      {"<L>1,2</L><M>5,6</M>", 100, 3, "<L>[1] \"2</L><M>5\" is not a decimal"},  // closing tag
      {"<L>1,,3</L>", 100, 3, "<L>[1] \"\" is not a decimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string message =
        error_of([&] { read_xmp_list(packet(c.raw), "<L>", c.window, c.count); });
    EXPECT_NE(message.find("KV730_0003_761nm.tif: tag <L>"), std::string::npos) << message;
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
  }
}

TEST(ReadXmpLabelledList, ReadsTheNumberBetweenTheFirstAndSecondColon) {
  const auto p = packet(
      "<DLS:RawMeasurement>450nm:1021.5,720nm:934.25,840nm:876.0</DLS:RawMeasurement>\n"
      "   <DLS:Gain>1</DLS:Gain>");
  // Only the number after each label is kept; the third element is left unread at count 2.
  EXPECT_EQ(read_xmp_labelled_list(p, "<DLS:RawMeasurement>", 200, 3),
            (std::vector<double>{1021.5, 934.25, 876.0}));
  EXPECT_EQ(read_xmp_labelled_list(p, "<DLS:RawMeasurement>", 200, 2),
            (std::vector<double>{1021.5, 934.25}));
  // After the last '>', the part between the first and second colon is read, so "a:1:x" gives 1.
  EXPECT_EQ(read_xmp_labelled_list(packet("<R>\n<v>a:1:x,b:2</R>"), "<R>", 200, 2),
            (std::vector<double>{1, 2}));
  const std::string message =
      error_of([] { read_xmp_labelled_list(packet("<R>1021.5,2</R>"), "<R>", 200, 2); });
  EXPECT_NE(message.find("tag <R>[0] \"1021.5\": the list element has no label:value form"),
            std::string::npos)
      << message;
}

// The scalar rule: the one decimal grammar, with blanks around the number ignored.
TEST(ReadXmpValue, AcceptsOnlyDecimalNumbersWithBlanksAround) {
  const struct {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},       {" -2e-3\t", true, -0.002},
      {"+4", true, 4},          {"0.002", true, 0.002},
      {".5", true, 0.5},        {"5.", true, 5},
      {"-3.5E+02", true, -350}, {"", false, 0},
      {"  ", false, 0},         {"abc", false, 0},
      {"1e", false, 0},         {"inf", false, 0},
      {"nan", false, 0},        {"0x10", false, 0},
      {"1.5.2", false, 0},      {"1 5", false, 0},
      {"1,5", false, 0},        {"--1", false, 0},
      {"1e999", false, 0},      {"\\n1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // The packet text as the reader sees it, blanks unescaped.
    const XmpPacket p{"KV730_0003_761nm.tif", "<V>" + c.text + "</V>"};
    if (c.ok) {
      // "5." and ".5" are accepted. Hex, inf, nan, a second sign, inner blanks or commas, and
      // 1e999, which overflows a double, are refused.
      EXPECT_DOUBLE_EQ(read_xmp_value(p, "<V>"), c.value);
    } else {
      EXPECT_THROW(read_xmp_value(p, "<V>"), Error);
    }
  }
}

TEST(PacketLines, SplitsAtEveryLineBoundaryAndEscapesUndecodableBytes) {
  const std::string text =
      "a\r\nb\rc\nd\xe2\x80\xa8"
      "e\xff"
      "f\x0b"
      "g";
  // CR LF counts as one boundary, with no empty line between. Lone CR, LF, U+2028 and the vertical
  // tab each split. The undecodable 0xFF is escaped inside its line, which gives "e\\xfff".
  const auto lines = packet_lines(Bytes(text.begin(), text.end()));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "e\\xfff", "g"}));
}

// A boundary counts only as a whole character: bytes that merely look like one (an overlong
// line feed, a lone 0x85, a line separator cut short or hidden in a surrogate) stay in the line,
// escaped byte by byte.
TEST(PacketLines, OnlyWellFormedCharactersSplit) {
  const struct {
    const char* name;
    std::string packet;
    std::vector<std::string> lines;
  } cases[] = {
      {"NEL as two bytes",
       "a\xc2\x85"
       "b",
       {"a", "b"}},
      {"FS, GS, RS",
       "a\x1c"
       "b\x1d"
       "c\x1e"
       "d",
       {"a", "b", "c", "d"}},
      {"PS",
       "a\xe2\x80\xa9"
       "b",
       {"a", "b"}},
      {"overlong line feed",
       "a\xc0\x8a"
       "b",
       {"a\\xc0\\x8ab"}},
      {"lone 0x85",
       "a\x85"
       "b",
       {"a\\x85b"}},
      {"line separator cut short", "a\xe2\x80", {"a\\xe2\\x80"}},
      {"surrogate",
       "a\xed\xa0\x80"
       "b",
       {"a\\xed\\xa0\\x80b"}},
      {"four-byte character kept whole", "a\xf0\x9f\x98\x80\n", {"a\xf0\x9f\x98\x80"}},
      {"above U+10FFFF", "a\xf4\x90\x80\x80", {"a\\xf4\\x90\\x80\\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Well-formed multibyte characters stay unescaped in the line. A final line break adds no
    // empty line after it.
    EXPECT_EQ(packet_lines(Bytes(c.packet.begin(), c.packet.end())), c.lines);
  }
}

TEST(PacketLines, ReadsDlsValuesByLineNumber) {
  const Bytes packet = fill_xmp_template({{"DLS_YAW", "12"},
                                          {"DLS_PITCH", "-0.5"},
                                          {"DLS_ROLL", "+.75"},
                                          {"RELATIVE_ALTITUDE_M", "120"},
                                          {"SERIAL", "KV7300123456"},
                                          {"STD", "bas"}},
                                         "761nm");
  // "+.75" is read as 0.75, and serial and STD come back as plain text.
  const auto v = read_packet_lines(packet, "KV730_0001_761nm.tif");
  EXPECT_EQ(v.yaw, 12.0);
  EXPECT_EQ(v.pitch, -0.5);
  EXPECT_EQ(v.roll, 0.75);
  EXPECT_EQ(v.relative_altitude, 120.0);
  EXPECT_EQ(v.serial, "KV7300123456");
  EXPECT_EQ(v.std_text, "bas");
}

TEST(PacketLines, MissingLineOrValueNamesFileAndLine) {
  const Bytes short_packet = fill_xmp_template({}, "761nm");
  const Bytes cut(short_packet.begin(), short_packet.begin() + 200);
  try {
    read_packet_lines(cut, "KV730_0001_761nm.tif");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(english_text(e).find("KV730_0001_761nm.tif"), std::string::npos);
    EXPECT_NE(english_text(e).find("line 76"), std::string::npos);
  }
  // A value on its expected line that is not a number is refused as well.
  const Bytes no_number = fill_xmp_template({{"DLS_PITCH", "level"}}, "761nm");
  EXPECT_THROW(read_packet_lines(no_number, "x.tif"), Error);
}

}  // namespace
}  // namespace radcal
