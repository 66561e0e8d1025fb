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

}  // namespace
}  // namespace radcal
