// run.json read back: every field looked up by name and checked for its type, so that a record
// cut short, edited by hand or written by another version is refused naming the field instead of
// being read past its end.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/run_record.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"

namespace radcal {

namespace {

using nlohmann::json;

// The value that the top-level "record" field must equal. A file that parses as JSON but carries
// another value, or none, is refused as not a run record.
constexpr const char* kRecordKind = "radcal run record";

// Gives the phrase that refusals use for a value's type. Signed and unsigned integers both read "a
// whole number", and floats read "a number", so 2.5 where a count is wanted is refused with "a
// whole number expected, a number found".
const char* type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "text";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "a whole number";
    case json::value_t::number_float:
      return "a number";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

// Looks fields up by their path from the record's top ("panel.groups[0].tiles[2].band") and
// refuses, naming that path, what is missing or of another type.
class Reader {
 public:
  // version_note is appended to every refusal this reader throws; read_run_record leaves it empty
  // when the record's version matches the program's.
  Reader(fs::path file, std::string version_note)
      : file_(std::move(file)), version_note_(std::move(version_note)) {}

  // Builds the field's path before the lookup so that a refusal can name it. For example, where
  // "panel" and key "bands" give "panel.bands", and an empty where gives just "bands". A parent
  // that is not an object is refused under the parent's own path, not the key's.
  const json& field(const json& object, const std::string& where, const char* key) const {
    const std::string path = where.empty() ? key : where + "." + key;
    if (!object.is_object()) mistyped(object, where, "an object");
    const auto it = object.find(key);
    if (it == object.end())
      throw Error(Message(MessageId::run_record_field_missing, file_, path + version_note_));
    return *it;
  }
  // For example, "panel.groups" and 2 give "panel.groups[2]".
  static std::string item(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
  }
  static std::string member(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
  }

  // Always throws, so callers may check a size or type, call this, and then index or use the value
  // on the next line.
  [[noreturn]] void mistyped(const json& v, const std::string& path, const char* expected) const {
    throw Error(
        Message(MessageId::run_record_field_mistyped, file_,
                path + ": " + expected + " expected, " + type_word(v) + " found" + version_note_));
  }

  std::string text(const json& v, const std::string& path) const {
    if (!v.is_string()) mistyped(v, path, "text");
    return v.get<std::string>();
  }
  // The bounds check runs before get<int>, so an integer outside 32 bits is refused instead of
  // being cut short; for example, 3000000000 is refused. A float such as 2.0 is refused too,
  // because it is not stored as an integer.
  int whole(const json& v, const std::string& path) const {
    if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN ||
        v.get<std::int64_t>() > INT32_MAX)
      mistyped(v, path, "a whole number");
    return v.get<int>();
  }
  // Accepts both integers and floats, so 1 and 1.0 both read as 1.0.
  double number(const json& v, const std::string& path) const {
    if (!v.is_number()) mistyped(v, path, "a number");
    return v.get<double>();
  }
  bool boolean(const json& v, const std::string& path) const {
    if (!v.is_boolean()) mistyped(v, path, "a boolean");
    return v.get<bool>();
  }
  // Returns its argument after the check, so list_of can test the type and then index into the
  // same value.
  const json& list(const json& v, const std::string& path) const {
    if (!v.is_array()) mistyped(v, path, "a list");
    return v;
  }

  // The field of `object` at `key`, read with `read`.
  template <typename Read>
  auto at(const json& object, const std::string& where, const char* key, Read read) const {
    // The reader receives the parent path joined with the key, so nested reads build full paths
    // such as "settings.mode" and "registration.captures[0].bands[1].band".
    return read(field(object, where, key), member(where, key));
  }
  // Null (or, when `may_lack` is set, absent) gives none.
  template <typename Read>
  auto optional_at(const json& object, const std::string& where, const char* key, Read read,
                   bool may_lack = false) const -> std::optional<decltype(read(object, where))> {
    // may_lack only skips a key that is absent from an object. A parent that is not an object
    // still reaches field() and is refused there. Without may_lack, the key must be present even
    // when its value is null: "fallback": null gives none, while a missing "fallback" is refused.
    if (may_lack && object.is_object() && !object.contains(key)) return std::nullopt;
    const json& v = field(object, where, key);
    if (v.is_null()) return std::nullopt;
    return read(v, member(where, key));
  }
  template <typename Read>
  auto list_of(const json& v, const std::string& path, Read read) const {
    // The element type is whatever `read` returns; decltype only names that type and does not call
    // `read`.
    std::vector<decltype(read(v, path))> out;
    list(v, path);
    // Each element is read with its indexed path, and the first bad element throws, so a partly
    // filled list is never returned.
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(read(v[i], item(path, i)));
    return out;
  }

  // These readers capture `this`, so each lambda is valid only while its Reader lives; every call
  // here uses them straight away.
  auto texts() const {
    return [this](const json& v, const std::string& p) { return text(v, p); };
  }
  auto paths() const {
    return [this](const json& v, const std::string& p) { return fs::path(text(v, p)); };
  }
  auto wholes() const {
    return [this](const json& v, const std::string& p) { return whole(v, p); };
  }
  auto numbers() const {
    return [this](const json& v, const std::string& p) { return number(v, p); };
  }
  auto booleans() const {
    return [this](const json& v, const std::string& p) { return boolean(v, p); };
  }
  template <typename Read>
  auto lists(Read read) const {
    return [this, read](const json& v, const std::string& p) { return list_of(v, p, read); };
  }

  const fs::path& file() const { return file_; }
  const std::string& version_note() const { return version_note_; }

 private:
  fs::path file_;
  std::string version_note_;  // appended to a refusal of a record of another version
};

// Reads the five counts straight from `v`. capture() passes the band object itself, so there these
// fields sit beside "band". panel_group() passes the nested "registration" object instead.
RecordedRun::Registration registration(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::Registration g;
  g.outcome = r.at(v, p, "outcome", r.texts());
  g.reference_descriptors = r.at(v, p, "reference_descriptors", r.wholes());
  g.other_descriptors = r.at(v, p, "other_descriptors", r.wholes());
  g.good_matches = r.at(v, p, "good_matches", r.wholes());
  g.inliers = r.at(v, p, "inliers", r.wholes());
  return g;
}

Homography homography(const Reader& r, const json& v, const std::string& p) {
  // The rows are first read as lists of any length, and only then is the 3 by 3 shape checked, so
  // a refusal says what was expected rather than failing mid-read.
  const auto rows = r.list_of(v, p, r.lists(r.numbers()));
  Homography h{};
  if (rows.size() != 3) r.mistyped(v, p, "3 rows of 3 numbers");
  for (std::size_t i = 0; i < 3; ++i) {
    if (rows[i].size() != 3) r.mistyped(v[i], Reader::item(p, i), "3 numbers");
    // Row-major: rows[1][2] lands in h[5].
    for (std::size_t j = 0; j < 3; ++j) h[3 * i + j] = rows[i][j];
  }
  return h;
}

template <std::size_t N>
std::array<int, N> whole_numbers(const Reader& r, const json& v, const std::string& p) {
  const std::vector<int> values = r.list_of(v, p, r.wholes());
  if (values.size() != N) r.mistyped(v, p, N == 4 ? "4 whole numbers" : "2 whole numbers");
  std::array<int, N> out{};
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

RecordedRun::RecordedSettings settings(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::RecordedSettings s;
  s.input_folder = r.optional_at(v, p, "input_folder", r.paths());
  s.output_folder = r.optional_at(v, p, "output_folder", r.paths());
  s.flat_field = r.optional_at(v, p, "flat_field", r.paths());
  s.grey_panel = r.optional_at(v, p, "grey_panel", r.paths());
  s.mode = r.at(v, p, "mode", r.texts());
  s.channel_num = r.at(v, p, "channel_num", r.wholes());
  s.reflectance = r.at(v, p, "reflectance", r.booleans());
  s.irradiance = r.at(v, p, "irradiance", r.booleans());
  s.sif = r.at(v, p, "sif", r.booleans());
  s.fixed_point = r.at(v, p, "fixed_point", r.booleans());
  s.stop_on_panel_fallback = r.at(v, p, "stop_on_panel_fallback", r.booleans());
  // These optional flags are read only when present; a missing key leaves the member as
  // RecordedSettings initialises it, while a present but non-boolean value is refused.
  if (v.contains("sun_corrected_reflectance"))
    s.sun_corrected_reflectance = r.at(v, p, "sun_corrected_reflectance", r.booleans());
  // dem may be absent or null, both giving none, unlike the paths above, which must be present
  // even when null.
  s.dem = r.optional_at(v, p, "dem", r.paths(), true);
  if (v.contains("maps")) s.maps = r.at(v, p, "maps", r.booleans());
  const json& reflectances = r.field(v, p, "standard_reflectances");
  const std::string rp = Reader::member(p, "standard_reflectances");
  if (!reflectances.is_object()) r.mistyped(reflectances, rp, "an object");
  // Each key is a band name in nm that must parse as a whole int from its first character to its
  // last. "750" gives 750, while "750nm" stops before "nm" and is refused, as is an empty name.
  // Bands arrive in the JSON object's key order, which is sorted as text.
  for (const auto& [band, value] : reflectances.items()) {
    int nm = 0;
    const auto [end, ec] = std::from_chars(band.data(), band.data() + band.size(), nm);
    if (ec != std::errc() || end != band.data() + band.size())
      r.mistyped(value, rp + "." + band, "a band in nm as its name");
    s.standard_reflectances.emplace_back(nm, r.number(value, rp + "." + band));
  }
  s.exiftool = r.at(v, p, "exiftool", r.texts());
  return s;
}

RecordedRun::Capture capture(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::Capture c;
  c.prefix = r.at(v, p, "prefix", r.texts());
  c.files = r.at(v, p, "files", r.lists(r.paths()));
  // The band's registration counts are read from the band object itself, beside "band" and
  // "fallback"; "fallback" must be present but may be null.
  c.bands = r.at(v, p, "bands", r.lists([&r](const json& b, const std::string& bp) {
    RecordedRun::CaptureBand band;
    band.band = r.at(b, bp, "band", r.texts());
    band.registration = registration(r, b, bp);
    band.fallback = r.optional_at(b, bp, "fallback", r.texts());
    return band;
  }));
  return c;
}

RecordedRun::PanelGroup panel_group(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::PanelGroup g;
  g.prefix = r.at(v, p, "prefix", r.texts());
  // files must be read before tiles, because each tile's index is checked against g.files.size();
  // with three files, tile 3 and tile -1 are both refused.
  g.files = r.at(v, p, "files", r.lists(r.paths()));
  g.tiles = r.at(v, p, "tiles", r.lists([&r, &g](const json& t, const std::string& tp) {
    RecordedRun::PanelTile tile;
    tile.tile = r.at(t, tp, "tile", r.wholes());
    if (tile.tile < 0 || static_cast<std::size_t>(tile.tile) >= g.files.size())
      r.mistyped(t["tile"], Reader::member(tp, "tile"), "the index of one of the group's files");
    tile.band = r.at(t, tp, "band", r.texts());
    tile.homography =
        r.optional_at(t, tp, "homography",
                      [&r](const json& h, const std::string& hp) { return homography(r, h, hp); });
    tile.registration = r.optional_at(
        t, tp, "registration",
        [&r](const json& reg, const std::string& rp) { return registration(r, reg, rp); });
    tile.fallback = r.optional_at(t, tp, "fallback", r.texts());
    // region may be absent or null, but when present it must be exactly four whole numbers.
    tile.region = r.optional_at(
        t, tp, "region",
        [&r](const json& rect, const std::string& rp) { return whole_numbers<4>(r, rect, rp); },
        true);
    // found_panel is read only when present, as a list of [x, y] pairs of whole numbers.
    if (t.contains("found_panel"))
      tile.found_panel =
          r.at(t, tp, "found_panel", r.lists([&r](const json& pt, const std::string& pp) {
            return whole_numbers<2>(r, pt, pp);
          }));
    return tile;
  }));
  // radiance may be absent or null; when present it is a plain list of numbers.
  g.radiance = r.optional_at(v, p, "radiance", r.lists(r.numbers()), true);
  return g;
}

RecordedRun::Panel panel(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::Panel panel;
  panel.bands = r.at(v, p, "bands", r.lists(r.wholes()));
  panel.homographies_from = r.at(v, p, "homographies_from", r.texts());
  // regions_from may be absent, whereas radiance_mean below must be present but may be null.
  panel.regions_from = r.optional_at(v, p, "regions_from", r.texts(), true);
  panel.groups =
      r.at(v, p, "groups",
           r.lists([&r](const json& g, const std::string& gp) { return panel_group(r, g, gp); }));
  panel.radiance_mean = r.optional_at(v, p, "radiance_mean", r.lists(r.numbers()));
  return panel;
}

RecordedRun::Irradiance irradiance(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::Irradiance e;
  e.bands = r.at(v, p, "bands", r.lists(r.wholes()));
  e.values = r.at(v, p, "values", r.lists(r.lists(r.numbers())));
  const std::string vp = Reader::member(p, "values");
  // values must hold one row per band, and every row must be as long as the first. For example,
  // bands [750, 760] with values [[1, 2], [3]] is refused at "irradiance.values[1]". Two empty
  // lists pass.
  if (e.values.size() != e.bands.size())
    r.mistyped(v["values"], vp, "one row per band of irradiance.bands");
  for (std::size_t b = 1; b < e.values.size(); ++b)
    if (e.values[b].size() != e.values.front().size())
      r.mistyped(v["values"][b], Reader::item(vp, b), "a row as long as the first");
  return e;
}

RecordedRun::SunCorrected sun_corrected(const Reader& r, const json& v, const std::string& p) {
  RecordedRun::SunCorrected s;
  // bands is read before captures because each capture's factors, when not null, must have one
  // entry per band.
  s.bands = r.at(v, p, "bands", r.lists(r.wholes()));
  s.fluorescence_free_761 = r.at(v, p, "fluorescence_free_761", r.booleans());
  s.captures = r.at(v, p, "captures", r.lists([&r, &s](const json& c, const std::string& cp) {
    RecordedRun::SunCorrected::Capture capture;
    capture.prefix = r.at(c, cp, "prefix", r.texts());
    capture.factors = r.optional_at(c, cp, "factors", r.lists(r.numbers()));
    if (capture.factors && capture.factors->size() != s.bands.size())
      r.mistyped(c["factors"], Reader::member(cp, "factors"), "one factor per band of bands");
    capture.refused = r.optional_at(c, cp, "refused", r.texts());
    return capture;
  }));
  return s;
}

// [longitude, latitude]
GroundPoint ground_point(const Reader& r, const json& v, const std::string& p) {
  // Exactly two numbers, longitude first; three or one are refused naming the path.
  const std::vector<double> values = r.list_of(v, p, r.numbers());
  if (values.size() != 2) r.mistyped(v, p, "[longitude, latitude]");
  return {values[0], values[1]};
}

ExposureGeometry exposure_geometry(const Reader& r, const json& v, const std::string& p) {
  ExposureGeometry e;
  e.prefix = r.at(v, p, "prefix", r.texts());
  e.time = r.at(v, p, "time", r.texts());
  e.line = r.at(v, p, "line", r.wholes());
  e.height_m = r.at(v, p, "height_m", r.numbers());
  e.yaw_deg = r.at(v, p, "yaw_deg", r.numbers());
  e.pitch_deg = r.at(v, p, "pitch_deg", r.numbers());
  e.roll_deg = r.at(v, p, "roll_deg", r.numbers());
  // One reader serves position, nadir and each outline point, so all three share the [longitude,
  // latitude] shape and refusal.
  const auto point = [&r](const json& x, const std::string& xp) { return ground_point(r, x, xp); };
  e.position = r.at(v, p, "position", point);
  e.nadir = r.at(v, p, "nadir", point);
  e.control = r.at(v, p, "control", r.lists([&r](const json& c, const std::string& cp) {
    const std::vector<double> values = r.list_of(c, cp, r.numbers());
    // The five numbers go into ControlPoint in the order given: pixel, line, longitude, latitude,
    // height.
    if (values.size() != 5) r.mistyped(c, cp, "[pixel, line, longitude, latitude, height]");
    return ControlPoint{values[0], values[1], values[2], values[3], values[4]};
  }));
  e.outline = r.at(v, p, "outline", r.lists(point));
  e.left_out = r.optional_at(v, p, "left_out", r.texts());
  return e;
}

FlightGeometry flight_geometry(const Reader& r, const json& v, const std::string& p) {
  FlightGeometry g;
  g.heading_source = r.at(v, p, "heading_source", r.texts());
  // Here dem is plain text that must be present but may be null, unlike the settings' dem, which
  // may also be absent.
  g.dem = r.optional_at(v, p, "dem", r.texts());
  g.exposures = r.at(v, p, "exposures", r.lists([&r](const json& e, const std::string& ep) {
    return exposure_geometry(r, e, ep);
  }));
  g.panel_captures =
      r.at(v, p, "panel_captures",
           r.lists([&r](const json& x, const std::string& xp) { return ground_point(r, x, xp); }));
  return g;
}

// A product's recorded path: relative, and inside the output folder also once links are followed,
// since the report reads what it names.
fs::path product(const Reader& r, const fs::path& folder, const json& v, const std::string& p) {
  // The lexical checks come first and touch no disk: an empty path, an absolute path or any ".."
  // part is refused. Only then are both paths resolved through links, and the recorded path must
  // lie below the folder. A link inside the folder that points elsewhere fails the prefix test.
  const fs::path path = r.text(v, p);
  bool inside = !path.empty() && path.is_relative();
  for (const fs::path& part : path) inside = inside && part != "..";
  if (inside) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    // When resolving the folder fails, the second resolution is skipped and ec stays set, so the
    // path is refused.
    const fs::path full = ec ? fs::path() : fs::weakly_canonical(folder / path, ec);
    const auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    // base must be a whole prefix of full, with at least one part after it, so "." resolves to the
    // folder itself and is refused. The recorded relative path is returned, not the resolved one.
    inside = !ec && b == base.end() && f != full.end();
  }
  if (!inside)
    throw Error(Message(MessageId::run_record_path_outside, r.file(),
                        p + " \"" + path.string() + "\"" + r.version_note()));
  return path;
}

// The record `file` as JSON, known to be a run record by its "record" field.
json record_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened is refused as missing, before any parsing.
  if (!in) throw Error(Message(MessageId::run_record_missing, file));
  json j;
  try {
    j = json::parse(in);
  } catch (const json::exception& e) {
    throw Error(Message(MessageId::run_record_not_json, file, e.what()));
  }
  // contains() is checked first, so j["record"] never inserts a key. A record value that is not
  // text fails the comparison and is refused the same way.
  if (!j.is_object() || !j.contains("record") || j["record"] != kRecordKind)
    throw Error(Message(MessageId::run_record_not_json, file,
                        std::string("its \"record\" field is not \"") + kRecordKind + "\""));
  return j;
}

}  // namespace

RecordedRun read_run_record(const fs::path& output_folder) {
  const fs::path file = output_folder / kRunRecordName;
  // The returned structure is built field by field, and the first bad field throws, so no partly
  // read RecordedRun leaves this function.
  const json j = record_json(file);

  RecordedRun run;
  const Reader plain(file, "");
  // record_version is read with a reader that has no note, because the note depends on it; a bad
  // record_version is refused without one. If the record says 2 and kRunRecordVersion is 3, every
  // later refusal ends with " (record_version 2; this program writes version 3)".
  run.record_version = plain.at(j, "", "record_version", plain.wholes());
  const Reader r(file, run.record_version == kRunRecordVersion
                           ? std::string()
                           : " (record_version " + std::to_string(run.record_version) +
                                 "; this program writes version " +
                                 std::to_string(kRunRecordVersion) + ")");
  // "program" must be an object; its "version" is refused under the path "program.version".
  run.program_version = r.at(r.field(j, "", "program"), "program", "version", r.texts());
  run.started = r.at(j, "", "started", r.texts());
  run.finished = r.at(j, "", "finished", r.texts());
  run.outcome = r.at(j, "", "outcome", r.texts());
  run.settings = r.at(j, "", "settings",
                      [&r](const json& v, const std::string& p) { return settings(r, v, p); });
  run.captures =
      r.at(r.field(j, "", "registration"), "registration", "captures",
           r.lists([&r](const json& v, const std::string& p) { return capture(r, v, p); }));
  // panel and irradiance must be present but may be null; sun_corrected and georeferencing may
  // also be absent.
  run.panel = r.optional_at(j, "", "panel",
                            [&r](const json& v, const std::string& p) { return panel(r, v, p); });
  const json& f = r.field(j, "", "fallbacks");
  run.fallbacks.panel_tiles = r.at(f, "fallbacks", "panel_tiles", r.wholes());
  run.fallbacks.panel_fallbacks = r.at(f, "fallbacks", "panel_fallbacks", r.wholes());
  run.fallbacks.capture_bands = r.at(f, "fallbacks", "capture_bands", r.wholes());
  run.fallbacks.capture_fallbacks = r.at(f, "fallbacks", "capture_fallbacks", r.wholes());
  run.fallbacks.summary = r.at(f, "fallbacks", "summary", r.texts());
  run.fallbacks.lines = r.at(f, "fallbacks", "lines", r.lists(r.texts()));
  run.irradiance = r.optional_at(j, "", "irradiance", [&r](const json& v, const std::string& p) {
    return irradiance(r, v, p);
  });
  run.sun_corrected = r.optional_at(
      j, "", "sun_corrected",
      [&r](const json& v, const std::string& p) { return sun_corrected(r, v, p); }, true);
  run.georeferencing = r.optional_at(
      j, "", "georeferencing",
      [&r](const json& v, const std::string& p) { return flight_geometry(r, v, p); }, true);
  run.stages = r.at(j, "", "stages", r.lists([&r](const json& v, const std::string& p) {
    return StageTime{r.at(v, p, "stage", r.texts()), r.at(v, p, "seconds", r.numbers())};
  }));
  // Every listed product passes the containment check against the output folder, so one path
  // outside it refuses the whole record.
  run.products = r.at(j, "", "products", r.lists([&](const json& v, const std::string& p) {
    return product(r, output_folder, v, p);
  }));
  // untagged is read only when present; each entry pairs a checked product path with its reason
  // text.
  if (j.contains("untagged"))
    run.untagged = r.at(j, "", "untagged", r.lists([&](const json& v, const std::string& p) {
      return RecordedRun::Untagged{r.at(v, p, "product",
                                        [&](const json& f, const std::string& fp) {
                                          return product(r, output_folder, f, fp);
                                        }),
                                   r.at(v, p, "reason", r.texts())};
    }));
  run.status_lines = r.at(j, "", "status_lines", r.lists(r.texts()));
  return run;
}

// Only the record kind and the products field are checked; other fields are kept as they were read
// and written back.
void add_recorded_products(const fs::path& output_folder, const std::vector<fs::path>& products) {
  const fs::path file = output_folder / kRunRecordName;
  json j = record_json(file);
  // The returned value is unused, and this refusal carries no version note.
  Reader(file, "").field(j, "", "products");  // refused naming the field when it is missing
  json& listed = j["products"];
  if (!listed.is_array())
    throw Error(Message(MessageId::run_record_field_mistyped, file,
                        std::string("products: a list expected, ") + type_word(listed) + " found"));
  for (const fs::path& p : products) {
    // Each product is listed relative to the output folder with forward slashes, and a path
    // already listed is skipped, so repeated calls do not duplicate entries.
    const std::string relative = p.lexically_relative(output_folder).generic_string();
    if (std::find(listed.begin(), listed.end(), relative) == listed.end())
      listed.push_back(relative);
  }
  // As write_run_record writes it.
  write_whole_file(file, j.dump(1) + "\n");
}

}  // namespace radcal
