#include "capture/xmp_reader.hpp"

#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

// Callers may name the tag bare ("Camera:STD") or as its opening tag ("<Camera:STD>").
std::string opening(const std::string& tag) {
  if (!tag.empty() && tag.front() == '<') return tag;
  return "<" + tag + ">";
}

// Position of the first character after the opening tag.
std::size_t value_start(const XmpPacket& packet, const std::string& open) {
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
  if (count < 1 || window < 0) {
    throw Error(Message(MessageId::xmp_list_unusable_window, packet.file, open));
  }
  const std::size_t s = value_start(packet, open);
  const std::string text = packet.text.substr(s, static_cast<std::size_t>(window));
  std::vector<std::string> elements{""};
  bool last_ended = false;  // a ',' after the last element used, inside the window
  for (char c : text) {
    if (c == ',') {
      if (elements.size() == static_cast<std::size_t>(count)) {
        last_ended = true;
        break;  // further pieces ignored
      }
      elements.emplace_back();
    } else {
      elements.back() += c;
    }
  }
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

std::string after_last_gt(const std::string& element) {
  const auto gt = element.rfind('>');
  return gt == std::string::npos ? element : element.substr(gt + 1);
}

std::string before_first_lt(const std::string& element) {
  const auto lt = element.find('<');
  return lt == std::string::npos ? element : element.substr(0, lt);
}

}  // namespace

std::string packet_text(const Bytes& packet) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(packet.size() + packet.size() / 8);
  for (const std::uint8_t byte : packet) {
    switch (byte) {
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
    const auto first = element.find(':');
    if (first == std::string::npos) {
      throw Error(Message(MessageId::xmp_list_element_unlabelled, packet.file,
                          open + element_index(i) + " " + shown(element)));
    }
    const auto second = element.find(':', first + 1);
    std::string number = element.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (i + 1 == elements.size()) number = before_first_lt(number);
    values.push_back(parse_or_throw(packet, open, number, element_index(i)));
  }
  return values;
}

std::vector<double> read_xmp_numbers(const XmpPacket& packet, const XmpField& field) {
  const std::string tag(field.opening_tag);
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
  if (field.rule != XmpRule::kValue) {
    throw Error(
        Message(MessageId::xmp_tag_not_one_value, packet.file, std::string(field.opening_tag)));
  }
  return read_xmp_value(packet, std::string(field.opening_tag));
}

std::string read_xmp_text(const XmpPacket& packet, const XmpField& field) {
  return read_xmp_text(packet, std::string(field.opening_tag));
}

}  // namespace radcal
