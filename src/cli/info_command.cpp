// radcal info FILE [--json]: what one capture carries, read with the system's own rules, so that
// an operator can see why a run stopped on it.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "cli/command.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/utf8_text.hpp"

namespace radcal::cli {

namespace {

using nlohmann::json;

// Byte strings longer than this are shown by their length and first bytes only.
constexpr std::size_t kShownBytes = 16;

// One XMP value that was read without error, kept in two renderings so the JSON and text listings
// show the same reads.
struct XmpRead {
  std::string tag;   // without brackets: "Camera:STDIrradianceGain"
  json value;        // number, text or array of numbers
  std::string text;  // the same for the plain listing
};

// A value whose read threw Error: the tag names it in the error list, and the message is the
// Error's reason.
struct XmpError {
  std::string tag;
  std::string message;
};

// Finite values go through shortest_decimal; NaN and infinities fall back to fmt's own spelling,
// such as nan or inf.
std::string number_text(double value) {
  return std::isfinite(value) ? shortest_decimal(value) : fmt::format("{}", value);
}

// JSON has no NaN or infinity, so non-finite values become null.
json number_json(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

// A rational with a zero denominator becomes NaN instead of being divided, integers widen to
// double, and any other element is taken as a double.
double element_double(const TagElement& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return static_cast<double>(*i);
  if (const auto* r = std::get_if<Rational>(&e)) {
    return r->denominator == 0 ? std::nan("") : r->to_double();
  }
  return std::get<double>(e);
}

// Integers stay exact JSON integers; rationals and doubles go through number_json, so 1/0 gives
// null.
json element_json(const TagElement& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return *i;
  return number_json(element_double(e));
}

// A rational shows both of its parts and then its value in brackets, e.g. 3/2 followed by its
// decimal; a zero denominator shows nan there.
std::string element_text(const TagElement& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return std::to_string(*i);
  if (const auto* r = std::get_if<Rational>(&e)) {
    return fmt::format("{}/{} ({})", r->numerator, r->denominator, number_text(element_double(e)));
  }
  return number_text(std::get<double>(e));
}

// At most count bytes, as two-digit lowercase hex separated by single spaces, e.g. bytes 0x0a,
// 0xff give "0a ff".
std::string hex_bytes(const Bytes& bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i) {
    out += fmt::format("{}{:02x}", i ? " " : "", bytes[i]);
  }
  return out;
}

// A string of up to kShownBytes bytes is shown whole, e.g. three bytes give <3 bytes: 01 02 03>; a
// longer one shows its length, its first 16 bytes and an ellipsis.
std::string bytes_text(const Bytes& bytes) {
  if (bytes.size() <= kShownBytes) {
    return fmt::format("<{} byte{}: {}>", bytes.size(), bytes.size() == 1 ? "" : "s",
                       hex_bytes(bytes, kShownBytes));
  }
  return fmt::format("<{} bytes: {} ...>", bytes.size(), hex_bytes(bytes, kShownBytes));
}

// Short byte strings become arrays of numbers; longer ones become the same summary string that the
// text listing prints.
json bytes_json(const Bytes& bytes) {
  if (bytes.size() <= kShownBytes) return json(std::vector<int>(bytes.begin(), bytes.end()));
  return bytes_text(bytes);
}

// Chooses by the variant's alternative: text with bad bytes escaped, byte strings, arrays of
// elements, or a lone number wrapped as a TagElement so it shares the element rules.
json value_json(const std::string& name, const TagValue& value) {
  return std::visit(
      [&](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return utf8_with_bytes_escaped(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // Only the tag named XMLPacket is decoded as packet text; every other byte string is
          // summarised.
          return name == "XMLPacket" ? json(packet_text(v)) : bytes_json(v);
        } else if constexpr (std::is_same_v<T, std::vector<TagElement>>) {
          json array = json::array();
          for (const auto& e : v) array.push_back(element_json(e));
          return array;
        } else {
          return element_json(TagElement{v});
        }
      },
      value);
}

// The text counterpart of value_json: strings are quoted and made fit for the terminal, the XMP
// packet shrinks to its size because its values are listed further down, and arrays print as [a,
// b, c].
std::string value_text(const std::string& name, const TagValue& value) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "\"" + terminal_text(v) + "\"";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return name == "XMLPacket"
                     ? fmt::format("<{} bytes: the XMP packet, its values below>", v.size())
                     : bytes_text(v);
        } else if constexpr (std::is_same_v<T, std::vector<TagElement>>) {
          std::string out;
          for (const auto& e : v) out += (out.empty() ? "" : ", ") + element_text(e);
          return "[" + out + "]";
        } else {
          return element_text(TagElement{v});
        }
      },
      value);
}

// Every XMP value the system reads from a file of this sensor, from the readers' own table.
void read_xmp_values(const XmpPacket& packet, std::optional<Sensor> sensor,
                     std::vector<XmpRead>& reads, std::vector<XmpError>& errors) {
  // Each field's rule picks its reader: text, one number, or a list of numbers.
  for (const XmpField& field : xmp_fields_read(sensor)) {
    const std::string tag(field.name());
    // An Error from one field is recorded in errors and the loop goes on, so one bad value does
    // not hide the rest.
    try {
      // Pushed only once it is complete, so a read that throws leaves no partial entry in reads.
      XmpRead r{tag, json(), ""};
      if (field.rule == XmpRule::kText) {
        const std::string text = read_xmp_text(packet, field);
        r.value = utf8_with_bytes_escaped(text);
        r.text = "\"" + terminal_text(text) + "\"";
      } else if (field.rule == XmpRule::kValue) {
        const double v = read_xmp_value(packet, field);
        r.value = number_json(v);
        r.text = number_text(v);
      } else {
        r.value = json::array();
        for (double v : read_xmp_numbers(packet, field)) {
          r.value.push_back(number_json(v));
          r.text += (r.text.empty() ? "" : ", ") + number_text(v);
        }
      }
      reads.push_back(std::move(r));
    } catch (const Error& e) {
      errors.push_back({tag, e.reason()});
    }
  }
}

// Reads the tag table and lets getInfo's errors propagate, works out the sensor from the band tag,
// reads every XMP value for that sensor, then prints JSON or an aligned text listing.
int run_info(const std::string& file, bool as_json) {
  const fs::path path(file);
  const TagTable table = getInfo(path);

  // Stays empty when band_tag throws, and the XMP heading then leaves out the band tag.
  std::string tag_of_band;
  try {
    tag_of_band = band_tag(path);
  } catch (const Error&) {
    // Too short a name: read it as a single-band image.
  }
  const std::optional<Sensor> sensor = sensor_of_tag(tag_of_band);
  // False whenever no sensor is known.
  const bool mosaic = sensor && is_mosaic(*sensor);

  std::vector<XmpRead> reads;
  std::vector<XmpError> errors;
  // When the table has no readable packet, one XMLPacket entry goes into errors and the tags are
  // still listed.
  try {
    read_xmp_values(xmp_packet(table), sensor, reads, errors);
  } catch (const Error& e) {
    errors.push_back({"XMLPacket", e.reason()});
  }

  if (as_json) {
    json tags = json::object();
    for (const auto& [name, value] : table.tags) {
      tags[utf8_with_bytes_escaped(name)] = value_json(name, value);
    }
    // GPS tags nest under a GPSInfo key inside tags, and that key appears only when the table has
    // a GPS directory.
    if (table.has_gps) {
      json gps = json::object();
      for (const auto& [name, value] : table.gps) {
        gps[utf8_with_bytes_escaped(name)] = value_json(name, value);
      }
      tags["GPSInfo"] = gps;
    }
    json xmp = json::object();
    for (const auto& r : reads) xmp[r.tag] = r.value;
    json error_list = json::array();
    for (const auto& e : errors) {
      error_list.push_back({{"tag", e.tag}, {"message", utf8_with_bytes_escaped(e.message)}});
    }
    const json out{{"file", utf8_with_bytes_escaped(path.string())},
                   {"tags", tags},
                   {"xmp", xmp},
                   {"errors", error_list}};
    std::string text;
    // dump throws json::exception on text that is not valid UTF-8; that is reported as an Error
    // naming the file.
    try {
      text = out.dump(2);
    } catch (const json::exception& e) {
      throw Error(path, std::string("its tags cannot be written as JSON: ") + e.what());
    }
    fmt::print("{}\n", text);
    return 0;
  }

  // One width serves both sections. GPS names count two extra and are padded to width - 2 after
  // four spaces, so every value starts in the same column: with a longest tag of 12 and a longest
  // GPS name of 14, width is 16, and values begin at column 20 either way.
  std::size_t width = 0;
  for (const auto& [name, value] : table.tags) width = std::max(width, name.size());
  for (const auto& [name, value] : table.gps) width = std::max(width, name.size() + 2);
  fmt::print("{}\n\nTags\n", terminal_text(path.string()));
  for (const auto& [name, value] : table.tags) {
    fmt::print("  {:<{}}  {}\n", terminal_text(name), width, value_text(name, value));
  }
  if (table.has_gps) {
    fmt::print("  GPSInfo\n");
    for (const auto& [name, value] : table.gps) {
      fmt::print("    {:<{}}  {}\n", terminal_text(name), width - 2, value_text(name, value));
    }
  } else {
    fmt::print("  GPSInfo: none (the image has no GPS directory)\n");
  }

  // The XMP names get a column width of their own.
  std::size_t xmp_width = 0;
  for (const auto& r : reads) xmp_width = std::max(xmp_width, r.tag.size());
  fmt::print("\nXMP values ({} image{})\n", mosaic ? "colour-mosaic" : "single-band",
             tag_of_band.empty() ? "" : ", band tag " + terminal_text(tag_of_band));
  for (const auto& r : reads) fmt::print("  {:<{}}  {}\n", r.tag, xmp_width, r.text);
  // The error section is printed only when some read failed.
  if (!errors.empty()) {
    fmt::print("\nValues that cannot be read\n");
    for (const auto& e : errors) fmt::print("  {}: {}\n", e.tag, terminal_text(e.message));
  }
  return 0;
}

// Order 10 puts info ahead of the commands registered with higher orders in --help.
const CommandRegistration registration{
    10, [](CLI::App& app) {
      auto* command = app.add_subcommand(
          "info", "Show the tags of one capture file and every XMP value the system reads from it");
      // The option targets sit in shared_ptrs that the callback holds, so they outlive this setup
      // lambda.
      auto file = std::make_shared<std::string>();
      auto as_json = std::make_shared<bool>(false);
      command->add_option("FILE", *file, "A capture file (KV730_NNNN_TAG.tif)")->required();
      command->add_flag("--json", *as_json, "Print one JSON object instead of text");
      // CLI11 runs the callback during app.parse, so an Error thrown here reaches main's handlers.
      command->callback([file, as_json] {
        const int status = run_info(*file, *as_json);
        if (status != 0) throw ExitStatus{status};
      });
    }};

}  // namespace

}  // namespace radcal::cli
