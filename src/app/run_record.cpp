/*
 * Turns a RunRecord into the JSON text of run.json. run_record_json lays out a fixed set of
 * top-level keys, each filled by one helper that converts one part of the record and writes null
 * where the run did not make that part, so every key is present in every record.
 * summarise_fallbacks counts registration fallbacks over panel tiles and capture bands, and its
 * counts go into the record together with their summary line. Product paths inside the output
 * folder are stored relative to it.
 */
#include "app/run_record.hpp"

#include <opencv2/imgproc.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "irradiance/dis.hpp"
#include "panel/panel_registration.hpp"

namespace radcal {

namespace {

using nlohmann::json;

// The switch names every RunOutcome; "unknown" is reached only by a value cast from outside the
// enumeration.
const char* outcome_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Finished:
      return "finished";
    case RunOutcome::Refused:
      return "refused";
    case RunOutcome::Stopped:
      return "stopped";
    case RunOutcome::Failed:
      return "failed";
    case RunOutcome::Abandoned:
      return "abandoned";
  }
  return "unknown";
}

// An absent path becomes null, not an empty string, so a reader can tell an option left unset.
json path_json(const std::optional<fs::path>& path) {
  return path ? json(path->string()) : json(nullptr);
}

json matrix_json(const cv::Matx33d& m) {
  return json::array({json::array({m(0, 0), m(0, 1), m(0, 2)}),
                      json::array({m(1, 0), m(1, 1), m(1, 2)}),
                      json::array({m(2, 0), m(2, 1), m(2, 2)})});
}

// The panel's outline on the composite canvas (tile offset included), straightened to within a
// pixel: a few corners rather than every edge pixel.
json found_panel_json(const FoundPanel& panel, int tile) {
  std::vector<cv::Point> corners;
  // approxPolyDP with an epsilon of one pixel on a closed curve keeps only the corners; each x is
  // then shifted by whole tile widths, so tile 2's point (10, 5) lands at (10 + 2 * kTileWidth,
  // 5).
  cv::approxPolyDP(panel.outline, corners, 1.0, true);
  json outline = json::array();
  for (const cv::Point& p : corners) outline.push_back({p.x + kTileWidth * tile, p.y});
  return outline;
}

json registration_json(const RegistrationReport& r) {
  return {{"outcome", outcome_name(r.outcome)},
          {"reference_descriptors", r.counts.reference_descriptors},
          {"other_descriptors", r.counts.other_descriptors},
          {"good_matches", r.counts.good_matches},
          {"inliers", r.counts.inliers}};
}

json settings_json(const Settings& s) {
  json reflectances = json::object();
  // Keys are wavelengths as strings because JSON object keys must be strings; gray_f is read by
  // acquisition band index b.
  for (int b = 0; b < band_count(s.mode); ++b)
    reflectances[std::to_string(wavelength_nm(b))] = s.gray_f[static_cast<std::size_t>(b)];
  // Integer switches become booleans by comparing with 1, so any other value is recorded as false.
  return {{"input_folder", path_json(s.tif_input_path)},
          {"output_folder", path_json(s.tif_output_path)},
          {"flat_field", path_json(s.NU_input_path)},
          {"grey_panel", path_json(s.NU_gray_path)},
          {"mode", std::string(mode_name(s.mode))},
          {"channel_num", channel_num(s.mode)},
          {"reflectance", s.radiation_f == 1},
          {"irradiance", s.DIS_out == 1},
          {"sif", s.SIF_out == 1},
          {"fixed_point", s.point_out == 1},
          {"stop_on_panel_fallback", s.stop_on_panel_fallback},
          {"sun_corrected_reflectance", s.sun_corrected_reflectance},
          {"standard_reflectances", reflectances},
          {"exiftool", s.exiftool_path.string()},
          {"dem", path_json(s.dem)},
          {"maps", s.maps}};
}

json panel_json(const RunRecord& r) {
  const Settings& s = r.settings;
  // No panel images chosen means no panel section, though the key is still written, as null.
  if (!s.gray_path) return nullptr;
  json j;
  json bands = json::array();
  for (int b = 0; b < band_count(s.mode); ++b) bands.push_back(wavelength_nm(b));
  j["bands"] = bands;
  j["homographies_from"] = r.panel_homographies_from;
  // Regions count as found by panel finding whenever the settings hold found panels, else as
  // given.
  j["regions_from"] = s.found_panels ? "panel finding" : "given";
  json groups = json::array();
  const std::vector<CaptureGroup>& panel_groups = r.flight.panel_groups;
  for (std::size_t g = 0; g < panel_groups.size(); ++g) {
    const std::vector<fs::path> files = panel_groups[g].files();
    json group;
    group["prefix"] = panel_groups[g].prefix;
    json names = json::array(), tiles = json::array();
    for (std::size_t t = 0; t < files.size(); ++t) {
      names.push_back(files[t].string());
      json tile;
      tile["tile"] = t;
      tile["band"] = band_tag(files[t]);
      tile["homography"] = nullptr;
      tile["registration"] = nullptr;
      tile["fallback"] = nullptr;
      // Each per-tile source may be absent or shorter than the group's files, so every lookup is
      // bounds-checked; a missing homography, registration or fallback stays null, while a missing
      // region or found panel leaves its key out.
      if (r.panel_homographies && g < r.panel_homographies->size() &&
          t < (*r.panel_homographies)[g].size() && (*r.panel_homographies)[g][t])
        tile["homography"] = matrix_json(to_matx(*(*r.panel_homographies)[g][t]));
      if (r.panel_registration && g < r.panel_registration->size() &&
          t < (*r.panel_registration)[g].size() && (*r.panel_registration)[g][t]) {
        const RegistrationReport& report = *(*r.panel_registration)[g][t];
        tile["registration"] = registration_json(report);
        // The fallback is named only for a tile whose registration was not estimated.
        if (!report.estimated()) tile["fallback"] = kPanelFallbackName;
      }
      if (s.gray_area.groups && g < s.gray_area.groups->size() &&
          t < (*s.gray_area.groups)[g].size())
        tile["region"] = (*s.gray_area.groups)[g][t];
      if (s.found_panels && g < s.found_panels->size() && t < (*s.found_panels)[g].size())
        tile["found_panel"] = found_panel_json((*s.found_panels)[g][t], static_cast<int>(t));
      tiles.push_back(tile);
    }
    group["files"] = names;
    group["tiles"] = tiles;
    // A group gets its radiance only when the panel radiance has a row for it.
    if (r.panel_radiance && g < r.panel_radiance->gray_L_all.size())
      group["radiance"] = r.panel_radiance->gray_L_all[g];
    groups.push_back(group);
  }
  j["groups"] = groups;
  j["radiance_mean"] = r.panel_radiance ? json(r.panel_radiance->gray_L) : json(nullptr);
  return j;
}

json captures_json(const RunRecord& r) {
  json groups = json::array();
  for (const auto& g : r.captures) {
    json files = json::array(), bands = json::array();
    for (const auto& f : g.files) files.push_back(f.string());
    for (const auto& b : g.bands) {
      json band = registration_json(b.report);
      band["band"] = b.band;
      band["slot"] = sensor_offset(b.sensor);
      band["homography"] = matrix_json(b.homography);
      band["fallback"] = b.fallback.empty() ? json(nullptr) : json(b.fallback);
      bands.push_back(band);
    }
    groups.push_back({{"prefix", g.prefix}, {"files", files}, {"bands", bands}});
  }
  return groups;
}

json irradiance_json(const RunRecord& r) {
  if (!r.irradiance) return nullptr;
  json bands = json::array();
  // Bands are listed in stack order and captures by prefix in the record's capture order; E_all
  // and Gain_dls_all are written as held.
  for (int band : stack_order(r.settings.mode)) bands.push_back(wavelength_nm(band));
  json prefixes = json::array();
  for (const auto& g : r.captures) prefixes.push_back(g.prefix);
  return {{"units", "W m-2 nm-1"},
          {"bands", bands},
          {"captures", prefixes},
          {"values", r.irradiance->E_all},
          {"dls_gain", r.irradiance->Gain_dls_all}};
}

std::string relative_to(const fs::path& file, const std::optional<fs::path>& folder) {
  if (!folder) return file.string();
  // lexically_relative touches no disk. With folder /out, /out/sif/a.tif becomes sif/a.tif, while
  // /data/a.tif gives ../data/a.tif and so keeps its full path; an empty result, for paths with
  // nothing in common, also keeps the file whole.
  const fs::path rel = file.lexically_relative(*folder);
  return rel.empty() || rel.native().starts_with("..") ? file.string() : rel.string();
}

json sun_corrected_json(const RunRecord& r) {
  if (!r.sun_corrected) return nullptr;
  const SunCorrectedStageResult& s = *r.sun_corrected;
  const Mode mode = r.settings.mode;
  json bands = json::array(), panel = json::array();
  for (int band : stack_order(mode)) {
    bands.push_back(wavelength_nm(band));
    // Bands are walked in stack order but panel_irradiance is indexed by the band's own number, so
    // each entry lines up with its wavelength in bands; a band past the vector's end gets null.
    panel.push_back(static_cast<std::size_t>(band) < s.panel_irradiance.size()
                        ? json(s.panel_irradiance[static_cast<std::size_t>(band)])
                        : json(nullptr));
  }
  json captures = json::array();
  for (const SunCorrection& c : s.captures) {
    // A refused capture keeps its entry: factors and product become null when empty, and refused
    // holds the refusal's text.
    captures.push_back(
        {{"prefix", c.prefix},
         {"factors", c.factors.empty() ? json(nullptr) : json(c.factors)},
         {"refused", c.refused ? json(message_text(*c.refused)) : json(nullptr)},
         {"product", c.product.empty()
                         ? json(nullptr)
                         : json(relative_to(c.product, r.settings.tif_output_path))}});
  }
  return {{"folder", kSunCorrectedFolder},
          {"factors", "E_panel / E_exposure per band"},
          {"bands", bands},
          {"panel_irradiance", panel},
          {"fluorescence_free_761", s.fluorescence_free_761},
          {"captures", captures}};
}

json point_json(const GroundPoint& p) {
  return json::array({p.lon, p.lat});
}

// Every exposure's ground geometry, so that maps can be made from a finished output folder.
json georeferencing_json(const RunRecord& r) {
  // Null when the run stopped before placing its exposures; each control row holds five numbers in
  // the order the "control" key spells out, and left_out is null when unset.
  if (!r.georeferencing) return nullptr;
  const FlightGeometry& g = *r.georeferencing;
  json exposures = json::array();
  for (const ExposureGeometry& e : g.exposures) {
    json control = json::array(), outline = json::array();
    for (const ControlPoint& c : e.control)
      control.push_back(json::array({c.pixel, c.line, c.lon, c.lat, c.height}));
    for (const GroundPoint& p : e.outline) outline.push_back(point_json(p));
    exposures.push_back({{"prefix", e.prefix},
                         {"time", e.time},
                         {"line", e.line},
                         {"height_m", e.height_m},
                         {"yaw_deg", e.yaw_deg},
                         {"pitch_deg", e.pitch_deg},
                         {"roll_deg", e.roll_deg},
                         {"position", point_json(e.position)},
                         {"nadir", point_json(e.nadir)},
                         {"control", control},
                         {"outline", outline},
                         {"left_out", e.left_out ? json(*e.left_out) : json(nullptr)}});
  }
  json panel = json::array();
  for (const GroundPoint& p : g.panel_captures) panel.push_back(point_json(p));
  return {{"coordinates", "WGS 84 longitude, latitude (degrees); heights m"},
          {"control", "pixel, line (GDAL), longitude, latitude, height"},
          {"heading_source", g.heading_source},
          {"dem", g.dem ? json(*g.dem) : json(nullptr)},
          {"exposures", exposures},
          {"panel_captures", panel}};
}

}  // namespace

const char* program_version() {
  // RADCAL_VERSION must be defined as a string when this file is compiled.
  return RADCAL_VERSION;
}

FallbackSummary summarise_fallbacks(const RunRecord& record) {
  FallbackSummary summary;
  // Panel tiles are counted only where a report exists, so a null entry is neither a tile nor a
  // fallback; with 8 reports of which 2 are not estimated, panel_tiles is 8 and panel_fallbacks 2.
  if (record.panel_registration) {
    for (const auto& group : *record.panel_registration)
      for (const auto& tile : group)
        if (tile) {
          ++summary.panel_tiles;
          if (!tile->estimated()) ++summary.panel_fallbacks;
        }
    // The panel lines are assigned first and capture lines appended after, so panel fallbacks
    // always come before capture fallbacks in lines.
    summary.lines = panel_fallback_lines(record.flight.panel_groups, *record.panel_registration);
  }
  for (const auto& group : record.captures)
    for (const auto& band : group.bands) {
      ++summary.capture_bands;
      // Every capture band is counted; only those not estimated add a fallback and a line.
      if (band.report.estimated()) continue;
      ++summary.capture_fallbacks;
      summary.lines.push_back(fallback_line(group.prefix, band.band, band.report, band.fallback));
    }
  return summary;
}

std::string fallback_summary_line(const FallbackSummary& s) {
  // With no fallbacks each total is repeated as "N of N": 8 tiles and 48 bands give "registration:
  // 8 of 8 panel tiles and 48 of 48 capture bands estimated, no fallbacks".
  if (s.panel_fallbacks == 0 && s.capture_fallbacks == 0) {
    return "registration: " + std::to_string(s.panel_tiles) + " of " +
           std::to_string(s.panel_tiles) + " panel tiles and " + std::to_string(s.capture_bands) +
           " of " + std::to_string(s.capture_bands) + " capture bands estimated, no fallbacks";
  }
  // Any fallback switches to counts of fallbacks out of totals; a run without panel reports gives
  // "0 of 0 panel tiles".
  return "registration fallbacks: " + std::to_string(s.panel_fallbacks) + " of " +
         std::to_string(s.panel_tiles) + " panel tiles, " + std::to_string(s.capture_fallbacks) +
         " of " + std::to_string(s.capture_bands) + " capture bands (see error.log)";
}

nlohmann::json run_record_json(const RunRecord& r) {
  json j;
  j["record"] = "radcal run record";
  j["record_version"] = kRunRecordVersion;
  j["program"] = {{"name", "radcal"}, {"version", program_version()}};
  j["started"] = r.started;
  j["finished"] = r.finished;
  j["outcome"] = outcome_text(r.outcome);
  j["settings"] = settings_json(r.settings);

  json inputs;
  // capture_files flattens every group's files in group order; panel_images comes from the chosen
  // panel images and is empty when none were chosen.
  json capture_files = json::array();
  for (const auto& g : r.captures)
    for (const auto& f : g.files) capture_files.push_back(f.string());
  inputs["capture_files"] = capture_files;
  json panel_images = json::array();
  if (r.settings.gray_path)
    for (const auto& f : *r.settings.gray_path) panel_images.push_back(f.string());
  inputs["panel_images"] = panel_images;
  inputs["flat_field"] = path_json(r.settings.NU_input_path);
  inputs["grey_panel"] = path_json(r.settings.NU_gray_path);
  j["inputs"] = inputs;

  j["panel"] = panel_json(r);
  j["registration"] = {{"captures", captures_json(r)}};
  // The summary is computed once, so the counts and the summary line stored beside them agree.
  const FallbackSummary summary = summarise_fallbacks(r);
  j["fallbacks"] = {
      {"panel_tiles", summary.panel_tiles},        {"panel_fallbacks", summary.panel_fallbacks},
      {"capture_bands", summary.capture_bands},    {"capture_fallbacks", summary.capture_fallbacks},
      {"summary", fallback_summary_line(summary)}, {"lines", summary.lines}};
  j["irradiance"] = irradiance_json(r);
  j["sun_corrected"] = sun_corrected_json(r);
  j["georeferencing"] = georeferencing_json(r);
  json stages = json::array();
  for (const auto& s : r.stages) stages.push_back({{"stage", s.stage}, {"seconds", s.seconds}});
  j["stages"] = stages;
  json products = json::array();
  // Products and untagged stacks are stored relative to the output folder when they lie inside it,
  // else with their full path.
  for (const auto& p : r.products) products.push_back(relative_to(p, r.settings.tif_output_path));
  j["products"] = products;
  json untagged = json::array();
  for (const auto& u : r.untagged)
    untagged.push_back(
        {{"product", relative_to(u.product, r.settings.tif_output_path)}, {"reason", u.reason}});
  j["untagged"] = untagged;
  j["status_lines"] = r.status_lines;
  return j;
}

void write_run_record(const fs::path& output_folder, const RunRecord& record) {
  // The whole text, dumped with a one-space indent and a final newline, is built before
  // write_whole_file is called, so an exception while building it leaves any earlier run.json as
  // it was.
  write_whole_file(output_folder / kRunRecordName, run_record_json(record).dump(1) + "\n");
}

}  // namespace radcal
