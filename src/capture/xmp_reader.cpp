/*
 * Reads numbers and text from an image's XMP packet without parsing XML. Most readers find an
 * opening tag in the escaped packet text and take the characters after it within a fixed window: a
 * scalar ends at the first '<', and a list is split on ',' and refused when its last element could
 * be cut short. The fixed-line reader instead decodes the raw bytes as UTF-8, splits them into
 * lines and takes values from set lines. Every failure throws Error naming the file.
 */
#include "capture/xmp_reader.hpp"

#include <regex>
#include <string_view>

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/utf8_text.hpp"

namespace radcal {

namespace {

// Callers may name the tag bare ("Camera:STD") or as its opening tag ("<Camera:STD>").
std::string opening(const std::string& tag) {
  if (!tag.empty() && tag.front() == '<') return tag;
  return "<" + tag + ">";
}

// Position of the first character after the opening tag.
std::size_t value_start(const XmpPacket& packet, const std::string& open) {
  // Only the first occurrence of the tag counts; a later tag of the same name is never reached.
  const auto p = packet.text.find(open);
  if (p == std::string::npos) {
    throw Error(Message(MessageId::xmp_tag_not_found, packet.file, open));
  }
  return p + open.size();
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string shown(const std::string& text) {
  return "\"" + text + "\"";
}

// "[2]": a list element named after its tag, in no language.
std::string element_index(std::size_t i) {
  return "[" + std::to_string(i) + "]";
}

// Blanks (space, tab, line feed, carriage return) around a number are part of the XMP rule.
double parse_or_throw(const XmpPacket& packet, const std::string& open, const std::string& text,
                      const std::string& element) {
  // Only the ends are trimmed, so " 1.5 " parses as 1.5 while "1 5" reaches parse_decimal whole.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  const std::optional<double> value =
      parse_decimal(std::string_view(text).substr(begin, end - begin));
  if (!value) {
    throw Error(
        Message(MessageId::xmp_value_not_decimal, packet.file, open + element + " " + shown(text)));
  }
  return *value;
}

std::vector<std::string> window_elements(const XmpPacket& packet, const std::string& open,
                                         int window, int count) {
  // A count below one or a negative window cannot give a checked list, so both are refused before
  // the packet is searched.
  if (count < 1 || window < 0) {
    throw Error(Message(MessageId::xmp_list_unusable_window, packet.file, open));
  }
  const std::size_t s = value_start(packet, open);
  // substr stops at the packet's end, so a window running past it just yields fewer characters.
  const std::string text = packet.text.substr(s, static_cast<std::size_t>(window));
  // The text before the first ',' belongs to element 0, and each ',' opens the next element.
  std::vector<std::string> elements{""};
  bool last_ended = false;  // a ',' after the last element used, inside the window
  for (char c : text) {
    if (c == ',') {
      // With count elements already open, this ',' closes the last one: count 3 over "1,2,3,4"
      // stops at the third ',' and yields "1", "2", "3".
      if (elements.size() == static_cast<std::size_t>(count)) {
        last_ended = true;
        break;  // further pieces ignored
      }
      elements.emplace_back();
    } else {
      elements.back() += c;
    }
  }
  // The window held fewer than count - 1 commas: the list is short or the window too narrow.
  if (elements.size() < static_cast<std::size_t>(count)) {
    throw Error(Message(MessageId::xmp_list_too_short, packet.file,
                        open + " (" + std::to_string(elements.size()) + "/" +
                            std::to_string(count) + ", " + std::to_string(window) + ")"));
  }
  // Without a ',' or '<' after it the last element may be a number the window cut short
  // ("1.5e-12" read as 1.5): no value can be trusted from it.
  if (!last_ended && elements.back().find('<') == std::string::npos) {
    throw Error(Message(MessageId::xmp_list_element_cut, packet.file,
                        open + element_index(static_cast<std::size_t>(count - 1)) + " " +
                            shown(elements.back()) + " (" + std::to_string(window) + ")"));
  }
  return elements;
}

// Drops everything up to the last '>' of the first element, so "<rdf:li>0.5" leaves "0.5"; with no
// '>' the element is returned unchanged.
std::string after_last_gt(const std::string& element) {
  const auto gt = element.rfind('>');
  return gt == std::string::npos ? element : element.substr(gt + 1);
}

// Keeps the last element's text before its closing tag: "0.25</tag>" gives "0.25".
std::string before_first_lt(const std::string& element) {
  const auto lt = element.find('<');
  return lt == std::string::npos ? element : element.substr(0, lt);
}

// Line numbers (1-based) of the values read by line.
constexpr int kSerialLine = 29;
constexpr int kStdLine = 30;
constexpr int kYawLine = 76;
constexpr int kPitchLine = 77;
constexpr int kRollLine = 78;
constexpr int kRelativeAltitudeLine = 80;

bool is_line_boundary(char32_t cp) {
  switch (cp) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// A value shown in a message: a 400-digit number by its first digits and its length.
std::string shortened(const std::string& text) {
  // A 30-character text shows its first 24 characters, then "..." and "(30 characters)".
  constexpr std::size_t kShown = 24;
  if (text.size() <= kShown) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShown) + "...\" (" + std::to_string(text.size()) + " characters)";
}

const std::string& line_at(const std::vector<std::string>& lines, int number,
                           const fs::path& file) {
  // number is 1-based, so a packet of exactly number lines is enough.
  if (static_cast<int>(lines.size()) < number) {
    throw Error(Message(MessageId::xmp_packet_too_few_lines, file, std::to_string(number)));
  }
  return lines[static_cast<std::size_t>(number - 1)];
}

double number_between_tags(const std::vector<std::string>& lines, int number,
                           const fs::path& file) {
  // Matches the first tag-enclosed plain decimal on the line, with an optional sign and no
  // exponent: "<DLS:Yaw>-1.25</DLS:Yaw>" yields -1.25, while a value in exponent form matches
  // nowhere in its tag pair.
  static const std::regex kNumberInTags(R"(<[^>]*>([+-]?(?:[0-9]*\.[0-9]+|[0-9]+))</[^>]*>)");
  const std::string& line = line_at(lines, number, file);
  std::smatch match;
  if (!std::regex_search(line, match, kNumberInTags)) {
    throw Error(Message(MessageId::xmp_line_no_number, file,
                        std::to_string(number) + ": " + terminal_text(line)));
  }
  // The pattern bounds no digit count, so parse_decimal can still refuse a match; the message then
  // shows it shortened.
  const std::optional<double> value = parse_decimal(match[1].str());
  if (!value) {
    throw Error(Message(MessageId::xmp_line_number_out_of_range, file,
                        std::to_string(number) + ": " + shortened(match[1].str())));
  }
  return *value;
}

std::string text_between(const std::vector<std::string>& lines, int number, const std::string& open,
                         const std::string& close, const fs::path& file) {
  const std::string& line = line_at(lines, number, file);
  const auto start = line.find(open);
  // The close tag is searched only after the open tag; a missing open tag leaves end at npos, so
  // one error covers both cases.
  const auto end = start == std::string::npos ? start : line.find(close, start + open.size());
  if (end == std::string::npos) {
    throw Error(Message(MessageId::xmp_line_no_tag_pair, file,
                        std::to_string(number) + ", " + open + "..." + close + ": " + line));
  }
  return line.substr(start + open.size(), end - start - open.size());
}

}  // namespace

std::string packet_text(const Bytes& packet) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // An eighth more than the byte count is reserved as room for escapes, which take two or four
  // characters per byte.
  text.reserve(packet.size() + packet.size() / 8);
  for (const std::uint8_t byte : packet) {
    switch (byte) {
      // A literal backslash is doubled so that it cannot be read as the start of an escape such as
      // \n.
      case '\\':
        text += "\\\\";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          text += static_cast<char>(byte);
        } else {
          // Every other byte, DEL and each byte above 0x7E included, becomes four characters: 0xC3
          // gives \xc3.
          text += "\\x";
          text += kHex[byte >> 4];
          text += kHex[byte & 0x0F];
        }
    }
  }
  return text;
}

XmpPacket xmp_packet(const TagTable& table) {
  if (!table.has("XMLPacket")) {
    throw Error(Message(MessageId::xmp_packet_missing, table.file));
  }
  return {table.file, packet_text(table.bytes("XMLPacket"))};
}

std::string read_xmp_text(const XmpPacket& packet, const std::string& opening_tag) {
  const std::string open = opening(opening_tag);
  const std::size_t s = value_start(packet, open);
  // The '<' must fall within these kScalarWindow characters: a 19-character value fits, a
  // 20-character one throws.
  const std::string window = packet.text.substr(s, kScalarWindow);
  const auto e = window.find('<');
  if (e == std::string::npos) {
    throw Error(
        Message(MessageId::xmp_value_unclosed, packet.file,
                open + " " + shown(window + "...") + " (" + std::to_string(kScalarWindow) + ")"));
  }
  return window.substr(0, e);
}

double read_xmp_value(const XmpPacket& packet, const std::string& opening_tag) {
  const std::string open = opening(opening_tag);
  return parse_or_throw(packet, open, read_xmp_text(packet, open), "");
}

std::vector<double> read_xmp_list(const XmpPacket& packet, const std::string& opening_tag,
                                  int window, int count) {
  const std::string open = opening(opening_tag);
  auto elements = window_elements(packet, open, window, count);
  // Only the first element can hold opening markup and only the last the closing tag; the elements
  // between are parsed as they stand.
  elements.front() = after_last_gt(elements.front());
  elements.back() = before_first_lt(elements.back());
  std::vector<double> values;
  values.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    values.push_back(parse_or_throw(packet, open, elements[i], element_index(i)));
  }
  return values;
}

std::vector<double> read_xmp_labelled_list(const XmpPacket& packet, const std::string& opening_tag,
                                           int window, int count) {
  const std::string open = opening(opening_tag);
  auto elements = window_elements(packet, open, window, count);
  elements.front() = after_last_gt(elements.front());
  std::vector<double> values;
  values.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    // The number lies between the first and second ':': "Red:0.12:x" gives "0.12"; with no second
    // ':' everything after the first is taken.
    const auto first = element.find(':');
    if (first == std::string::npos) {
      throw Error(Message(MessageId::xmp_list_element_unlabelled, packet.file,
                          open + element_index(i) + " " + shown(element)));
    }
    const auto second = element.find(':', first + 1);
    std::string number = element.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // The closing tag's own ':' can be the second one: "NIR:0.3</DLS:RawMeasurement>" gives
    // "0.3</DLS", which is cut here to "0.3".
    if (i + 1 == elements.size()) number = before_first_lt(number);
    values.push_back(parse_or_throw(packet, open, number, element_index(i)));
  }
  return values;
}

std::vector<double> read_xmp_numbers(const XmpPacket& packet, const XmpField& field) {
  const std::string tag(field.opening_tag);
  // Text fields, and any value outside the enumerators, reach the throw after the switch.
  switch (field.rule) {
    case XmpRule::kValue:
      return {read_xmp_value(packet, tag)};
    case XmpRule::kList:
      return read_xmp_list(packet, tag, field.window, field.count);
    case XmpRule::kLabelledList:
      return read_xmp_labelled_list(packet, tag, field.window, field.count);
    case XmpRule::kText:
      break;
  }
  throw Error(Message(MessageId::xmp_tag_holds_text, packet.file, tag));
}

double read_xmp_value(const XmpPacket& packet, const XmpField& field) {
  // Only a kValue field yields a single number; a list field throws even when its count is 1.
  if (field.rule != XmpRule::kValue) {
    throw Error(
        Message(MessageId::xmp_tag_not_one_value, packet.file, std::string(field.opening_tag)));
  }
  return read_xmp_value(packet, std::string(field.opening_tag));
}

std::string read_xmp_text(const XmpPacket& packet, const XmpField& field) {
  // Any rule is read as text here, a list field included: the characters up to the first '<'
  // within the scalar window.
  return read_xmp_text(packet, std::string(field.opening_tag));
}

std::vector<std::string> packet_lines(const Bytes& packet) {
  const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
  std::vector<std::string> lines;
  std::string line;
  // A packet ending in a boundary adds no empty final line, while consecutive boundaries still add
  // empty lines and keep the numbering: "a\n\nb" gives "a", "", "b".
  bool open_line = false;
  for (std::size_t i = 0; i < packet.size();) {
    const auto [cp, len] = decode_utf8(text, i);
    // A zero length marks a byte decode_utf8 cannot decode; it is shown as \xNN, and the scan
    // moves on one byte.
    if (len == 0) {
      static const char* kHex = "0123456789abcdef";
      line += "\\x";
      line += kHex[packet[i] >> 4];
      line += kHex[packet[i] & 0xF];
      open_line = true;
      ++i;
      continue;
    }
    if (is_line_boundary(cp)) {
      lines.push_back(line);
      line.clear();
      open_line = false;
      // CR LF is one boundary.
      i += (cp == 0x0D && i + 1 < packet.size() && packet[i + 1] == 0x0A) ? 2 : len;
      continue;
    }
    // A decoded character is copied as its original bytes, so each line stays UTF-8.
    line.append(reinterpret_cast<const char*>(&packet[i]), len);
    open_line = true;
    i += len;
  }
  if (open_line) lines.push_back(line);
  return lines;
}

PacketLineValues read_packet_lines(const Bytes& packet, const fs::path& file) {
  // Each value comes from its own fixed line; the first missing line or missing value throws, so
  // nothing is returned partly filled.
  const auto lines = packet_lines(packet);
  PacketLineValues v;
  v.yaw = number_between_tags(lines, kYawLine, file);
  v.pitch = number_between_tags(lines, kPitchLine, file);
  v.roll = number_between_tags(lines, kRollLine, file);
  v.relative_altitude = number_between_tags(lines, kRelativeAltitudeLine, file);
  // Serial and STD are taken as the raw text between their tag pairs, untrimmed and possibly
  // empty.
  v.serial = text_between(lines, kSerialLine, "<Camera:Serial>", "</Camera:Serial>", file);
  v.std_text = text_between(lines, kStdLine, "<Camera:STD>", "</Camera:STD>", file);
  return v;
}

}  // namespace radcal
