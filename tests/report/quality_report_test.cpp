// The quality report reads its run through the checked record reader: a record naming a product
// outside its output folder, or lacking a field, is refused and no page is written.

#include "report/quality_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/run_record.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using nlohmann::json;

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The record of a run refused after its checks: no panel, no captures, no products.
json bare_record(const fs::path& out) {
  RunRecord r;
  r.outcome = RunOutcome::Stopped;
  r.settings.tif_output_path = out;
  write_run_record(out, r);
  std::ifstream in(out / "run.json");
  return json::parse(in);
}

TEST(QualityReport, AWholeRecordGivesThePage) {
  testing::TempDir dir;
  bare_record(dir.path());
  const fs::path page = report::write_quality_report(dir.path());
  EXPECT_EQ(page, dir / "质量报告.html");
  const std::string html = content(page);
  EXPECT_TRUE(html.ends_with("</html>\n"));
  EXPECT_NE(html.find("<td class=\"name\">stopped</td>"), std::string::npos);
}

TEST(QualityReport, ARecordThatCannotStandWritesNoPage) {
  struct Case {
    const char* what;
    const char* pointer;
    json value;
    MessageId id;
  };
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
    std::ofstream(dir / "run.json", std::ios::trunc) << j.dump();
    try {
      report::write_quality_report(dir.path());
      ADD_FAILURE() << "page written";
    } catch (const Error& e) {
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "质量报告.html"));
  }
}

// The maps are not there yet; the report says in one line which reflectance they are to take.
TEST(QualityReport, SaysWhichReflectanceTheMapsTakeAndChartsTheSunCorrection) {
  testing::TempDir dir;
  RunRecord r;
  r.outcome = RunOutcome::Finished;
  r.settings.tif_output_path = dir.path();
  r.settings.radiation_f = 1;
  write_run_record(dir.path(), r);
  std::string html = content(report::write_quality_report(dir.path()));
  EXPECT_NE(html.find("<p>反射率地图使用反射率配准图像（本次运行未做辐照度校正）。</p>"),
            std::string::npos);
  EXPECT_EQ(html.find("辐照度校正系数"), std::string::npos);

  SunCorrectedStageResult corrected;
  corrected.fluorescence_free_761 = true;
  corrected.panel_irradiance = {1.1, 0.3, 1.0};
  corrected.captures.push_back({"KV730_0001", {0.9, 1.1, 1.0}, std::nullopt, {}});
  const Message refused(MessageId::sun_correction_dls_gain, "/flight/KV730_0002_750nm.tif", "2");
  corrected.captures.push_back({"KV730_0002", {}, refused, {}});
  r.sun_corrected = corrected;
  r.settings.sun_corrected_reflectance = true;
  write_run_record(dir.path(), r);

  const RecordedRun read = read_run_record(dir.path());
  ASSERT_TRUE(read.sun_corrected);
  EXPECT_EQ(read.sun_corrected->bands, (std::vector<int>{750, 761, 778}));
  ASSERT_EQ(read.sun_corrected->captures.size(), 2u);
  EXPECT_EQ(read.sun_corrected->captures[0].factors, (std::vector<double>{0.9, 1.1, 1.0}));
  EXPECT_FALSE(read.sun_corrected->captures[1].factors);
  EXPECT_EQ(read.sun_corrected->captures[1].refused, message_text(refused));

  html = content(report::write_quality_report(dir.path()));
  EXPECT_NE(html.find("<h3>辐照度校正系数</h3>\n<img"), std::string::npos);
  EXPECT_NE(html.find(message_text(refused)), std::string::npos);
  EXPECT_NE(html.find("<p>反射率地图优先使用辐照度校正反射率（反射率配准图像_辐照度校正，761 nm "
                      "已去除荧光），无则使用反射率配准图像。</p>"),
            std::string::npos);
}

}  // namespace
}  // namespace radcal
