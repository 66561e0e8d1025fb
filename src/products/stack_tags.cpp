#include "products/stack_tags.hpp"

#include <type_traits>
#include <variant>

#include "capture/xmp_reader.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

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

}  // namespace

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

}  // namespace radcal
