/*
 * Reads one TIFF's tags through exiv2 into a TagTable, and offers typed accessors plus GPS degree,
 * altitude and date-time helpers on top of it. getInfo sets up exiv2's logging once, checks that
 * the path is a regular TIFF, then reads the metadata while a DamageCollector points the
 * thread-local message list at its own vector, so damage that exiv2 only logs becomes an Error.
 * IFD0 and Exif entries are merged by tag number and converted by tag_value; GPS entries go to a
 * separate map. Every typed accessor goes through at or gps_at, then narrows the variant, throwing
 * Error naming the file and tag on a mismatch.
 */
#include "capture/metadata.hpp"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/regular_file.hpp"

namespace radcal {

namespace {

// exiv2 reports a damaged file (a value or directory beyond the end of the file, a strip outside
// it) only through its log, and then carries on with an emptied value. Those messages are
// collected per call and turn into an error; its complaints about XMP it cannot parse are
// noise, since the system never reads exiv2's XMP.
thread_local std::vector<std::string>* damage_messages = nullptr;

// A null list means no read is in progress on this thread, so messages logged outside getInfo are
// dropped. Trailing newlines and spaces are trimmed so the text fits in one message line. A
// message counts as damage when logged at error level, or when it mentions the data area even at
// warning level; one mentioning XMP is dropped either way.
void collect_exiv2_message(int level, const char* message) {
  if (damage_messages == nullptr || message == nullptr) return;
  std::string text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const bool about_xmp = text.find("XMP") != std::string::npos;
  const bool damage =
      level >= Exiv2::LogMsg::error || text.find("outside of the data area") != std::string::npos;
  if (damage && !about_xmp) damage_messages->push_back(text);
}

// call_once keeps this setup to a single run even when several threads call getInfo. Level warn is
// needed so that warning-level "outside of the data area" messages reach the handler at all.
void route_exiv2_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(collect_exiv2_message);
    Exiv2::XmpParser::initialize();
  });
}

// Collects exiv2's messages for the lifetime of one read.
class DamageCollector {
 public:
  // Built just before readMetadata and cleared in the destructor, so the handler never writes into
  // a vector that is gone, also when an exception leaves getInfo.
  DamageCollector() { damage_messages = &messages; }
  ~DamageCollector() { damage_messages = nullptr; }
  DamageCollector(const DamageCollector&) = delete;
  DamageCollector& operator=(const DamageCollector&) = delete;
  std::vector<std::string> messages;
};

// The first byte is the low one: bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Elements are decoded from the little-endian copy exiv2 gives, so that unsigned 32-bit values
// and rationals keep their full range.
TagElement element(Exiv2::TypeId type, const std::uint8_t* p) {
  // Signed types are read through the unsigned pattern and then cast to the signed width, so byte
  // 0xFF as signedByte gives -1. Unsigned LONG and IFD widen to int64, so values above 2^31 stay
  // positive. A rational is two consecutive 32-bit words, numerator first.
  switch (type) {
    case Exiv2::signedByte:
      return static_cast<std::int64_t>(static_cast<std::int8_t>(p[0]));
    case Exiv2::unsignedShort:
      return static_cast<std::int64_t>(u16(p));
    case Exiv2::signedShort:
      return static_cast<std::int64_t>(static_cast<std::int16_t>(u16(p)));
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
      return static_cast<std::int64_t>(u32(p));
    case Exiv2::signedLong:
      return static_cast<std::int64_t>(static_cast<std::int32_t>(u32(p)));
    case Exiv2::unsignedRational:
      return Rational{static_cast<std::int64_t>(u32(p)), static_cast<std::int64_t>(u32(p + 4))};
    case Exiv2::signedRational:
      return Rational{static_cast<std::int32_t>(u32(p)), static_cast<std::int32_t>(u32(p + 4))};
    // The bit pattern is rebuilt from little-endian words and copied into the floating type with
    // memcpy; for DOUBLE the low word comes first.
    case Exiv2::tiffFloat: {
      const std::uint32_t bits = u32(p);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return static_cast<double>(f);
    }
    case Exiv2::tiffDouble: {
      const std::uint64_t bits =
          static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    default:
      return std::int64_t{0};
  }
}

// A width of 0 marks types kept as raw bytes, so tag_value never calls element for them.
std::size_t element_size(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::signedByte:
      return 1;
    case Exiv2::unsignedShort:
    case Exiv2::signedShort:
      return 2;
    case Exiv2::unsignedLong:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd:
    case Exiv2::tiffFloat:
      return 4;
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffDouble:
      return 8;
    default:
      return 0;
  }
}

// The datum is copied in little-endian order whatever the file's byte order, which is the order
// element decodes. For ASCII only trailing NULs are removed; an embedded NUL stays in the text.
TagValue tag_value(const Exiv2::Exifdatum& datum) {
  Bytes raw(static_cast<std::size_t>(datum.size()));
  if (!raw.empty()) datum.copy(raw.data(), Exiv2::littleEndian);
  const auto type = datum.typeId();
  if (type == Exiv2::asciiString) {
    std::string text(raw.begin(), raw.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  const std::size_t size = element_size(type);
  if (size == 0) return raw;  // BYTE, UNDEFINED and anything unknown: the bytes as stored
  std::vector<TagElement> elements;
  // Bytes left over that are fewer than one element are ignored: 10 bytes of SHORT give 5
  // elements, 9 bytes give 4.
  for (std::size_t at = 0; at + size <= raw.size(); at += size) {
    elements.push_back(element(type, raw.data() + at));
  }
  // One element is returned bare, so callers see an int64 rather than a one-item sequence;
  // single_element accepts both forms.
  if (elements.size() == 1) {
    return std::visit([](const auto& e) -> TagValue { return e; }, elements.front());
  }
  return elements;
}

// Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not. month must be 1 to 12, which
// date_time checks before calling this.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

TagTable getInfo(const fs::path& path) {
  route_exiv2_messages();
  require_regular_file(path);
  TagTable table;
  table.file = path;
  try {
    // The type is checked before open, so a non-TIFF file gets its own message rather than an
    // exiv2 error.
    if (Exiv2::ImageFactory::getType(path.string()) != Exiv2::ImageType::tiff) {
      throw Error(Message(MessageId::tiff_not_tiff, path));
    }
    auto image = Exiv2::ImageFactory::open(path.string());
    DamageCollector damage;
    image->readMetadata();
    if (!damage.messages.empty()) {
      // Only the first collected message is reported.
      throw Error(Message(MessageId::tiff_damaged, path, damage.messages.front()));
    }
    // IFD0 first, then the Exif sub-directory over it: the Exif tag wins on the same number.
    std::map<std::uint16_t, const Exiv2::Exifdatum*> merged;
    const auto& exif = image->exifData();
    // All Image entries are stored before any Photo entry, so a Photo datum with the same tag
    // number overwrites the map slot. The pointers stay valid because exif outlives these loops.
    for (const char* group : {"Image", "Photo"}) {
      for (const auto& datum : exif) {
        if (datum.groupName() == group) merged[datum.tag()] = &datum;
      }
    }
    for (const auto& [number, datum] : merged) {
      // The pointers to the sub-directories are structure, not values.
      if (number == 0x8769 || number == 0x8825 || number == 0xA005) continue;
      table.tags[datum->tagName()] = tag_value(*datum);
    }
    for (const auto& datum : exif) {
      if (datum.groupName() != "GPSInfo") continue;
      // Any GPSInfo entry sets has_gps, even one dropped below for lacking a standard name.
      table.has_gps = true;
      const std::string name = datum.tagName();
      if (name.starts_with("0x")) continue;  // no standard GPS name: dropped
      table.gps[name] = tag_value(datum);
    }
  } catch (const Exiv2::AnyError& e) {
    // exiv2's own exceptions are rethrown as Error naming the file.
    throw Error(Message(MessageId::tiff_unreadable, path, e.what()));
  }
  return table;
}

// A missing tag throws rather than giving a default; callers that tolerate absence ask has first.
const TagValue& TagTable::at(const std::string& name) const {
  const auto it = tags.find(name);
  if (it == tags.end()) throw Error(Message(MessageId::tag_not_found, file, name));
  return it->second;
}

const TagValue& TagTable::gps_at(const std::string& name) const {
  // A missing GPS directory and a missing entry in it give different messages.
  if (!has_gps) throw Error(Message(MessageId::gps_directory_missing, file, name));
  const auto it = gps.find(name);
  if (it == gps.end()) throw Error(Message(MessageId::gps_tag_not_found, file, name));
  return it->second;
}

namespace {

std::string as_text(const TagTable& t, const std::string& name, const TagValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  throw Error(Message(MessageId::tag_not_text, t.file, name));
}

// 1024/4 gives 256; 7/2 and any zero denominator are refused; a double is never an integer.
bool element_integer(const TagElement& e, std::int64_t& out) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) {
    out = *i;
    return true;
  }
  // A whole-numbered rational (as some writers store a black level) is an integer too.
  if (const auto* r = std::get_if<Rational>(&e)) {
    if (r->denominator != 0 && r->numerator % r->denominator == 0) {
      out = r->numerator / r->denominator;
      return true;
    }
  }
  return false;
}

// A double always succeeds; a zero-denominator rational fails instead of giving infinity.
bool element_number(const TagElement& e, double& out) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) {
    out = static_cast<double>(*i);
    return true;
  }
  if (const auto* r = std::get_if<Rational>(&e)) {
    if (r->denominator == 0) return false;
    out = r->to_double();
    return true;
  }
  out = std::get<double>(e);
  return true;
}

// One numeric element, whether the table holds it bare or as a one-element sequence.
const TagElement* single_element(const TagValue& v, TagElement& scratch) {
  // Bare scalars are copied into the caller's scratch so that both forms yield a TagElement
  // pointer, valid only while scratch and v live. Text, bytes and sequences of any other length
  // give null.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return &(scratch = *i);
  if (const auto* r = std::get_if<Rational>(&v)) return &(scratch = *r);
  if (const auto* d = std::get_if<double>(&v)) return &(scratch = *d);
  if (const auto* seq = std::get_if<std::vector<TagElement>>(&v)) {
    if (seq->size() == 1) return &seq->front();
  }
  return nullptr;
}

std::int64_t as_integer(const TagTable& t, const std::string& name, const TagValue& v) {
  TagElement scratch;
  std::int64_t out = 0;
  const auto* e = single_element(v, scratch);
  if (e == nullptr || !element_integer(*e, out)) {
    throw Error(Message(MessageId::tag_not_integer, t.file, name));
  }
  return out;
}

double as_number(const TagTable& t, const std::string& name, const TagValue& v) {
  TagElement scratch;
  double out = 0;
  const auto* e = single_element(v, scratch);
  if (e == nullptr || !element_number(*e, out)) {
    throw Error(Message(MessageId::tag_not_number, t.file, name));
  }
  return out;
}

// The reference points into the table and lives as long as it.
const Bytes& as_bytes(const TagTable& t, const std::string& name, const TagValue& v) {
  if (const auto* b = std::get_if<Bytes>(&v)) return *b;
  throw Error(Message(MessageId::tag_not_bytes, t.file, name));
}

}  // namespace

// The lookup runs first, so a missing tag reports tag_not_found before any form error.
std::string TagTable::text(const std::string& name) const {
  return as_text(*this, name, at(name));
}
std::int64_t TagTable::integer(const std::string& name) const {
  return as_integer(*this, name, at(name));
}
double TagTable::number(const std::string& name) const {
  return as_number(*this, name, at(name));
}
const Bytes& TagTable::bytes(const std::string& name) const {
  return as_bytes(*this, name, at(name));
}
std::string TagTable::gps_text(const std::string& name) const {
  // GPS tags are named "GPSInfo ..." in messages so they are not mistaken for tags of the main
  // table.
  return as_text(*this, "GPSInfo " + name, gps_at(name));
}
const Bytes& TagTable::gps_bytes(const std::string& name) const {
  return as_bytes(*this, "GPSInfo " + name, gps_at(name));
}
double TagTable::gps_number(const std::string& name) const {
  return as_number(*this, "GPSInfo " + name, gps_at(name));
}

// A sequence passes only if every element is rational: the loop stops at the first other element
// and the size check then fails. An empty sequence passes as an empty vector.
std::vector<Rational> TagTable::gps_rationals(const std::string& name) const {
  const TagValue& v = gps_at(name);
  if (const auto* r = std::get_if<Rational>(&v)) return {*r};
  std::vector<Rational> out;
  if (const auto* seq = std::get_if<std::vector<TagElement>>(&v)) {
    for (const auto& e : *seq) {
      const auto* r = std::get_if<Rational>(&e);
      if (r == nullptr) break;
      out.push_back(*r);
    }
    if (out.size() == seq->size()) return out;
  }
  throw Error(Message(MessageId::gps_tag_not_rationals, file, name));
}

double decimal_degrees(const TagTable& table, const std::string& gps_tag) {
  const auto parts = table.gps_rationals(gps_tag);
  // Parts 35/1, 30/1, 36/1 give 35 + 0.5 + 0.01 = 35.51.
  if (parts.size() != 3) {
    throw Error(Message(MessageId::gps_tag_not_degrees, table.file,
                        gps_tag + " (" + std::to_string(parts.size()) + ")"));
  }
  // All three denominators are checked before any division.
  for (const auto& p : parts) {
    if (p.denominator == 0) {
      throw Error(Message(MessageId::gps_tag_zero_denominator, table.file, gps_tag));
    }
  }
  return parts[0].to_double() + parts[1].to_double() / 60.0 + parts[2].to_double() / 3600.0;
}

double altitude(const TagTable& table) {
  // Accepts an integer, rational or floating value.
  return table.gps_number("GPSAltitude");
}

DateTimeFields date_time(const TagTable& table, const std::string& tag) {
  const std::string text = table.text(tag);
  std::vector<std::string> fields{""};
  // Each ':' or ' ' starts a new field, so "YYYY:MM:DD HH:MM:SS" gives six fields, and a doubled
  // separator leaves an empty field.
  for (char c : text) {
    if (c == ':' || c == ' ') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  std::vector<int> numbers;
  for (const auto& f : fields) {
    // A field must be 1 to 9 digits, so stoi cannot overflow and signs are refused. Parsing stops
    // at the first bad field, and the count check below then fails.
    if (f.empty() || f.size() > 9 || f.find_first_not_of("0123456789") != std::string::npos) {
      break;
    }
    numbers.push_back(std::stoi(f));
  }
  if (fields.size() != 6 || numbers.size() != 6) {
    throw Error(Message(MessageId::date_time_malformed, table.file, tag + " \"" + text + "\""));
  }
  const DateTimeFields t{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
  // A field out of its range would move the sun silently; second 60 is a leap second. The field
  // is named by its letters in the form, which read the same in every language.
  const char* wrong = nullptr;
  // Digits only, so no field can be negative; the year is not limited.
  if (t.month < 1 || t.month > 12) {
    wrong = "MM";
  } else if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    wrong = "DD";
  } else if (t.hour > 23) {
    wrong = "hh";
  } else if (t.minute > 59) {
    wrong = "mm";
  } else if (t.second > 60) {
    wrong = "ss";
  }
  if (wrong != nullptr) {
    throw Error(Message(MessageId::date_time_out_of_range, table.file,
                        tag + " \"" + text + "\" (" + wrong + ")"));
  }
  return t;
}

}  // namespace radcal
