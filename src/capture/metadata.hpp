#pragma once
// The one reader of TIFF/EXIF/GPS tags: IFD0 merged with the Exif sub-directory (Exif wins on the
// same tag number), and the GPS directory as a nested table.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct Rational {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;
  double to_double() const {
    return static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  bool operator==(const Rational&) const = default;
};

// One element of a numeric tag (SHORT/LONG/SSHORT/SLONG, RATIONAL/SRATIONAL, FLOAT/DOUBLE).
using TagElement = std::variant<std::int64_t, Rational, double>;

// ASCII -> text (no terminating NUL); one numeric element -> that element; several -> sequence;
// BYTE and UNDEFINED -> raw bytes.
using TagValue =
    std::variant<std::string, std::int64_t, Rational, double, std::vector<TagElement>, Bytes>;

struct TagTable {
  fs::path file;                         // the image the tags came from, for messages
  std::map<std::string, TagValue> tags;  // by standard name, or by number ("0x1234") if none
  std::map<std::string, TagValue> gps;   // the "GPSInfo" entry; empty when there is no GPS IFD
  bool has_gps = false;

  // "GPSInfo" is held apart in `gps`; has("GPSInfo") tells whether the image has a GPS directory.
  bool has(const std::string& name) const {
    return name == "GPSInfo" ? has_gps : tags.count(name) != 0;
  }
  // These throw Error naming the file and the tag when it is missing or of the wrong form.
  const TagValue& at(const std::string& name) const;
  const TagValue& gps_at(const std::string& name) const;
  std::string text(const std::string& name) const;
  std::int64_t integer(const std::string& name) const;
  double number(const std::string& name) const;  // integer, rational or float, as a double
  const Bytes& bytes(const std::string& name) const;
  std::string gps_text(const std::string& name) const;
  const Bytes& gps_bytes(const std::string& name) const;
  std::vector<Rational> gps_rationals(const std::string& name) const;
  double gps_number(const std::string& name) const;
};

// Reads the tags of one image file. Throws Error when it cannot be opened or is no TIFF.
TagTable getInfo(const fs::path& path);

// degrees + minutes / 60 + seconds / 3600 of "GPSLatitude" or "GPSLongitude"; the hemisphere
// reference is not applied, so the result is never negative.
double decimal_degrees(const TagTable& table, const std::string& gps_tag);
// "GPSAltitude" in metres; "GPSAltitudeRef" is not applied.
double altitude(const TagTable& table);

struct DateTimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// "YYYY:MM:DD HH:MM:SS" split at every ':' and ' ', as the camera wrote it.
DateTimeFields date_time(const TagTable& table, const std::string& tag = "DateTime");

}  // namespace radcal
