#include "products/stack_tags.hpp"

#include <regex>
#include <type_traits>
#include <variant>

#include "capture/xmp_reader.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/utf8_text.hpp"
#include "products/error_log.hpp"
#include "products/exiftool_placement.hpp"

namespace radcal {

namespace {

// Line numbers (1-based) of the values read by line.
constexpr int kSerialLine = 29;
constexpr int kStdLine = 30;
constexpr int kYawLine = 76;
constexpr int kPitchLine = 77;
constexpr int kRollLine = 78;
constexpr int kRelativeAltitudeLine = 80;

// Decodes one UTF-8 sequence at `i`; returns its length (0 when the byte does not start a valid
// sequence) and the code point.
std::size_t utf8_sequence(const Bytes& b, std::size_t i, char32_t& cp) {
  const unsigned c = b[i];
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > b.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[i + k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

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

// A rational as its exact fraction ("1887/1000000"), which ExifTool stores as it stands; a
// decimal would come back as whatever fraction ExifTool finds near it. A zero denominator is no
// number at all and would reach the stack as "inf".
std::string fraction(const Rational& r, const TagTable& table, const std::string& name) {
  if (r.denominator == 0) {
    throw Error(Message(MessageId::tag_rational_zero_denominator, table.file,
                        name + " " + std::to_string(r.numerator) + "/0"));
  }
  return std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
}

// Text that cannot travel in an argument is not refused here: the tagger skips that one tag with
// a log line, so the run goes on.
std::string raw_text(const TagTable& table, const std::string& name) {
  const auto rational = [&](const Rational& r) { return fraction(r, table, name); };
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, Rational>) {
          return rational(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return shortest_decimal(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // ExifVersion and the like: four ASCII digits.
          std::string text;
          for (auto byte : v)
            if (byte != 0) text += static_cast<char>(byte);
          return text;
        } else {
          std::string text;
          for (const auto& element : v) {
            if (!text.empty()) text += ' ';
            text += std::visit(
                [&](const auto& e) -> std::string {
                  using E = std::decay_t<decltype(e)>;
                  if constexpr (std::is_same_v<E, std::int64_t>)
                    return std::to_string(e);
                  else if constexpr (std::is_same_v<E, Rational>)
                    return rational(e);
                  else
                    return shortest_decimal(e);
                },
                element);
          }
          return text;
        }
      },
      table.at(name));
}

// A value shown in a message: a 400-digit number by its first digits and its length.
std::string shortened(const std::string& text) {
  constexpr std::size_t kShown = 24;
  if (text.size() <= kShown) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShown) + "...\" (" + std::to_string(text.size()) + " characters)";
}

const std::string& line_at(const std::vector<std::string>& lines, int number,
                           const fs::path& file) {
  if (static_cast<int>(lines.size()) < number) {
    throw Error(Message(MessageId::xmp_packet_too_few_lines, file, std::to_string(number)));
  }
  return lines[static_cast<std::size_t>(number - 1)];
}

double number_between_tags(const std::vector<std::string>& lines, int number,
                           const fs::path& file) {
  static const std::regex kNumberInTags(R"(<[^>]*>([+-]?(?:[0-9]*\.[0-9]+|[0-9]+))</[^>]*>)");
  const std::string& line = line_at(lines, number, file);
  std::smatch match;
  if (!std::regex_search(line, match, kNumberInTags)) {
    throw Error(Message(MessageId::xmp_line_no_number, file,
                        std::to_string(number) + ": " + terminal_text(line)));
  }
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
  const auto end = start == std::string::npos ? start : line.find(close, start + open.size());
  if (end == std::string::npos) {
    throw Error(Message(MessageId::xmp_line_no_tag_pair, file,
                        std::to_string(number) + ", " + open + "..." + close + ": " + line));
  }
  return line.substr(start + open.size(), end - start - open.size());
}

}  // namespace

std::vector<std::string> packet_lines(const Bytes& packet) {
  std::vector<std::string> lines;
  std::string line;
  bool open_line = false;
  for (std::size_t i = 0; i < packet.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(packet, i, cp);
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
    line.append(reinterpret_cast<const char*>(&packet[i]), len);
    open_line = true;
    i += len;
  }
  if (open_line) lines.push_back(line);
  return lines;
}

PacketLineValues read_packet_lines(const Bytes& packet, const fs::path& file) {
  const auto lines = packet_lines(packet);
  PacketLineValues v;
  v.yaw = number_between_tags(lines, kYawLine, file);
  v.pitch = number_between_tags(lines, kPitchLine, file);
  v.roll = number_between_tags(lines, kRollLine, file);
  v.relative_altitude = number_between_tags(lines, kRelativeAltitudeLine, file);
  v.serial = text_between(lines, kSerialLine, "<Camera:Serial>", "</Camera:Serial>", file);
  v.std_text = text_between(lines, kStdLine, "<Camera:STD>", "</Camera:STD>", file);
  return v;
}

StackTagValues read_stack_tag_values(const fs::path& file_761) {
  const TagTable table = getInfo(file_761);
  StackTagValues v;
  v.make = raw_text(table, "Make");
  v.orientation = raw_text(table, "Orientation");
  v.software = raw_text(table, "Software");
  v.exposure_time = raw_text(table, "ExposureTime");
  v.fnumber = raw_text(table, "FNumber");
  v.iso_speed = raw_text(table, "ISOSpeed");
  v.exif_version = raw_text(table, "ExifVersion");
  v.date_time_original = raw_text(table, "DateTimeOriginal");
  v.metering_mode = raw_text(table, "MeteringMode");
  v.focal_length = raw_text(table, "FocalLength");
  v.exposure_mode = raw_text(table, "ExposureMode");
  v.focal_length_35mm = raw_text(table, "FocalLengthIn35mmFilm");
  v.latitude_ref = table.gps_text("GPSLatitudeRef");
  v.longitude_ref = table.gps_text("GPSLongitudeRef");
  v.latitude = decimal_degrees(table, "GPSLatitude");
  v.longitude = decimal_degrees(table, "GPSLongitude");
  v.altitude = altitude(table);
  // The one-byte reference as its number (0 above sea level): a NUL character would not survive
  // the argument stream and is no value ExifTool takes.
  const Bytes& altitude_ref = table.gps_bytes("GPSAltitudeRef");
  if (altitude_ref.size() != 1)
    throw Error(Message(MessageId::gps_altitude_ref_not_byte, file_761));
  v.altitude_ref = std::to_string(altitude_ref[0]);

  const auto lines = read_packet_lines(table.bytes("XMLPacket"), file_761);
  v.yaw = lines.yaw;
  v.pitch = lines.pitch;
  v.roll = lines.roll;
  v.relative_altitude = lines.relative_altitude;
  v.serial = lines.serial;
  v.std_text = lines.std_text;
  return v;
}

std::vector<std::string> exif_tagging_arguments(const fs::path& stack, const StackTagValues& v,
                                                Mode mode) {
  return {
      "-Make=" + v.make,
      "-Model=KV730-MULTI",
      "-Orientation=" + v.orientation,
      "-Software=" + v.software,
      "-ImageDescription=" + wavelength_text(mode),
      "-ExposureTime=" + v.exposure_time,
      "-FNumber=" + v.fnumber,
      "-ISOSpeed=" + v.iso_speed,
      "-ExifVersion=" + v.exif_version,
      "-DateTimeOriginal=" + v.date_time_original,
      "-MeteringMode=" + v.metering_mode,
      "-FocalLength=" + v.focal_length,
      "-ExposureMode=" + v.exposure_mode,
      // ExifTool's name for the 35 mm equivalent focal length (EXIF 0xA405).
      "-FocalLengthIn35mmFormat=" + v.focal_length_35mm,
      "-GPSLatitudeRef=" + v.latitude_ref,
      "-GPSLatitude=" + shortest_decimal(v.latitude),
      "-GPSLongitudeRef=" + v.longitude_ref,
      "-GPSLongitude=" + shortest_decimal(v.longitude),
      "-GPSAltitudeRef=" + v.altitude_ref,
      "-GPSAltitude=" + shortest_decimal(v.altitude),
      "-overwrite_original",
      fs::absolute(stack).string(),
  };
}

std::vector<std::string> dls_tagging_arguments(const fs::path& stack, const StackTagValues& v) {
  return {
      "-XMP-DLS:Yaw=" + shortest_decimal(v.yaw),
      "-XMP-DLS:Pitch=" + shortest_decimal(v.pitch),
      "-XMP-DLS:Roll=" + shortest_decimal(v.roll),
      "-XMP-DLS:RelativeAltitude=" + shortest_decimal(v.relative_altitude),
      "-XMP-DLS:Serial=" + v.serial,
      "-XMP-DLS:STD=" + v.std_text,
      "-overwrite_original",
      fs::absolute(stack).string(),
  };
}

namespace {

// The EXIF values are raw codes and numbers, so that process takes every value without print
// conversion (-n).
const std::vector<std::string> kExifCommonArgs = {"-n"};

// Drops every tag argument that cannot travel in ExifTool's argument stream, with a log line;
// the stack's own path was checked before the run began and must never be dropped.
std::vector<std::string> passable(const std::vector<std::string>& args, const fs::path& product,
                                  const fs::path& log_file) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto refusal = argument_refusal(args[i]);
    if (!refusal) {
      kept.push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size())
      throw Error(Message(MessageId::exiftool_argument_refused, product, *refusal));
    const std::string tag = args[i].substr(0, args[i].find('='));
    write_to_log(product.string() + ": tag " + tag + " not written, its value cannot be passed (" +
                     *refusal + ")",
                 log_file);
  }
  return kept;
}

// ExifTool rewrites a file through a copy beside it; one killed in the middle leaves the copy,
// and the next ExifTool would refuse the file.
void remove_exiftool_copy(const fs::path& stack) {
  std::error_code ignored;
  fs::remove(fs::path(fs::absolute(stack).string() + "_exiftool_tmp"), ignored);
}

// ExifTool's complaints as one log line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

StackTagger::StackTagger(const fs::path& exiftool_path, const fs::path& config_path,
                         std::chrono::milliseconds time_limit)
    : exiftool_path_(exiftool_path), config_path_(config_path), time_limit_(time_limit) {
  check_trusted_file(config_path_);
  exif_.emplace(exiftool_path_, std::nullopt, kExifCommonArgs, time_limit_);
  dls_.emplace(exiftool_path_, config_path_, std::vector<std::string>{}, time_limit_);
}

std::optional<std::string> StackTagger::start_missing() {
  if (!dls_ || !dls_->running()) check_trusted_file(config_path_);
  try {
    if (!exif_ || !exif_->running()) {
      exif_.emplace(exiftool_path_, std::nullopt, kExifCommonArgs, time_limit_);
    }
    if (!dls_ || !dls_->running()) {
      dls_.emplace(exiftool_path_, config_path_, std::vector<std::string>{}, time_limit_);
    }
  } catch (const Error& e) {
    return e.what();
  }
  return std::nullopt;
}

std::optional<std::string> StackTagger::tag(const fs::path& stack, const fs::path& product,
                                            const StackTagValues& values, Mode mode,
                                            const fs::path& log_file) {
  // One start of ExifTool at most after a loss, so a program that dies on every stack, or is
  // gone, costs each stack two tries at most and never stops the run.
  std::string reason;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    remove_exiftool_copy(stack);
    if (const auto not_started = start_missing()) {
      reason = *not_started;
      break;
    }
    try {
      tag_once(stack, product, values, mode, log_file);
      return std::nullopt;
    } catch (const ExifToolLost& e) {
      reason = e.what();
    }
    if (attempt == 1) {
      write_to_log(
          product.string() + ": " + reason + "; ExifTool started again to tag it once more",
          log_file);
    }
  }
  remove_exiftool_copy(stack);
  return reason;
}

void StackTagger::tag_once(const fs::path& stack, const fs::path& product,
                           const StackTagValues& values, Mode mode, const fs::path& log_file) {
  try {
    const ExifToolResult exif =
        exif_->execute(passable(exif_tagging_arguments(stack, values, mode), product, log_file));
    if (exif.status != 0 || !exif.errors.empty()) {
      write_to_log(product.string() + ": EXIF tags " +
                       (exif.status != 0 ? "not written" : "written with warnings") + ": " +
                       one_line(exif.errors),
                   log_file);
    }
  } catch (const ExifToolLost&) {
    throw;
  } catch (const Error& e) {
    write_to_log(product.string() + ": EXIF tags not written: " + e.reason(), log_file);
  }

  std::string failure;  // for the log
  std::string why;      // for the operator
  try {
    const ExifToolResult dls =
        dls_->execute(passable(dls_tagging_arguments(stack, values), product, log_file));
    if (dls.status != 0) {
      why = "status " + std::to_string(dls.status) + ": " + one_line(dls.errors);
      failure = "ExifTool could not write the XMP-DLS tags (status " + std::to_string(dls.status) +
                "): " + one_line(dls.errors);
    }
  } catch (const ExifToolLost&) {
    throw;
  } catch (const Error& e) {
    why = e.reason();
    failure = "ExifTool could not write the XMP-DLS tags: " + e.reason();
  }
  if (!failure.empty()) {
    write_to_log(product.string() + ": " + failure, log_file);
    throw Error(Message(MessageId::dls_tagging_failed, product, why));
  }
}

}  // namespace radcal
