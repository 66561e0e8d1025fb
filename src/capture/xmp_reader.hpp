#pragma once
// The XMP packet is never parsed as XML: readers search its packet text (an escaped form of the
// raw bytes, see packet_text) for an opening tag and read the characters after it by fixed
// character rules. Every count below is a count of packet-text characters.

#include <filesystem>
#include <string>
#include <vector>

#include "capture/metadata.hpp"
#include "capture/xmp_fields.hpp"

namespace radcal {

// The packet text of one image, with the file it came from for messages.
struct XmpPacket {
  fs::path file;
  std::string text;
};

// Printable ASCII stands for itself (a backslash doubled); tab, LF, CR become \t \n \r; every
// other byte becomes \xNN with lowercase hex digits.
std::string packet_text(const Bytes& packet);
// The packet text of the table's XMLPacket. Throws Error naming the file when it has none.
XmpPacket xmp_packet(const TagTable& table);

// A scalar value ends at the first '<' within this many characters after its opening tag.
inline constexpr int kScalarWindow = 20;

// The characters after the opening tag up to the first '<' within 20 characters (at most 19).
// Throws Error naming file and tag when the tag is absent or no '<' comes within the window.
std::string read_xmp_text(const XmpPacket& packet, const std::string& opening_tag);
// read_xmp_text parsed as a decimal number (parse_decimal), blanks around it ignored.
double read_xmp_value(const XmpPacket& packet, const std::string& opening_tag);
// `count` elements of the comma-separated list in the `window` characters after the tag.
std::vector<double> read_xmp_list(const XmpPacket& packet, const std::string& opening_tag,
                                  int window, int count);
// As read_xmp_list, each element "label:value" read as the text between its first and second ':'.
std::vector<double> read_xmp_labelled_list(const XmpPacket& packet, const std::string& opening_tag,
                                           int window, int count);

// A field of the readers' table (xmp_fields.hpp) by its rule: one number for a value, the
// elements of a list or labelled list. A text field is refused: read it with read_xmp_text.
std::vector<double> read_xmp_numbers(const XmpPacket& packet, const XmpField& field);
double read_xmp_value(const XmpPacket& packet, const XmpField& field);
std::string read_xmp_text(const XmpPacket& packet, const XmpField& field);

}  // namespace radcal
