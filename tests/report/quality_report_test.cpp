// The quality report reads its run through the checked record reader: a record naming a product
// outside its output folder, or lacking a field, is refused and no page is written. The page says
// in Chinese what the record keeps in English for programs, and shows a value it does not know as
// itself.

#include "report/quality_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/run_record.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "registration/registration_report.hpp"
#include "support/temp_dir.hpp"
#include "support/visible_text.hpp"

namespace radcal {
namespace {

using nlohmann::json;

// Reads the whole file in binary, so the UTF-8 bytes of the page are compared exactly as written.
std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The record of a run refused after its checks: no panel, no captures, no products.
json bare_record(const fs::path& out) {
  // A default record apart from its outcome and output folder, so every optional section is left
  // to the writer's defaults.
  RunRecord r;
  r.outcome = RunOutcome::Stopped;
  r.settings.tif_output_path = out;
  // Writing through write_run_record and parsing run.json back gives the tests the JSON the writer
  // really produces, to edit field by field.
  write_run_record(out, r);
  std::ifstream in(out / "run.json");
  return json::parse(in);
}

TEST(QualityReport, AWholeRecordGivesThePage) {
  testing::TempDir dir;
  bare_record(dir.path());
  // The page always has this fixed name inside the folder that holds run.json.
  const fs::path page = report::write_quality_report(dir.path());
  EXPECT_EQ(page, dir / "质量报告.html");
  const std::string html = content(page);
  EXPECT_TRUE(html.ends_with("</html>\n"));
  // bare_record sets RunOutcome::Stopped, whose Chinese cell is 已停止.
  EXPECT_NE(html.find("<td>已停止</td>"), std::string::npos);
}

std::string page_of(const fs::path& folder, const json& record) {
  // std::ios::trunc replaces any run.json already there, for example the one bare_record wrote, so
  // the report reads only the edited record.
  std::ofstream(folder / "run.json", std::ios::trunc) << record.dump();
  return content(report::write_quality_report(folder));
}

TEST(QualityReport, EachRunOutcomeModeAndOptionIsToldInChinese) {
  struct Case {
    RunOutcome outcome;
    Mode mode;
    int reflectance, irradiance, sif;
    const char* outcome_words;
    const char* mode_words;
    const char* options_words;  // reflectance / irradiance / SIF
  };
  // Five cases, one per outcome. Each option flag is 0 or 1, shown as 否 or 是; for example, Refused
  // with 0, 1, 0 expects 否 / 是 / 否.
  const Case cases[] = {
      {RunOutcome::Finished, Mode::kAllBand, 1, 1, 1, "已完成", "全波段", "是 / 是 / 是"},
      {RunOutcome::Refused, Mode::kThreeBand, 0, 1, 0, "被拒绝", "三波段", "否 / 是 / 否"},
      {RunOutcome::Stopped, Mode::kAllBand, 1, 0, 0, "已停止", "全波段", "是 / 否 / 否"},
      {RunOutcome::Failed, Mode::kThreeBand, 0, 0, 0, "失败", "三波段", "否 / 否 / 否"},
      {RunOutcome::Abandoned, Mode::kAllBand, 0, 1, 1, "已放弃", "全波段", "否 / 是 / 是"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome_words);
    testing::TempDir dir;
    // Written by the record's own writer, so that a value it starts writing differently is caught.
    RunRecord r;
    r.outcome = c.outcome;
    r.settings.mode = c.mode;
    // The three option words follow radiation_f, DIS_out and SIF_out, in that order.
    r.settings.radiation_f = c.reflectance;
    r.settings.DIS_out = c.irradiance;
    r.settings.SIF_out = c.sif;
    r.settings.tif_output_path = dir.path();
    write_run_record(dir.path(), r);
    const std::string html = content(report::write_quality_report(dir.path()));
    // Each phrase must fill a whole table cell, so a phrase found only inside a longer cell does
    // not count.
    for (const char* words : {c.outcome_words, c.mode_words, c.options_words})
      EXPECT_NE(html.find(std::string("<td>") + words + "</td>"), std::string::npos) << words;
  }
}

// A record with a fallback of each kind: two capture groups whose 750 nm band falls back, the
// first to a fixed homography, the second to the first group's; a panel tile that falls back; and
// the status lines the run showed for them, made by the lines' own writers.
json record_with_fallbacks(const fs::path& out) {
  // Builds on the writer's bare record and adds the registration, panel, fallback, stage and
  // status sections by hand.
  json j = bare_record(out);
  // Every band entry shares the counts 147 / 2310 / 16, so only the outcome, the inliers and the
  // fallback differ between rows; a null fallback marks an estimated band.
  const auto band = [](const char* name, const char* outcome, int inliers, json fallback) {
    return json{{"band", name},
                {"outcome", outcome},
                {"reference_descriptors", 147},
                {"other_descriptors", 2310},
                {"good_matches", 16},
                {"inliers", inliers},
                {"fallback", fallback}};
  };
  // Two groups of two bands each, with the 750 nm band of each falling back, give the four capture
  // bands and two fallbacks counted under fallbacks.
  j["registration"]["captures"] = {{{"prefix", "KV730_0001"},
                                    {"files", json::array()},
                                    {"bands",
                                     {band("750nm", "too few inliers", 13, "Default A"),
                                      band("778nm", "estimated", 412, nullptr)}}},
                                   {{"prefix", "KV730_0002"},
                                    {"files", json::array()},
                                    {"bands",
                                     {band("750nm", "no descriptors", 0, "KV730_0001"),
                                      band("778nm", "estimated", 398, nullptr)}}}};
  json tile = {{"tile", 0},
               {"band", "NIR01"},
               {"homography", nullptr},
               {"fallback", "Default A"},
               {"registration", band("", "too few good matches", 0, nullptr)}};
  // The tile keeps its band and fallback at its own level, so the copies that band() puts in its
  // registration entry are removed.
  tile["registration"].erase("band");
  tile["registration"].erase("fallback");
  j["panel"] = {{"bands", {750, 761, 778}},
                {"homographies_from", "registered in this run"},
                {"regions_from", "panel finding"},
                {"groups",
                 {{{"prefix", "KV730_0101"},
                   {"files", {(out / "missing_NIR01.tif").string()}},
                   {"tiles", {tile}}}}},
                {"radiance_mean", nullptr}};
  // Kept consistent with the entries above: one panel tile, which fell back, and two of four
  // capture bands.
  j["fallbacks"] = {{"panel_tiles", 1},
                    {"panel_fallbacks", 1},
                    {"capture_bands", 4},
                    {"capture_fallbacks", 2},
                    {"summary", "registration fallbacks: ..."},
                    {"lines", json::array()}};
  // The stage keys are English; the page must show each as its Chinese name with its seconds, for
  // example cal_DIS as DIS太阳入射辐照度提取 with 2.25.
  j["stages"] = {{{"stage", "cal_gray_L"}, {"seconds", 1.5}},
                 {{"stage", "cal_DIS"}, {"seconds", 2.25}},
                 {{"stage", "cal_Image"}, {"seconds", 30}},
                 {{"stage", "cal_SIF"}, {"seconds", 4}}};
  // The fallback lines come from panel_fallback_line and fallback_line themselves, so a change in
  // how they are written is caught. Their counts match the band entries, and the workflow's own
  // lines are already in Chinese.
  j["status_lines"] = {
      "-> 定标板数据提取中...",
      "-> " + panel_fallback_line("KV730_0101", "NIR01",
                                  {RegistrationOutcome::too_few_good_matches, {147, 2310, 16, 0}}),
      "-> " + fallback_line("KV730_0001", "750nm",
                            {RegistrationOutcome::too_few_inliers, {147, 2310, 16, 13}},
                            "Default A"),
      "-> " + fallback_line("KV730_0002", "750nm",
                            {RegistrationOutcome::no_descriptors, {147, 2310, 16, 0}},
                            "KV730_0001"),
      "-> 数据处理已完成..."};
  return j;
}

TEST(QualityReport, FallbacksAreToldInChineseInTheSummaryTablesAndStatusLines) {
  testing::TempDir dir;
  const std::string html = page_of(dir.path(), record_with_fallbacks(dir.path()));
  // The tally rows read estimated, fell back, total: panel tiles 0, 1, 1 and capture bands 2, 2,
  // 4, from the record built above.
  const std::string expected[] = {
      "<p class=\"summary-bad\">配准有回退（见下表和 error.log）</p>",
      // Estimated, fell back, total.
      "<tr class=\"fallback\"><th>定标板图块</th><td class=\"num\">0</td><td "
      "class=\"num\">1</td><td class=\"num\">1</td></tr>",
      "<tr class=\"fallback\"><th>影像波段</th><td class=\"num\">2</td><td "
      "class=\"num\">2</td><td class=\"num\">4</td></tr>",
      // One row per fallback, panel tiles first.
      "<tr class=\"fallback\"><td>定标板 KV730_0101</td><td>NIR01</td><td>良好匹配过少</td>"
      "<td class=\"num\">147</td><td class=\"num\">2310</td><td class=\"num\">16</td><td "
      "class=\"num\">0</td><td>默认单应矩阵 A</td></tr>\n<tr "
      "class=\"fallback\"><td>KV730_0001</td>",
      "<td>KV730_0002</td><td>750nm</td><td>没有特征描述子</td>",
      "<td>KV730_0001 的单应矩阵</td></tr>",
      // The registration table.
      "<td class=\"fallback\">13，内点过少 → 默认单应矩阵 A</td><td>412，估计成功</td>",
      "<td class=\"fallback\">0，没有特征描述子 → KV730_0001 的单应矩阵</td>",
      "<p>单应矩阵来源：本次运行配准</p>",
      "<p>标定板范围来源：自动寻找标定板</p>",
      "<td>定标板数据提取</td><td class=\"num\">1.5</td>",
      "<td>DIS太阳入射辐照度提取</td><td class=\"num\">2.25</td>",
      "<td>相机图像配准</td><td class=\"num\">30</td>",
      "<td>SIF日光诱导叶绿素荧光计算</td><td class=\"num\">4</td>",
      // Status lines: the fallback lines retold, the workflow's own as they were.
      "<pre>-&gt; 定标板数据提取中...\n"
      "-&gt; 定标板 KV730_0101 NIR01 配准回退：良好匹配过少（参考描述子 / 描述子 / 良好匹配 / "
      "内点：147 / 2310 / 16 / 0）；改用默认单应矩阵 A\n"
      "-&gt; KV730_0001 750nm 配准回退：内点过少（参考描述子 / 描述子 / 良好匹配 / "
      "内点：147 / 2310 / 16 / 13）；改用默认单应矩阵 A\n"
      "-&gt; KV730_0002 750nm 配准回退：没有特征描述子（参考描述子 / 描述子 / 良好匹配 / "
      "内点：147 / 2310 / 16 / 0）；改用KV730_0001 的单应矩阵\n"
      "-&gt; 数据处理已完成...\n</pre>",
  };
  // Each fragment only has to appear somewhere; their order on the page is checked only where one
  // fragment spans two rows.
  for (const std::string& part : expected) {
    SCOPED_TRACE(part);
    EXPECT_NE(html.find(part), std::string::npos);
  }
  // With no English words, as english_words counts them, left in the visible text, every English
  // value of the record must have been told in Chinese.
  EXPECT_EQ(testing::english_words(testing::visible_text(html)), std::vector<std::string>{});
}

// The values of the record that the run above does not show, each in its Chinese words.
TEST(QualityReport, EveryOtherRecordedValueIsToldInChinese) {
  struct Case {
    const char* pointer;
    const char* value;
    const char* shown;
  };
  // Each pointer names one value of record_with_fallbacks: bands/1 of the first capture is its 778
  // nm band with 412 inliers, and bands/0 is its 750 nm band with 13.
  const Case cases[] = {
      {"/panel/homographies_from", "review windows", "<p>单应矩阵来源：审查窗口中选取时配准</p>"},
      {"/panel/homographies_from", "given", "<p>单应矩阵来源：标定板区域文件给出</p>"},
      {"/panel/homographies_from", "panel finding", "<p>单应矩阵来源：自动寻找标定板</p>"},
      {"/panel/regions_from", "given",
       "<p>标定板范围来源：给定（审查窗口中选取或标定板区域文件）</p>"},
      {"/registration/captures/0/bands/1/outcome", "too few match lists",
       "<td>412，匹配列表过少</td>"},
      {"/registration/captures/0/bands/1/outcome", "no model", "<td>412，未求得单应矩阵</td>"},
      {"/registration/captures/0/bands/0/fallback", "Default C",
       "<td class=\"fallback\">13，内点过少 → 默认单应矩阵 C</td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + c.value);
    testing::TempDir dir;
    json j = record_with_fallbacks(dir.path());
    // Assigning through a json_pointer replaces the value in place and leaves the rest of the
    // record as record_with_fallbacks made it.
    j[json::json_pointer(c.pointer)] = c.value;
    const std::string html = page_of(dir.path(), j);
    EXPECT_NE(html.find(c.shown), std::string::npos);
    EXPECT_EQ(testing::english_words(testing::visible_text(html)), std::vector<std::string>{});
  }
}

// Records of other versions may hold values this program does not write: they are shown as they
// are, escaped, and nothing around them is lost.
TEST(QualityReport, AValueItDoesNotKnowIsShownAsItself) {
  struct Case {
    const char* what;
    const char* pointer;
    json value;
    const char* shown;
  };
  // The unknown values carry <, >, & and a double quote, so the expected cells show that each is
  // escaped as an HTML entity.
  const Case cases[] = {
      {"run outcome", "/outcome", "halted <by operator>", "<td>halted &lt;by operator&gt;</td>"},
      {"mode", "/settings/mode", "six", "<td>six</td>"},
      {"registration outcome", "/registration/captures/0/bands/1/outcome", "lost & found",
       "<td>412，lost &amp; found</td>"},
      {"fallback", "/registration/captures/0/bands/0/fallback", "Default Z",
       "<td class=\"fallback\">13，内点过少 → Default Z</td>"},
      {"homographies from", "/panel/homographies_from", "a \"new\" source",
       "<p>单应矩阵来源：a &quot;new&quot; source</p>"},
      {"regions from", "/panel/regions_from", "machine vision",
       "<p>标定板范围来源：machine vision</p>"},
      {"stage", "/stages/1/stage", "cal_Future", "<td>cal_Future</td><td class=\"num\">2.25</td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    json j = record_with_fallbacks(dir.path());
    j[json::json_pointer(c.pointer)] = c.value;
    const std::string html = page_of(dir.path(), j);
    EXPECT_NE(html.find(c.shown), std::string::npos);
    // The page must still close, so an unknown value stops nothing after it from being written.
    EXPECT_TRUE(html.ends_with("</html>\n"));
  }
}

TEST(QualityReport, ARecordThatCannotStandWritesNoPage) {
  struct Case {
    const char* what;
    const char* pointer;
    json value;
    MessageId id;
  };
  // Products are paths relative to the output folder; climbing out with .. and an absolute path
  // are both refused as outside. A null status_lines is refused as mistyped.
  const Case cases[] = {
      {"a SIF image above the folder", "/products", json::array({"../../elsewhere/X_SIF.tif"}),
       MessageId::run_record_path_outside},
      {"an absolute SIF image", "/products", json::array({"/tmp/X_SIF.tif"}),
       MessageId::run_record_path_outside},
      {"no status lines", "/status_lines", nullptr, MessageId::run_record_field_mistyped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    json j = bare_record(dir.path());
    j[json::json_pointer(c.pointer)] = c.value;
    // Written directly rather than through page_of, because here write_quality_report has to
    // throw.
    std::ofstream(dir / "run.json", std::ios::trunc) << j.dump();
    try {
      report::write_quality_report(dir.path());
      // Reached only if no Error was thrown.
      ADD_FAILURE() << "page written";
    } catch (const Error& e) {
      // Streaming e.what() puts the error text in the failure output if the message is missing or
      // has the wrong id.
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
    }
    // A refused record leaves no page behind, not even a partial one.
    EXPECT_FALSE(fs::exists(dir / "质量报告.html"));
  }
}

// The maps are not there yet; the report says in one line which reflectance they are to take.
TEST(QualityReport, SaysWhichReflectanceTheMapsTakeAndChartsTheSunCorrection) {
  testing::TempDir dir;
  RunRecord r;
  r.outcome = RunOutcome::Finished;
  r.settings.tif_output_path = dir.path();
  // Reflectance is on but the record holds no sun correction, so the page only says which
  // reflectance the maps use and shows no correction chart.
  r.settings.radiation_f = 1;
  write_run_record(dir.path(), r);
  std::string html = content(report::write_quality_report(dir.path()));
  EXPECT_NE(html.find("<p>反射率地图使用反射率配准图像（本次运行未做辐照度校正）。</p>"),
            std::string::npos);
  EXPECT_EQ(html.find("辐照度校正系数"), std::string::npos);

  // Two captures: the first has three factors; the second has none and carries a refusal message
  // instead.
  SunCorrectedStageResult corrected;
  corrected.fluorescence_free_761 = true;
  corrected.panel_irradiance = {1.1, 0.3, 1.0};
  corrected.captures.push_back({"KV730_0001", {0.9, 1.1, 1.0}, std::nullopt, {}});
  const Message refused(MessageId::sun_correction_dls_gain, "/flight/KV730_0002_750nm.tif", "2");
  corrected.captures.push_back({"KV730_0002", {}, refused, {}});
  r.sun_corrected = corrected;
  r.settings.sun_corrected_reflectance = true;
  write_run_record(dir.path(), r);

  // Reads the record back before the page is made, so the test shows what run.json holds. The band
  // list 750, 761, 778 appears though the test set none.
  const RecordedRun read = read_run_record(dir.path());
  ASSERT_TRUE(read.sun_corrected);
  EXPECT_EQ(read.sun_corrected->bands, (std::vector<int>{750, 761, 778}));
  ASSERT_EQ(read.sun_corrected->captures.size(), 2u);
  EXPECT_EQ(read.sun_corrected->captures[0].factors, (std::vector<double>{0.9, 1.1, 1.0}));
  EXPECT_FALSE(read.sun_corrected->captures[1].factors);
  // The refusal is kept as the message's text, not as its id and arguments.
  EXPECT_EQ(read.sun_corrected->captures[1].refused, message_text(refused));

  html = content(report::write_quality_report(dir.path()));
  // With a sun correction recorded, the chart's heading is followed straight away by its picture.
  EXPECT_NE(html.find("<h3>辐照度校正系数</h3>\n<img"), std::string::npos);
  EXPECT_NE(html.find(message_text(refused)), std::string::npos);
  EXPECT_NE(html.find("<p>反射率地图优先使用辐照度校正反射率（反射率配准图像_辐照度校正，761 nm "
                      "已去除荧光），无则使用反射率配准图像。</p>"),
            std::string::npos);
}

// The map section follows the maps the record lists: none, no section; maps without a SIF or
// NDVI mosaic, a section that says so; a listed mosaic that cannot be read, a note naming it in the
// catalogue's words, the rest of the page written.
TEST(QualityReport, ShowsTheMapsTheRecordListsAndNamesAMapItCannotRead) {
  testing::TempDir dir;
  json record = bare_record(dir.path());
  const std::string heading =
      "<h2>" + message_text(Message(MessageId::report_heading_maps)) + "</h2>";
  // A record with no products lists no maps, so the map section is left out entirely.
  EXPECT_EQ(page_of(dir.path(), record).find(heading), std::string::npos);

  // A footprints file and a radiance map, but no SIF or NDVI mosaic: the section appears and says
  // that nothing is shown.
  record["products"] = {"足迹.gpkg", "地图/辐亮度.tif"};
  std::string html = page_of(dir.path(), record);
  EXPECT_NE(html.find(heading), std::string::npos);
  EXPECT_NE(html.find(message_text(Message(MessageId::report_maps_none_shown))), std::string::npos);

  fs::create_directories(dir / "地图");
  // A file named like the SIF mosaic but holding plain text, so reading it as a raster fails.
  std::ofstream(dir / "地图" / "SIF.tif") << "not a raster";
  record["products"].push_back("地图/SIF.tif");
  html = page_of(dir.path(), record);
  const std::string unreadable =
      message_text(Message(MessageId::report_map_unreadable, dir / "地图" / "SIF.tif"));
  // The note is matched only up to the first full-width parenthesis of the message text, or in
  // full if there is none. The file's path is then looked for anywhere after the note's start.
  const std::size_t note =
      html.find("<p class=\"note\">" + unreadable.substr(0, unreadable.find("（")));
  ASSERT_NE(note, std::string::npos);
  EXPECT_NE(html.find((dir / "地图" / "SIF.tif").string(), note), std::string::npos);
  // The unreadable map stops only its own picture; the page still ends with its closing tag.
  EXPECT_TRUE(html.ends_with("</html>\n"));
}

}  // namespace
}  // namespace radcal
