#pragma once
// The XMP packet is never parsed as XML: readers search its packet text (an escaped form of the
// raw bytes, see packet_text) for an opening tag and read the characters after it by fixed
// character rules. Every count below is a count of packet-text characters. The 761 nm file's
// DLS values are the exception: they are read by the line they stand on (read_packet_lines).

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

// The XMP packet decoded as UTF-8 (an undecodable byte becomes "\xNN") and split at every line
// boundary: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS.
std::vector<std::string> packet_lines(const Bytes& packet);

// The values of a 761 nm file that stand on fixed lines of its packet: the DLS attitude and
// relative altitude on lines 76, 77, 78 and 80, the serial and STD on lines 29 and 30.
struct PacketLineValues {
  double yaw = 0, pitch = 0, roll = 0, relative_altitude = 0;
  std::string serial, std_text;
};
// Reads them from their lines. Throws Error naming the file and the line when a line is missing
// or lacks its value.
PacketLineValues read_packet_lines(const Bytes& packet, const fs::path& file);

}  // namespace radcal
