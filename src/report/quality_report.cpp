/*
 * Builds the run's quality report as one HTML page and writes it into the output folder.
 * write_quality_report reads the run record, and Page turns it into sections in a fixed order:
 * overview and fallback counts, track and irradiance charts, registration, panel, SIF thumbnails,
 * maps, then stages, products and status lines. Every picture is inlined as a base64 PNG data URI,
 * so the page needs no other file. Record values are shown in the catalogue's words, and panel,
 * SIF and map pictures that cannot be made leave a note in their place rather than stopping the
 * page.
 */
#include "report/quality_report.hpp"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <sstream>

#include "app/run_record.hpp"
#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "irradiance/flight_lines.hpp"
#include "maps/flight_maps.hpp"
#include "registration/default_homographies.hpp"
#include "registration/registration_report.hpp"
#include "report/charts.hpp"
#include "report/map_picture.hpp"
#include "report/pictures.hpp"

namespace radcal::report {

namespace {

namespace fs = std::filesystem;

// Escapes the characters that matter in element text and in double-quoted attributes, which is how
// every attribute on the page is written. Other characters, Chinese included, pass through byte by
// byte.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page's own words, all from the catalogue.
std::string say(MessageId id, const std::string& detail = {}) {
  // The message is built with an empty path, so only `detail` fills it.
  return message_text(Message(id, {}, detail));
}

// Two overloads for the two ways pictures arrive: std::string from the OpenCV pictures, QByteArray
// from the Qt charts.
std::string data_uri(const std::string& png) {
  const QByteArray bytes(png.data(), static_cast<int>(png.size()));
  return "data:image/png;base64," + bytes.toBase64().toStdString();
}

std::string data_uri(const QByteArray& png) {
  return "data:image/png;base64," + png.toBase64().toStdString();
}

std::string img(const std::string& uri, const std::string& alt, const char* cls = "") {
  return "<img class=\"" + std::string(cls) + "\" alt=\"" + escape(alt) + "\" src=\"" + uri + "\">";
}

// precision counts significant digits in the stream's default format: number(0.123456) gives
// "0.1235". At precision 4, a value of 10000 or more turns to exponent form, which is why the map
// sizes ask for 6. NaN and infinities show as a dash.
std::string number(double v, int precision = 4) {
  if (!std::isfinite(v)) return "–";
  std::ostringstream s;
  s.precision(precision);
  s << v;
  return s.str();
}

std::string note(const std::string& text) {
  return "<p class=\"note\">" + escape(text) + "</p>\n";
}

// A table in a box of its own that scrolls sideways when the table is wider than the screen, so
// that the page itself never does. Its cells keep to one line (Chinese would otherwise break
// after every character to fit), except in a table of `fields`, whose values may be long paths.
std::string table(const std::string& rows, const char* cls = "") {
  // The class is added only when one is given; "fields" is the class the style lets wrap.
  return std::string("<div class=\"table\"><table") +
         (*cls ? std::string(" class=\"") + cls + "\"" : "") + ">\n" + rows + "</table></div>\n";
}

std::string cell(const std::string& text) {
  return "<td>" + escape(text) + "</td>";
}
std::string number_cell(const std::string& text) {
  return "<td class=\"num\">" + escape(text) + "</td>";
}
std::string head(const std::string& text, const char* cls = "") {
  return std::string("<th") + (*cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
         escape(text) + "</th>";
}

// The words of the values the record keeps for programs. A value this program does not write
// (a record of another version) is shown as itself.
std::string run_outcome_words(const std::string& outcome) {
  static const std::pair<const char*, MessageId> kWords[] = {
      {"finished", MessageId::report_run_finished},
      {"refused", MessageId::report_run_refused},
      {"stopped", MessageId::report_run_stopped},
      {"failed", MessageId::report_run_failed},
      {"abandoned", MessageId::report_run_abandoned}};
  for (const auto& [value, id] : kWords)
    if (outcome == value) return say(id);
  return outcome;
}

std::string mode_words(const std::string& mode) {
  // A mode name that does not parse shows as recorded. Any parsed mode other than all-band is
  // shown as the three-band mode.
  const std::optional<Mode> m = mode_named(mode);
  if (!m) return mode;
  return say(*m == Mode::kAllBand ? MessageId::report_mode_all : MessageId::report_mode_three);
}

std::string registration_outcome_words(const std::string& outcome) {
  const std::optional<RegistrationOutcome> o = outcome_from_name(outcome);
  if (!o) return outcome;
  // Every enumerator has a case; the return after the switch covers a stored value outside them.
  switch (*o) {
    case RegistrationOutcome::estimated:
      return say(MessageId::report_outcome_estimated);
    case RegistrationOutcome::no_descriptors:
      return say(MessageId::report_outcome_no_descriptors);
    case RegistrationOutcome::too_few_match_lists:
      return say(MessageId::report_outcome_too_few_match_lists);
    case RegistrationOutcome::too_few_good_matches:
      return say(MessageId::report_outcome_too_few_good_matches);
    case RegistrationOutcome::no_model:
      return say(MessageId::report_outcome_no_model);
    case RegistrationOutcome::too_few_inliers:
      return say(MessageId::report_outcome_too_few_inliers);
  }
  return outcome;
}

std::string homographies_from_words(const std::string& from) {
  static const std::pair<const char*, MessageId> kWords[] = {
      {"registered in this run", MessageId::report_from_this_run},
      {"review windows", MessageId::report_from_review_windows},
      {"given", MessageId::report_from_region_file},
      {"panel finding", MessageId::report_from_panel_finding}};
  for (const auto& [value, id] : kWords)
    if (from == value) return say(id);
  return from;
}

// Regions are found by the panel finder or given (picked in the review windows, or a region file).
std::string regions_from_words(const std::string& from) {
  // Any other value shows as recorded.
  if (from == "panel finding") return say(MessageId::report_from_panel_finding);
  if (from == "given") return say(MessageId::report_regions_given);
  return from;
}

std::string stage_words(const std::string& stage) {
  static const std::pair<const char*, MessageId> kWords[] = {
      {"cal_gray_L", MessageId::report_stage_panel},
      {"cal_DIS", MessageId::report_stage_irradiance},
      {"georeference", MessageId::report_stage_georeference},
      {"cal_Image", MessageId::report_stage_stacks},
      {"cal_SIF", MessageId::report_stage_sif},
      {"cal_sun_f", MessageId::report_stage_sun_corrected},
      {"maps", MessageId::report_stage_maps}};
  for (const auto& [value, id] : kWords)
    if (stage == value) return say(id);
  return stage;
}

// A band falls back to a fixed homography ("Default A") or to the last one estimated for its
// slot, named by the prefix of the capture group it came from.
std::string fallback_words(const std::string& fallback, const std::vector<std::string>& prefixes) {
  // Example: "Default A", found among the all-band initial names, becomes the default-fallback
  // message with "A". A capture group's prefix becomes the earlier-estimate message, and anything
  // else shows as recorded. Only the all-band names are searched, whatever the run's mode.
  constexpr std::string_view kDefault = "Default ";
  for (const std::string& name : initial_fallback_names(Mode::kAllBand))
    if (fallback == name && name.starts_with(kDefault))
      return say(MessageId::report_fallback_default, name.substr(kDefault.size()));
  if (std::find(prefixes.begin(), prefixes.end(), fallback) != prefixes.end())
    return say(MessageId::report_fallback_earlier, fallback);
  return fallback;
}

// What the capture tags tell about one exposure.
struct ExposureTags {
  double lon = 0, lat = 0, yaw = 0, pitch = 0, roll = 0;
};

ExposureTags read_tags(const fs::path& file) {
  // Position comes from the EXIF GPS tags and attitude from the XMP DLS values. Errors from
  // reading the file are left to the callers, which turn them into notes.
  const TagTable table = getInfo(file);
  const XmpPacket packet = xmp_packet(table);
  return {decimal_degrees(table, "GPSLongitude"), decimal_degrees(table, "GPSLatitude"),
          read_xmp_value(packet, "<DLS:Yaw>"), read_xmp_value(packet, "<DLS:Pitch>"),
          read_xmp_value(packet, "<DLS:Roll>")};
}

// Sized for a desktop and a phone alike: tables scroll inside their box, pictures shrink to the
// width there is, and long paths break rather than widen the page.
const char* kStyle = R"(
body { font-family: "Noto Sans CJK SC", "AR PL UMing CN", "Liberation Sans", sans-serif;
       margin: 16px; color: #222; background: #fff; line-height: 1.5; }
h1 { font-size: 26px; } h2 { font-size: 20px; border-bottom: 2px solid #ccc; margin-top: 32px; }
h3 { font-size: 16px; }
p, pre { overflow-wrap: anywhere; }
div.table { overflow-x: auto; max-width: 100%; margin: 8px 0; }
table { border-collapse: collapse; }
td, th { border: 1px solid #bbb; padding: 3px 8px; font-size: 13px; text-align: left;
         vertical-align: top; white-space: nowrap; }
table.fields td, table.fields th { white-space: normal; }
table.fields td { overflow-wrap: anywhere; }
th { background: #eee; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
td.fallback, tr.fallback td { background: #f8c8c8; color: #a00000; font-weight: bold; }
.summary-ok { color: #176317; font-weight: bold; } .summary-bad { color: #b00000; font-weight: bold; }
.note { color: #7a5a00; }
img { max-width: 100%; height: auto; }
figure.map img { border: 1px solid #999; box-sizing: border-box; }
.tiles img, .sif img { margin: 4px; border: 1px solid #999; box-sizing: border-box;
                      max-width: calc(100% - 8px); }
figure { display: inline-block; margin: 4px; max-width: 100%; }
img.bar { vertical-align: middle; }
pre { background: #f4f4f4; padding: 8px; font-size: 12px; white-space: pre-wrap; }
)";

// Records in the page whether every picture loaded, for a browser check.
const char* kLoadCheck = R"(
<script>
window.addEventListener('load', function () {
  var images = document.images, loaded = 0, failed = [];
  for (var i = 0; i < images.length; ++i) {
    if (images[i].complete && images[i].naturalWidth > 0) ++loaded; else failed.push(images[i].alt);
  }
  var b = document.body;
  b.setAttribute('data-images-total', images.length);
  b.setAttribute('data-images-loaded', loaded);
  b.setAttribute('data-images-failed', failed.join('|'));
});
</script>
)";

// A status line of a band that fell back, as panel_fallback_line and fallback_line write it:
// "<who> <band> 配准回退: <outcome> (reference descriptors 147, other descriptors 2310, good
// matches 16, inliers 13); 改用 <fallback>".
const std::regex kFallbackStatusLine(
    R"(^(.+) (\S+) 配准回退: (.+) \(reference descriptors (\d+), other descriptors (\d+), )"
    R"(good matches (\d+), inliers (\d+)\); 改用 (.+)$)");

// Holds the output folder and the loaded record and renders each section to an HTML string. html
// calls the sections in page order. Product paths in the record are relative to folder_.
class Page {
 public:
  Page(const fs::path& folder, RecordedRun record) : folder_(folder), r_(std::move(record)) {
    // Prefixes are kept in capture order so that fallback_words can recognise a band that fell
    // back to an earlier group.
    for (const auto& g : r_.captures) prefixes_.push_back(g.prefix);
  }

  std::string html() {
    std::string body;
    body += overview();
    body += track_and_irradiance();
    body += registration();
    body += panel();
    body += sif();
    body += maps();
    body += stages_and_products();
    const std::string title = escape(say(MessageId::report_title));
    // The viewport line lets a phone browser lay the page out at its own width. kLoadCheck's
    // script runs on the load event and marks the body with how many images loaded.
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           title + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>" +
           title + "</h1>\n" + body + kLoadCheck + "</body>\n</html>\n";
  }

 private:
  // A path the settings lack shows as a dash, as a missing number does.
  static std::string text(const std::optional<fs::path>& path) {
    return path ? path->string() : std::string("–");
  }
  static std::string yes_no(bool value) {
    return say(value ? MessageId::report_yes : MessageId::report_no);
  }

  std::string overview() {
    const auto& s = r_.settings;
    const auto& f = r_.fallbacks;
    std::string out = "<h2>" + escape(say(MessageId::report_heading_overview)) + "</h2>\n";
    std::string rows;
    const auto row = [&](MessageId k, const std::string& v) {
      rows += "<tr>" + head(say(k)) + cell(v) + "</tr>\n";
    };
    row(MessageId::report_program, "radcal " + r_.program_version);
    row(MessageId::report_started, r_.started);
    row(MessageId::report_finished, r_.finished);
    row(MessageId::report_outcome, run_outcome_words(r_.outcome));
    row(MessageId::report_input_folder, text(s.input_folder));
    row(MessageId::report_output_folder, text(s.output_folder));
    row(MessageId::report_flat_field, text(s.flat_field));
    row(MessageId::report_grey_panel, text(s.grey_panel));
    row(MessageId::report_mode, mode_words(s.mode));
    row(MessageId::report_outputs_asked,
        yes_no(s.reflectance) + " / " + yes_no(s.irradiance) + " / " + yes_no(s.sif));
    // The version row appears only when the record's version differs from this program's, showing
    // both.
    if (r_.record_version != kRunRecordVersion)
      row(MessageId::report_record_versions,
          std::to_string(r_.record_version) + " / " + std::to_string(kRunRecordVersion));
    out += table(rows, "fields");

    // The summary is told from the counts, not the record's English sentence.
    const bool clean = f.panel_fallbacks == 0 && f.capture_fallbacks == 0;
    out += std::string("<p class=\"") + (clean ? "summary-ok" : "summary-bad") + "\">" +
           escape(say(clean ? MessageId::report_registration_clean
                            : MessageId::report_registration_fell_back)) +
           "</p>\n";
    std::string counts = "<tr><th></th>" + head(say(MessageId::report_estimated_count), "num") +
                         head(say(MessageId::report_fallback_count), "num") +
                         head(say(MessageId::report_total), "num") + "</tr>\n";
    // The estimated count is the total less the fallbacks: 12 tiles with 2 fallbacks show 10, 2
    // and 12. A row with any fallback gets the fallback colouring.
    const auto count_row = [&](MessageId what, int total, int fallbacks) {
      counts += std::string("<tr") + (fallbacks > 0 ? " class=\"fallback\"" : "") + ">" +
                head(say(what)) + number_cell(std::to_string(total - fallbacks)) +
                number_cell(std::to_string(fallbacks)) + number_cell(std::to_string(total)) +
                "</tr>\n";
    };
    count_row(MessageId::report_panel_tiles, f.panel_tiles, f.panel_fallbacks);
    count_row(MessageId::report_capture_bands, f.capture_bands, f.capture_fallbacks);
    out += table(counts);
    // The per-band details appear only when some band fell back.
    if (!clean) out += fallback_table();
    return out;
  }

  // One row per band that fell back, panel tiles first, as error.log lists them.
  std::string fallback_table() const {
    std::string rows = "<tr>" + head(say(MessageId::report_capture)) +
                       head(say(MessageId::report_band)) +
                       head(say(MessageId::report_registration_outcome)) +
                       head(say(MessageId::report_reference_descriptors), "num") +
                       head(say(MessageId::report_other_descriptors), "num") +
                       head(say(MessageId::report_good_matches), "num") +
                       head(say(MessageId::report_inliers), "num") +
                       head(say(MessageId::report_used_instead)) + "</tr>\n";
    const auto row = [&](const std::string& who, const std::string& band,
                         const RecordedRun::Registration& reg, const std::string& fallback) {
      rows += "<tr class=\"fallback\">" + cell(who) + cell(band) +
              cell(registration_outcome_words(reg.outcome)) +
              number_cell(std::to_string(reg.reference_descriptors)) +
              number_cell(std::to_string(reg.other_descriptors)) +
              number_cell(std::to_string(reg.good_matches)) +
              number_cell(std::to_string(reg.inliers)) + cell(fallback_words(fallback, prefixes_)) +
              "</tr>\n";
    };
    // A panel tile is listed only when it has both a fallback and its registration figures, while
    // capture bands always carry their figures.
    if (r_.panel)
      for (const auto& g : r_.panel->groups)
        for (const auto& t : g.tiles)
          if (t.fallback && t.registration)
            row(say(MessageId::report_panel_capture, g.prefix), t.band, *t.registration,
                *t.fallback);
    for (const auto& g : r_.captures)
      for (const auto& b : g.bands)
        if (b.fallback) row(g.prefix, b.band, b.registration, *b.fallback);
    return table(rows);
  }

  // Row of the irradiance matrix that holds `band` nm, or -1.
  int irradiance_row(int band) const {
    if (!r_.irradiance) return -1;
    const auto& bands = r_.irradiance->bands;
    const auto it = std::find(bands.begin(), bands.end(), band);
    // Example: bands 717, 761 and 800 make 761 row 1.
    return it == bands.end() ? -1 : static_cast<int>(it - bands.begin());
  }

  std::string track_and_irradiance() {
    std::string out = "<h2>" + escape(say(MessageId::report_heading_track)) + "</h2>\n";
    std::vector<ExposureTags> tags;
    for (const auto& g : r_.captures) {
      // Only the first file of each group is read, standing for the whole exposure.
      try {
        if (g.files.empty()) throw Error(Message(MessageId::capture_group_empty));
        tags.push_back(read_tags(g.files.front()));
      } catch (const std::exception& e) {
        out += note(say(MessageId::report_track_lacks_exposure, e.what()));
        // One exposure without tags empties the whole track: a shorter list would no longer line
        // up index by index with the irradiance values and flight lines.
        tags.clear();
        break;
      }
    }
    std::vector<double> yaw;
    for (const auto& t : tags) yaw.push_back(t.yaw);
    // get_course returns the flight lines as lists of exposure indices, worked out from the yaw
    // readings.
    const std::vector<FlightLine> lines = get_course(yaw);
    std::vector<int> line_of(tags.size(), -1);
    std::vector<std::pair<int, int>> spans;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // line_of maps each exposure to its line, -1 when it lies on none. spans keeps each line's
      // first and last index: a line of exposures 3 to 17 gives (3, 17).
      for (std::size_t k : lines[l]) line_of[k] = static_cast<int>(l);
      spans.emplace_back(static_cast<int>(lines[l].front()), static_cast<int>(lines[l].back()));
    }

    // The track is coloured by the 761 nm irradiance only when the record holds one value for
    // each exposure drawn (a run that stopped in the stack stage registered fewer).
    int row761 = irradiance_row(761);
    // row761 becomes -1 when the 761 nm row's count differs from the exposures read, as when the
    // tags were cleared above.
    if (row761 >= 0 &&
        r_.irradiance->values[static_cast<std::size_t>(row761)].size() != tags.size())
      row761 = -1;
    std::vector<TrackPoint> points;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      double value = 0;
      if (row761 >= 0) value = r_.irradiance->values[static_cast<std::size_t>(row761)][k];
      points.push_back({tags[k].lon, tags[k].lat, value, line_of[k]});
    }
    std::vector<TrackPoint> panel_points;
    if (r_.panel) {
      for (const auto& g : r_.panel->groups) {
        try {
          if (g.files.empty()) throw Error(Message(MessageId::capture_group_empty));
          const ExposureTags t = read_tags(g.files.front());
          // Panel captures carry no value and no line. Unlike an exposure, a panel group that
          // fails is left out on its own, with its note.
          panel_points.push_back({t.lon, t.lat, 0, -1});
        } catch (const std::exception& e) {
          out += note(say(MessageId::report_track_lacks_panel, e.what()));
        }
      }
    }
    out += img(data_uri(track_chart(points, panel_points, row761 >= 0)),
               say(MessageId::report_track), "chart") +
           "\n";
    if (row761 < 0) out += note(say(MessageId::report_track_not_coloured));

    if (r_.irradiance) {
      std::vector<Series> series;
      const auto& e = *r_.irradiance;
      for (std::size_t b = 0; b < e.bands.size(); ++b)
        series.push_back({QStringLiteral("%1 nm").arg(e.bands[b]), e.values[b]});
      const std::string title = say(MessageId::report_irradiance_by_band);
      out +=
          "<h3>" + escape(title) + "</h3>\n" +
          img(data_uri(exposure_chart(
                  QString::fromStdString(title),
                  QString::fromStdString(say(MessageId::report_irradiance_axis)), series, spans)),
              title, "chart") +
          "\n";
    }
    // The sun-correction section sits between the irradiance and attitude charts and shares their
    // flight-line boundaries.
    out += sun_correction(spans);
    if (!tags.empty()) {
      std::vector<double> pitch, roll;
      // Pitch and roll share one chart and one angle axis.
      for (const auto& t : tags) pitch.push_back(t.pitch), roll.push_back(t.roll);
      const std::string title = say(MessageId::report_attitude);
      const auto q = [](MessageId id) { return QString::fromStdString(say(id)); };
      out +=
          "<h3>" + escape(title) + "</h3>\n" +
          img(data_uri(exposure_chart(
                  q(MessageId::report_attitude_readings), q(MessageId::report_angle_axis),
                  {{q(MessageId::report_pitch), pitch}, {q(MessageId::report_roll), roll}}, spans)),
              title, "chart") +
          "\n";
    }
    return out;
  }

  // The factors the sun-corrected reflectance was scaled with, along the flight, and the one line
  // that says which reflectance the maps take.
  std::string sun_correction(const std::vector<std::pair<int, int>>& spans) {
    // Nothing is shown when no reflectance was asked for, and a fixed sentence when the record has
    // no sun correction.
    if (!r_.settings.reflectance) return {};
    if (!r_.sun_corrected) {
      return "<p>反射率地图使用反射率配准图像（本次运行未做辐照度校正）。</p>\n";
    }
    const auto& s = *r_.sun_corrected;
    std::vector<Series> series;
    for (std::size_t b = 0; b < s.bands.size(); ++b) {
      Series band{QStringLiteral("%1 nm").arg(s.bands[b]), {}};
      for (const auto& c : s.captures)
        band.values.push_back(c.factors ? (*c.factors)[b] : std::nan(""));
      series.push_back(std::move(band));
    }
    std::string out =
        "<h3>辐照度校正系数</h3>\n" +
        img(data_uri(exposure_chart(QStringLiteral("辐照度校正系数 (定标板处 / 曝光时辐照度)"),
                                    QStringLiteral("系数"), series, spans)),
            "辐照度校正系数", "chart") +
        "\n";
    for (const auto& c : s.captures)
      if (c.refused) out += note(*c.refused);
    return out + "<p>反射率地图优先使用辐照度校正反射率（反射率配准图像_辐照度校正" +
           (s.fluorescence_free_761 ? "，761 nm 已去除荧光" : "") +
           "），无则使用反射率配准图像。</p>\n";
  }

  std::string registration() {
    std::string out = "<h2>" + escape(say(MessageId::report_heading_registration)) + "</h2>\n";
    // A run with no capture groups gets a note instead of a table.
    if (r_.captures.empty()) return out + note(say(MessageId::report_no_captures));
    out += "<p>" + escape(say(MessageId::report_registration_legend)) + "</p>\n";
    // Column heads come from the first capture group's bands, so each row's cells are read against
    // those heads in that order.
    std::string rows = "<tr>" + head(say(MessageId::report_exposure));
    for (const auto& b : r_.captures.front().bands) rows += head(b.band);
    rows += "</tr>\n";
    for (const auto& g : r_.captures) {
      rows += "<tr>" + cell(g.prefix);
      for (const auto& b : g.bands) {
        // Each cell shows the inlier count and the outcome, and after a fallback an arrow to what
        // was used instead.
        std::string words = std::to_string(b.registration.inliers) + "，" +
                            registration_outcome_words(b.registration.outcome);
        if (b.fallback) words += " → " + fallback_words(*b.fallback, prefixes_);
        rows += std::string("<td") + (b.fallback ? " class=\"fallback\"" : "") + ">" +
                escape(words) + "</td>";
      }
      rows += "</tr>\n";
    }
    return out + table(rows);
  }

  std::string panel() {
    std::string out = "<h2>" + escape(say(MessageId::report_heading_panel)) + "</h2>\n";
    if (!r_.panel) return out + note(say(MessageId::report_no_panel));
    const auto& p = *r_.panel;
    out += "<p>" +
           escape(say(MessageId::report_homographies_from,
                      homographies_from_words(p.homographies_from))) +
           "</p>\n";
    if (p.regions_from)
      out += "<p>" +
             escape(say(MessageId::report_regions_from, regions_from_words(*p.regions_from))) +
             "</p>\n";
    for (const auto& g : p.groups) {
      out += "<h3>" + escape(g.prefix) + "</h3>\n<div class=\"tiles\">";
      std::string rows = "<tr>" + head(say(MessageId::report_band)) +
                         head(say(MessageId::report_registration_outcome)) +
                         head(say(MessageId::report_reference_descriptors), "num") +
                         head(say(MessageId::report_other_descriptors), "num") +
                         head(say(MessageId::report_good_matches), "num") +
                         head(say(MessageId::report_inliers), "num") + "</tr>\n";
      for (const auto& t : g.tiles) {
        // The tile number indexes the group's files and also picks the sensor and the canvas
        // offset inside panel_tile_png.
        const fs::path& file = g.files[static_cast<std::size_t>(t.tile)];
        const bool fallback = t.fallback.has_value();
        try {
          // A picture that cannot be made becomes a note, and the tile's table row below is still
          // added.
          out +=
              img(data_uri(panel_tile_png(file, t.tile, t.homography,
                                          t.region.value_or(PanelRect{}), fallback, t.found_panel)),
                  g.prefix + " " + t.band);
        } catch (const std::exception& e) {
          out += note(e.what());
        }
        // Tiles without registration figures get no table row.
        if (t.registration) {
          const auto& reg = *t.registration;
          std::string words = registration_outcome_words(reg.outcome);
          if (fallback) words += " → " + fallback_words(*t.fallback, prefixes_);
          rows += std::string("<tr") + (fallback ? " class=\"fallback\"" : "") + ">" +
                  cell(t.band) + cell(words) +
                  number_cell(std::to_string(reg.reference_descriptors)) +
                  number_cell(std::to_string(reg.other_descriptors)) +
                  number_cell(std::to_string(reg.good_matches)) +
                  number_cell(std::to_string(reg.inliers)) + "</tr>\n";
        }
      }
      // The pictures of a group close their box before its table, so the table sits under all its
      // tiles.
      out += "</div>\n" + table(rows);
    }
    out += "<h3>" + escape(say(MessageId::report_panel_radiance)) + "</h3>\n";
    std::string rows = "<tr>" + head(say(MessageId::report_panel_group));
    // One column per panel band, in the order p.bands lists them.
    for (int b : p.bands) rows += head(std::to_string(b) + " nm", "num");
    rows += "</tr>\n";
    for (const auto& g : p.groups) {
      rows += "<tr>" + cell(g.prefix);
      // A group without radiance gets a row with only its prefix.
      if (g.radiance)
        for (double v : *g.radiance) rows += number_cell(number(v));
      rows += "</tr>\n";
    }
    // The mean row is written in header cells so that it stands apart from the groups.
    if (p.radiance_mean) {
      rows += "<tr>" + head(say(MessageId::report_mean));
      for (double v : *p.radiance_mean) rows += head(number(v), "num");
      rows += "</tr>\n";
    }
    return out + table(rows);
  }

  std::string sif() {
    std::string out = "<h2>" + escape(say(MessageId::report_heading_sif)) + "</h2>\n";
    std::vector<fs::path> images;
    // Recorded products are relative and were checked to lie inside the output folder.
    for (const fs::path& p : r_.products)
      if (p.string().ends_with("_SIF.tif")) images.push_back(folder_ / p);
    // Up to three samples: first, middle and last. With 5 images that is indices 0, 2 and 4; with
    // 2 images, 0 and 1; with 1, index 0 alone.
    if (images.empty()) return out + note(say(MessageId::report_no_sif));
    std::vector<fs::path> chosen = {images.front()};
    if (images.size() > 2) chosen.push_back(images[images.size() / 2]);
    if (images.size() > 1) chosen.push_back(images.back());
    try {
      // All chosen images share one colour scale. Its ends, to 3 significant digits, are printed
      // on either side of the bar.
      const SifThumbnails t = sif_thumbnails(chosen);
      out += "<p>" + escape(say(MessageId::report_sif_legend)) + "</p>\n<div class=\"sif\">";
      for (std::size_t i = 0; i < chosen.size(); ++i)
        out += "<figure>" + img(data_uri(t.png[i]), chosen[i].filename().string()) +
               "<figcaption>" + escape(chosen[i].filename().string()) + "</figcaption></figure>";
      out += "</div>\n<p>" + number(t.low, 3) + " " +
             img(data_uri(t.colour_bar_png), say(MessageId::report_colour_bar), "bar") + " " +
             number(t.high, 3) + "</p>\n";
    } catch (const std::exception& e) {
      out += note(e.what());
    }
    return out;
  }

  // The SIF and NDVI mosaics under the footprints and the track, when the record lists them: a
  // folder without maps has no such section.
  std::string maps() {
    // Products are compared as recorded relative paths, so a mosaic counts only under exactly this
    // path.
    const auto listed = [&](const fs::path& p) {
      return std::find(r_.products.begin(), r_.products.end(), p) != r_.products.end();
    };
    const bool footprints = listed(kFootprintsFile);
    // A product counts as a map when its first path component is the map folder.
    const bool any_mosaic = std::any_of(
        r_.products.begin(), r_.products.end(),
        [](const fs::path& p) { return !p.empty() && *p.begin() == fs::path(kMapFolder); });
    // The section appears when the footprints or any map-folder product is listed. It shows a note
    // when neither the SIF nor the NDVI mosaic is listed.
    if (!footprints && !any_mosaic) return {};
    std::string out = "<h2>" + escape(say(MessageId::report_heading_maps)) + "</h2>\n";
    struct Shown {
      fs::path mosaic;
      MessageId title;
      MapColours colours;
    };
    std::vector<Shown> shown;
    for (const Shown& s :
         {Shown{fs::path(kMapFolder) / kSifMosaicName, MessageId::report_map_sif, MapColours::kSif},
          Shown{fs::path(kMapFolder) / kNdviMosaicName, MessageId::report_map_ndvi,
                MapColours::kIndex}})
      if (listed(s.mosaic)) shown.push_back(s);
    if (shown.empty()) return out + note(say(MessageId::report_maps_none_shown));
    out += "<p>" + escape(say(MessageId::report_maps_legend)) + "</p>\n";
    std::optional<fs::path> outlines;
    // The same footprints are drawn over every mosaic shown.
    if (footprints) outlines = folder_ / kFootprintsFile;
    for (const Shown& s : shown) {
      const std::string title = say(s.title);
      out += "<h3>" + escape(title) + "</h3>\n";
      try {
        const MapPicture m = map_picture(folder_ / s.mosaic, outlines, s.colours);
        // Ground size is rounded to whole metres; precision 6 keeps sizes below a million metres
        // out of exponent form.
        const std::string size = number(std::round(m.ground_width_m), 6) + " × " +
                                 number(std::round(m.ground_height_m), 6);
        out += "<figure class=\"map\">" + img(data_uri(m.png), title) + "<figcaption>" +
               escape(say(MessageId::report_map_ground_size, size)) +
               "</figcaption></figure>\n<p>" +
               img(data_uri(m.colour_bar_png), say(MessageId::report_colour_bar), "bar") + "</p>\n";
      } catch (const std::exception& e) {
        out += note(e.what());
      }
    }
    return out;
  }

  std::string stages_and_products() {
    std::string out = "<h2>" + escape(say(MessageId::report_heading_stages)) + "</h2>\n";
    std::string rows = "<tr>" + head(say(MessageId::report_stage)) +
                       head(say(MessageId::report_seconds), "num") + "</tr>\n";
    for (const auto& s : r_.stages)
      rows += "<tr>" + cell(stage_words(s.stage)) + number_cell(number(s.seconds, 3)) + "</tr>\n";
    // Stage durations are shown to 3 significant digits, in the order the record lists the stages.
    out += table(rows);
    out += "<h2>" + escape(say(MessageId::report_heading_products)) + "</h2>\n<pre>";
    for (const fs::path& p : r_.products) out += escape(p.string()) + "\n";
    // Stacks kept without their tags are listed between the products and the status lines.
    out += "</pre>\n" + untagged() + "<h2>" + escape(say(MessageId::report_heading_status)) +
           "</h2>\n<pre>";
    for (const auto& l : r_.status_lines) out += escape(status_line_words(l)) + "\n";
    return out + "</pre>\n";
  }

  // Status lines are kept as the run showed them; a band's fallback line is told again in the
  // page's words, every other line (the workflow's own, the catalogue's) as it is.
  std::string status_line_words(const std::string& line) const {
    // A status line may carry the window's "-> " prefix; it is set aside for the match and put
    // back in front afterwards.
    constexpr std::string_view kArrow = "-> ";
    const bool arrow = line.starts_with(kArrow);
    const std::string rest = arrow ? line.substr(kArrow.size()) : line;
    std::smatch m;
    // regex_match must match the whole line, and any other line is returned unchanged, prefix
    // included.
    if (!std::regex_match(rest, m, kFallbackStatusLine)) return line;
    // Example: "-> <who> 717 配准回退: <outcome> (reference descriptors 147, other descriptors 2310,
    // good matches 16, inliers 13); 改用 Default A" keeps "-> <who> 717" and translates the outcome.
    // It joins the four counts as "147 / 2310 / 16 / 13" and names the fallback through
    // fallback_words.
    return (arrow ? std::string(kArrow) : std::string()) + m[1].str() + " " + m[2].str() + " " +
           say(MessageId::report_fell_back) + "：" + registration_outcome_words(m[3].str()) + "（" +
           say(MessageId::report_counts,
               m[4].str() + " / " + m[5].str() + " / " + m[6].str() + " / " + m[7].str()) +
           "）；" + say(MessageId::report_used_instead) + fallback_words(m[8].str(), prefixes_);
  }

  // Stacks kept without their tags, marked as fallbacks are.
  std::string untagged() const {
    // Nothing is shown when every stack kept its tags.
    if (r_.untagged.empty()) return "";
    std::string rows = "<tr>" + head(say(MessageId::report_product)) +
                       head(say(MessageId::report_reason)) + "</tr>\n";
    for (const auto& u : r_.untagged)
      rows += "<tr class=\"fallback\">" + cell(u.product.string()) + cell(u.reason) + "</tr>\n";
    return "<h3>" + escape(say(MessageId::report_heading_untagged)) + "</h3>\n" + table(rows);
  }

  fs::path folder_;
  RecordedRun r_;
  std::vector<std::string> prefixes_;  // of the capture groups, which a band may fall back to
};

}  // namespace

fs::path write_quality_report(const fs::path& output_folder) {
  // Anything read_run_record or the page throws leaves no report file, and finish_run tells it as
  // a fault.
  Page page(output_folder, read_run_record(output_folder));
  const fs::path path = output_folder / kQualityReportName;
  // The whole page is built in memory first and then written in one call.
  write_whole_file(path, page.html());
  return path;
}

}  // namespace radcal::report
