// run.json written and read back through its one checked reader: every settings field survives
// the round trip, and a record cut short, mistyped or pointing outside its folder is refused
// naming the field.

#include "app/run_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_groups.hpp"

namespace radcal {
namespace {

using nlohmann::json;

// Builds one band's registration for the example records. Only the tag, outcome, inlier count and
// fallback vary; the other report numbers and the identity homography are fixed. An empty fallback
// is the default; the summary test passes a prefix for the band that fell back.
BandRegistration band(const char* tag, RegistrationOutcome outcome, int inliers,
                      std::string fallback = {}) {
  BandRegistration b;
  b.band = tag;
  b.report = {outcome, {900, 2400, 310, inliers}};
  b.homography = cv::Matx33d::eye();
  b.fallback = std::move(fallback);
  return b;
}

// A three-band run of two exposures with a panel group, irradiance and one SIF image.
RunRecord example_record(const fs::path& out) {
  // The record fills the sections that the tamper cases below change: panel, registration,
  // irradiance, products and untagged stacks.
  RunRecord r;
  r.started = "2026-06-21 10:00:00";
  r.finished = "2026-06-21 10:02:00";
  r.outcome = RunOutcome::Finished;
  r.settings.tif_input_path = "/flight/input";
  r.settings.tif_output_path = out;
  r.settings.NU_input_path = "/flight/flatfield.bin";
  r.settings.gray_path = std::vector<fs::path>{"/flight/panel/KV730_0001_750nm.tif",
                                               "/flight/panel/KV730_0001_761nm.tif",
                                               "/flight/panel/KV730_0001_778nm.tif"};
  // One panel group with a region only on its first tile; the other two are zero rectangles. The
  // read-back test finds {10, 20, 110, 120} at tiles[0], and the tamper cases edit tiles 0 and 1.
  r.settings.gray_area.groups = PanelRegions{{{10, 20, 110, 120}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  // The panel groups come from the three panel files in three-band mode, so the record's panel
  // bands read back as 750, 761 and 778.
  r.flight.panel_groups = testing::unread_groups(*r.settings.gray_path, Mode::kThreeBand);
  r.panel_homographies_from = "registered in this run";
  r.panel_radiance = PanelRadiance{{0.1, 0.2, 0.3}, {{0.1, 0.2, 0.3}}};
  // Two capture groups, each with three files named prefix_tag.tif under the input folder; for
  // example, /flight/input/KV730_0003_778nm.tif is files[2] of the second group.
  for (const char* prefix : {"KV730_0002", "KV730_0003"}) {
    CaptureGroupRegistration g;
    g.prefix = prefix;
    for (const char* tag : {"750nm", "761nm", "778nm"})
      g.files.push_back(fs::path("/flight/input") / (std::string(prefix) + "_" + tag + ".tif"));
    // Only 750 and 778 nm get registrations, so bands[1] of each group is 778nm with 250 inliers,
    // which the read-back test checks.
    g.bands = {band("750nm", RegistrationOutcome::estimated, 280),
               band("778nm", RegistrationOutcome::estimated, 250)};
    r.captures.push_back(g);
  }
  IrradianceStageResult e;
  // Three rows, one per band, of two values each. The reader refuses a record where a row is
  // dropped or where one row has a different length, as the tamper cases show.
  e.E_all = {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
  e.Gain_dls_all = {1, 1};
  r.irradiance = e;
  r.stages = {{"cal_Image", 1.5}};
  // Products are given as absolute paths inside the output folder, and the reader returns them
  // relative to it, e.g. SIF图像/KV730_0002_SIF.tif.
  r.products = {out / "SIF图像" / "KV730_0002_SIF.tif", out / "gps.txt"};
  // An untagged stack pairs its product path, which is also made relative on reading, with the
  // reason that tagging failed.
  r.untagged = {{out / "辐亮度配准图像" / "KV730_0003_Multi.tif", "ExifTool killed by signal 9"}};
  r.status_lines = {"-> 数据处理已完成..."};
  return r;
}

// Writes the record through the real writer and returns run.json parsed, so a test can change one
// field and write it back with rewrite.
json written(const fs::path& out, const RunRecord& r) {
  write_run_record(out, r);
  // run.json is the file the writer puts in the output folder; the tamper test also expects every
  // refusal to name this path.
  std::ifstream in(out / "run.json");
  return json::parse(in);
}

void rewrite(const fs::path& out, const json& j) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the next read_run_record; trunc drops the old contents.
  std::ofstream(out / "run.json", std::ios::trunc) << j.dump(1);
}

TEST(RunRecord, EverySettingsFieldSurvivesTheRoundTrip) {
  // Two settings that differ in every field, so that a field written from another reads wrong.
  Settings a;
  // Each field is set in a, while b holds another value or the default, so a field read from the
  // wrong key fails one of the two cases.
  a.tif_input_path = "/flights/a/input";
  a.NU_input_path = "/flights/a/flatfield.bin";
  a.NU_gray_path = "/flights/a/grey.tif";
  // kAllBand reads back as mode "all" with channel_num 5, and kThreeBand as "three" with 3.
  a.mode = Mode::kAllBand;
  a.radiation_f = 1;
  a.DIS_out = 1;
  // SIF_out is the only flag that is 0 here and 1 in b; it reads back as sif false and true.
  a.SIF_out = 0;
  a.point_out = 1;
  a.stop_on_panel_fallback = true;
  // Eight panel reflectances in acquisition order, which the record keys by band. All eight come
  // back for the all-band case, while b's three-band run keeps only the first three (0.41, 0.42,
  // 0.43 for 750, 761, 778).
  a.gray_f = {0.31, 0.32, 0.33, 0.34, 0.35, 0.36, 0.37, 0.38};
  // b leaves exiftool_path and NU_gray_path at their defaults, so the defaults must round-trip
  // too.
  a.exiftool_path = "/opt/radcal/exiftool";
  Settings b;
  b.tif_input_path = "/flights/b/input";
  b.NU_input_path = "/flights/b/flatfield.bin";
  b.mode = Mode::kThreeBand;
  b.radiation_f = 0;
  b.DIS_out = 0;
  b.SIF_out = 1;
  b.point_out = 0;
  b.stop_on_panel_fallback = false;
  b.gray_f = {0.41, 0.42, 0.43, 0.44, 0.45, 0.46, 0.47, 0.48};

  struct Expected {
    const Settings* settings;
    const char* mode;
    int channel_num;
    bool reflectance, irradiance, sif, fixed_point, strict;
    std::map<int, double>
        reflectances;  // written out by band, acquisition order 750 761 778 450 720 555 660 840
  };
  const Expected cases[] = {
      {&a,
       "all",
       5,
       true,
       true,
       false,
       true,
       true,
       {{750, 0.31},
        {761, 0.32},
        {778, 0.33},
        {450, 0.34},
        {720, 0.35},
        {555, 0.36},
        {660, 0.37},
        {840, 0.38}}},
      {&b, "three", 3, false, false, true, false, false, {{750, 0.41}, {761, 0.42}, {778, 0.43}}},
  };
  // Each case writes and reads in its own temporary folder.
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::TempDir dir;
    RunRecord r;
    r.settings = *c.settings;
    // The output folder is the one the record is written to, since it must read back as
    // dir.path().
    r.settings.tif_output_path = dir.path();
    write_run_record(dir.path(), r);
    const RecordedRun read = read_run_record(dir.path());
    const auto& s = read.settings;
    // A freshly written record carries record_version 1.
    EXPECT_EQ(read.record_version, 1);
    EXPECT_EQ(s.input_folder, c.settings->tif_input_path);
    EXPECT_EQ(s.output_folder, dir.path());
    EXPECT_EQ(s.flat_field, c.settings->NU_input_path);
    EXPECT_EQ(s.grey_panel, c.settings->NU_gray_path);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.channel_num, c.channel_num);
    EXPECT_EQ(s.reflectance, c.reflectance);
    EXPECT_EQ(s.irradiance, c.irradiance);
    EXPECT_EQ(s.sif, c.sif);
    EXPECT_EQ(s.fixed_point, c.fixed_point);
    EXPECT_EQ(s.stop_on_panel_fallback, c.strict);
    // Loading the values into a map compares band-to-value pairs regardless of the order in which
    // they are stored.
    const std::map<int, double> reflectances(s.standard_reflectances.begin(),
                                             s.standard_reflectances.end());
    EXPECT_EQ(reflectances, c.reflectances);
    EXPECT_EQ(s.exiftool, c.settings->exiftool_path.string());
  }
}

TEST(RunRecord, TheRestOfTheRecordReadsBackAsWritten) {
  testing::TempDir dir;
  write_run_record(dir.path(), example_record(dir.path()));
  const RecordedRun r = read_run_record(dir.path());
  // RunOutcome::Finished is read back as the string "finished".
  EXPECT_EQ(r.outcome, "finished");
  ASSERT_EQ(r.captures.size(), 2u);
  EXPECT_EQ(r.captures[1].prefix, "KV730_0003");
  EXPECT_EQ(r.captures[1].files[2], "/flight/input/KV730_0003_778nm.tif");
  EXPECT_EQ(r.captures[1].bands[1].band, "778nm");
  EXPECT_EQ(r.captures[1].bands[1].registration.inliers, 250);
  ASSERT_TRUE(r.panel);
  // The bands come from the tags of the three panel files, in their order.
  EXPECT_EQ(r.panel->bands, (std::vector<int>{750, 761, 778}));
  EXPECT_EQ(r.panel->groups[0].tiles[0].region, (PanelRect{10, 20, 110, 120}));
  ASSERT_TRUE(r.irradiance);
  EXPECT_EQ(r.irradiance->bands, (std::vector<int>{750, 761, 778}));
  EXPECT_EQ(r.irradiance->values[2], (std::vector<double>{5.0, 6.0}));
  EXPECT_EQ(r.products, (std::vector<fs::path>{"SIF图像/KV730_0002_SIF.tif", "gps.txt"}));
  ASSERT_EQ(r.untagged.size(), 1u);
  EXPECT_EQ(r.untagged[0].product, "辐亮度配准图像/KV730_0003_Multi.tif");
  EXPECT_EQ(r.untagged[0].reason, "ExifTool killed by signal 9");
}

// Each case changes one field of a whole record, as a record cut short, edited by hand or
// written by another version would have it.
TEST(RunRecord, ATamperedRecordIsRefusedNamingTheField) {
  struct Case {
    const char* what;
    std::function<void(json&, const fs::path& out)> tamper;
    MessageId id;
    const char* field;  // the start of the error's detail
  };
  // Returns a tamper that assigns the value at a JSON pointer; operator[] with a pointer creates
  // the path if it is absent.
  const auto set = [](const char* pointer, json value) {
    return [pointer, value](json& j, const fs::path&) { j[json::json_pointer(pointer)] = value; };
  };
  // Returns a tamper that removes one key from the object at parent; the empty pointer names the
  // root, as in the fallbacks and record cases.
  const auto erase = [](const char* parent, const char* key) {
    return [parent, key](json& j, const fs::path&) { j[json::json_pointer(parent)].erase(key); };
  };
  // Pointers index arrays from zero, and the expected details use the reader's dotted path:
  // /registration/captures/1/bands/0/inliers becomes registration.captures[1].bands[0].inliers.
  // The symlink case leaves the JSON alone and makes SIF图像 a link to /etc, so products[0],
  // SIF图像/KV730_0002_SIF.tif, leads out of the folder through the link. The not-a-run-record case
  // expects an empty prefix, which any detail starts with.
  const Case cases[] = {
      {"no mode", erase("/settings", "mode"), MessageId::run_record_field_missing, "settings.mode"},
      {"no fallbacks", erase("", "fallbacks"), MessageId::run_record_field_missing, "fallbacks"},
      {"inliers as text", set("/registration/captures/1/bands/0/inliers", "280"),
       MessageId::run_record_field_mistyped, "registration.captures[1].bands[0].inliers: a whole"},
      {"settings not an object", set("/settings", json::array()),
       MessageId::run_record_field_mistyped, "settings: an object"},
      {"an irradiance row short",
       [](json& j, const fs::path&) { j["irradiance"]["values"].erase(2); },
       MessageId::run_record_field_mistyped, "irradiance.values: one row per band"},
      {"a ragged irradiance row", set("/irradiance/values/1", json::array({3.0})),
       MessageId::run_record_field_mistyped, "irradiance.values[1]"},
      {"a tile beyond its group's files", set("/panel/groups/0/tiles/1/tile", 7),
       MessageId::run_record_field_mistyped, "panel.groups[0].tiles[1].tile"},
      {"a region of three numbers", set("/panel/groups/0/tiles/0/region", json::array({1, 2, 3})),
       MessageId::run_record_field_mistyped, "panel.groups[0].tiles[0].region"},
      {"a product above the folder", set("/products/0", "../../elsewhere/X_SIF.tif"),
       MessageId::run_record_path_outside, "products[0] \"../../elsewhere/X_SIF.tif\""},
      {"an absolute product", set("/products/1", "/etc/X_SIF.tif"),
       MessageId::run_record_path_outside, "products[1]"},
      {"a product through a link out of the folder",
       [](json&, const fs::path& out) { fs::create_directory_symlink("/etc", out / "SIF图像"); },
       MessageId::run_record_path_outside, "products[0]"},
      {"an untagged stack outside the folder", set("/untagged/0/product", "/elsewhere/x.tif"),
       MessageId::run_record_path_outside, "untagged[0].product"},
      {"an untagged stack without its reason", erase("/untagged/0", "reason"),
       MessageId::run_record_field_missing, "untagged[0].reason"},
      {"a version as text", set("/record_version", "1"), MessageId::run_record_field_mistyped,
       "record_version"},
      {"not a run record", erase("", "record"), MessageId::run_record_not_json, ""},
      {"a newer record lacking a field",
       [](json& j, const fs::path&) {
         // With version 2, the missing-field detail also names the record version, as the expected
         // prefix shows.
         j["record_version"] = 2;
         j["settings"].erase("sif");
       },
       MessageId::run_record_field_missing, "settings.sif (record_version 2; this program writes"},
  };
  // Each case starts from a freshly written record in a new folder, so the tampers never add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    json j = written(dir.path(), example_record(dir.path()));
    // The tamper runs after writing and before rewriting, so the symlink case's link is made only
    // after the writer has run.
    c.tamper(j, dir.path());
    rewrite(dir.path(), j);
    try {
      read_run_record(dir.path());
      // Reached only if the tampered record was accepted.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      // A failing ASSERT here returns from the whole test, which skips the remaining cases.
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
      EXPECT_EQ(e.file(), dir / "run.json");
      // The check is a prefix match because the detail can go on past the field name, as in
      // "inliers: a whole".
      EXPECT_TRUE(e.message()->detail.starts_with(c.field)) << e.message()->detail;
    }
  }
}

// Two exposures placed on a DEM, one of them left out, and a panel capture.
FlightGeometry example_geometry() {
  FlightGeometry g;
  g.heading_source = "flight lines";
  g.dem = "/terrain/dem.tif";
  ExposureGeometry a;
  a.prefix = "KV730_0002";
  a.time = "2024:06:21 10:40:03";
  // Only a sets line; b leaves it at its default.
  a.line = 0;
  a.height_m = 119.75;
  a.yaw_deg = 4.25;
  a.pitch_deg = -1.5;
  a.roll_deg = 0.75;
  a.position = {114.3001, 30.5002};
  a.nadir = {114.30011, 30.50021};
  // Each control point is five numbers, compared below as pixel, line, lon, lat and height; a
  // point of four numbers is refused.
  a.control = {{0.5, 0.5, 114.2995, 30.5007, 23.5}, {799.5, 599.5, 114.3005, 30.4997, 24.25}};
  a.outline = {{114.2994, 30.5008}, {114.3006, 30.5008}, {114.3006, 30.4996}};
  ExposureGeometry b;
  b.prefix = "KV730_0003";
  b.time = "2024:06:21 10:40:06";
  b.height_m = 120.5;
  b.yaw_deg = 94;
  // b leaves pitch at its default and sets its nadir equal to its position, and these must
  // round-trip as well.
  b.roll_deg = 62;
  b.position = {114.3003, 30.5004};
  b.nadir = b.position;
  // A non-empty reason marks b as left out; a keeps the empty default.
  b.left_out = "a corner ray misses the DEM";
  g.exposures = {a, b};
  g.panel_captures = {{114.2990, 30.4980}};
  return g;
}

TEST(RunRecord, TheFlightGeometryReadsBackAsWritten) {
  testing::TempDir dir;
  RunRecord r = example_record(dir.path());
  // dem and maps are set alongside georeferencing; the older-record check below removes all three
  // together.
  r.settings.dem = "/terrain/dem.tif";
  r.settings.maps = true;
  r.georeferencing = example_geometry();
  write_run_record(dir.path(), r);
  const RecordedRun run = read_run_record(dir.path());
  EXPECT_EQ(run.settings.dem, fs::path("/terrain/dem.tif"));
  EXPECT_TRUE(run.settings.maps);
  ASSERT_TRUE(run.georeferencing);
  const FlightGeometry& g = *run.georeferencing;
  const FlightGeometry want = example_geometry();
  EXPECT_EQ(g.heading_source, want.heading_source);
  EXPECT_EQ(g.dem, want.dem);
  ASSERT_EQ(g.exposures.size(), 2u);
  // These are exact comparisons of doubles, so coordinates such as 114.30011 must come back
  // unchanged from the JSON text.
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const ExposureGeometry &e = g.exposures[k], &w = want.exposures[k];
    EXPECT_EQ(e.prefix, w.prefix);
    EXPECT_EQ(e.time, w.time);
    EXPECT_EQ(e.line, w.line);
    EXPECT_EQ(e.height_m, w.height_m);
    EXPECT_EQ(e.yaw_deg, w.yaw_deg);
    EXPECT_EQ(e.pitch_deg, w.pitch_deg);
    EXPECT_EQ(e.roll_deg, w.roll_deg);
    EXPECT_EQ(e.position.lon, w.position.lon);
    EXPECT_EQ(e.position.lat, w.position.lat);
    EXPECT_EQ(e.nadir.lon, w.nadir.lon);
    EXPECT_EQ(e.nadir.lat, w.nadir.lat);
    ASSERT_EQ(e.control.size(), w.control.size());
    for (std::size_t i = 0; i < e.control.size(); ++i) {
      const ControlPoint &c = e.control[i], &d = w.control[i];
      EXPECT_EQ(std::vector<double>({c.pixel, c.line, c.lon, c.lat, c.height}),
                std::vector<double>({d.pixel, d.line, d.lon, d.lat, d.height}));
    }
    ASSERT_EQ(e.outline.size(), w.outline.size());
    for (std::size_t i = 0; i < e.outline.size(); ++i) {
      EXPECT_EQ(e.outline[i].lon, w.outline[i].lon);
      EXPECT_EQ(e.outline[i].lat, w.outline[i].lat);
    }
    EXPECT_EQ(e.left_out, w.left_out);
  }
  ASSERT_EQ(g.panel_captures.size(), 1u);
  EXPECT_EQ(g.panel_captures[0].lon, 114.2990);
  EXPECT_EQ(g.panel_captures[0].lat, 30.4980);

  // A record without it (written before it existed) reads as a run that placed nothing.
  json j = written(dir.path(), r);
  // A record without georeferencing, dem or maps reads with all three empty.
  j.erase("georeferencing");
  j["settings"].erase("dem");
  j["settings"].erase("maps");
  rewrite(dir.path(), j);
  const RecordedRun older = read_run_record(dir.path());
  EXPECT_FALSE(older.georeferencing);
  EXPECT_FALSE(older.settings.dem);
  EXPECT_FALSE(older.settings.maps);

  struct Case {
    const char* what;
    const char* pointer;
    json value;
    MessageId id;
    const char* field;
  };
  const Case cases[] = {
      {"maps as text", "/settings/maps", "yes", MessageId::run_record_field_mistyped,
       "settings.maps"},
      {"a yaw as text", "/georeferencing/exposures/0/yaw_deg", "4.25",
       MessageId::run_record_field_mistyped, "georeferencing.exposures[0].yaw_deg: a number"},
      {"a control point of four numbers", "/georeferencing/exposures/0/control/1",
       json::array({1, 2, 3, 4}), MessageId::run_record_field_mistyped,
       "georeferencing.exposures[0].control[1]"},
      {"an outline point of one number", "/georeferencing/exposures/0/outline/2",
       json::array({114.3}), MessageId::run_record_field_mistyped,
       "georeferencing.exposures[0].outline[2]"},
      {"a line as a number with a fraction", "/georeferencing/exposures/1/line", 0.5,
       MessageId::run_record_field_mistyped, "georeferencing.exposures[1].line"},
      {"a panel capture as an object", "/georeferencing/panel_captures/0", json::object(),
       MessageId::run_record_field_mistyped, "georeferencing.panel_captures[0]"},
  };
  // Each case rewrites run.json in the same folder from the untampered record, so only one field
  // is wrong at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json tampered = written(dir.path(), r);
    tampered[json::json_pointer(c.pointer)] = c.value;
    rewrite(dir.path(), tampered);
    try {
      read_run_record(dir.path());
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
      EXPECT_TRUE(e.message()->detail.starts_with(c.field)) << e.message()->detail;
    }
  }
  // A missing field's detail is exactly its path, with no text after it, unlike the mistyped
  // details above, which are matched by prefix.
  json missing = written(dir.path(), r);
  missing["georeferencing"]["exposures"][0].erase("nadir");
  rewrite(dir.path(), missing);
  try {
    read_run_record(dir.path());
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    ASSERT_NE(e.message(), nullptr) << e.what();
    EXPECT_EQ(e.message()->id, MessageId::run_record_field_missing);
    EXPECT_EQ(e.message()->detail, "georeferencing.exposures[0].nadir");
  }
}

// Unlike the tamper case where version 2 lacks a field, a version 2 record with all its fields
// reads: the unknown top-level field is ignored and the version is kept as written.
TEST(RunRecord, ARecordOfAnotherVersionIsReadWhereItsFieldsAllow) {
  testing::TempDir dir;
  json j = written(dir.path(), example_record(dir.path()));
  j["record_version"] = 2;
  j["a_field_of_the_future"] = {{"x", 1}};
  rewrite(dir.path(), j);
  const RecordedRun r = read_run_record(dir.path());
  EXPECT_EQ(r.record_version, 2);
  EXPECT_EQ(r.captures.size(), 2u);
}

// The closing summary counts capture bands that fell back even when every panel tile registered.
TEST(RunRecord, TheFallbackSummaryCountsCaptureBandsWithoutPanelFallbacks) {
  // The record has no panel tiles at all and one capture of two bands.
  RunRecord r;
  CaptureGroupRegistration g;
  g.prefix = "KV730_0002";
  g.bands = {band("750nm", RegistrationOutcome::estimated, 280),
             band("778nm", RegistrationOutcome::too_few_inliers, 9, "KV730_0001")};
  r.captures = {g};
  const FallbackSummary summary = summarise_fallbacks(r);
  // Both bands are counted, and only the one with a fallback counts as a fallback.
  EXPECT_EQ(summary.capture_bands, 2);
  EXPECT_EQ(summary.capture_fallbacks, 1);
  // The panel part reads 0 of 0 because the record has no panel tiles.
  EXPECT_EQ(fallback_summary_line(summary),
            "registration fallbacks: 0 of 0 panel tiles, 1 of 2 capture bands (see error.log)");
  ASSERT_EQ(summary.lines.size(), 1u);
  // There is one detail line for the one fallback, naming the capture prefix and band together.
  EXPECT_NE(summary.lines[0].find("KV730_0002 778nm"), std::string::npos) << summary.lines[0];
}

}  // namespace
}  // namespace radcal
