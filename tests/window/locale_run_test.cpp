// The window's toolkit sets LC_NUMERIC from the environment. Under a locale whose decimal point is
// a comma, a run from the window must give the same products as a run in the C locale.

#include <gtest/gtest.h>

#include <QTextEdit>

#include <stdlib.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/run_driver.hpp"
#include "app/simulated_flight.hpp"
#include "app/stages.hpp"
#include "capture/listing.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/simulated_flight.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"
#include "window_fixture.hpp"

namespace radcal {
namespace {

class QuietUi final : public RunUi {
 public:
  void warn(const std::string&) override {}
  void disable_widgets() override {}
  void enable_widgets() override {}
  void clear_status() override {}
};

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The operator's locale for this process and the processes it starts (ExifTool), until the
// object ends.
class OperatorLocale {
 public:
  explicit OperatorLocale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {
    ::setenv("LC_ALL", name, 1);
  }
  ~OperatorLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(WindowLocale, CommaDecimalLocaleGivesTheSameProducts) {
  testing::WindowUnderTest window;
  // As the toolkit does at start-up for an operator whose environment names this locale.
  std::optional<OperatorLocale> operator_locale(std::in_place, "de_DE.UTF-8");
  ASSERT_TRUE(operator_locale->ok())
      << "locale de_DE.UTF-8 is not installed (scripts/setup.sh installs locales-all)";

  testing::TempDir dir;
  const sim::SimulateOptions options = testing::small_flight(dir / "flight", 2);
  testing::simulate(options);

  Settings settings;
  use_simulated_flight(settings, options.out);
  settings.radiation_f = 1;
  settings.DIS_out = 1;
  settings.SIF_out = 1;

  window->settings = settings;
  window->run_stages = available_run_stages();
  window->settings.tif_output_path = dir / "comma";
  fs::create_directories(dir / "comma");
  ASSERT_EQ(window->start_cal(), RunOutcome::Finished)
      << window->result_text->toPlainText().toStdString();

  operator_locale.reset();
  settings.tif_output_path = dir / "point";
  fs::create_directories(dir / "point");
  QuietUi ui;
  testing::RecordingProgress progress;
  ASSERT_EQ(start_cal(settings, available_run_stages(), ui, progress), RunOutcome::Finished)
      << progress.status;

  // Stacks with their tags and SIF images with theirs, byte for byte; the position file too.
  std::vector<fs::path> products = {"gps.txt"};
  for (const char* folder : {kRadianceFolder, kReflectanceFolder}) {
    for (const auto& stack : getFileName_KV730_Multi(dir / "point" / folder))
      products.push_back(fs::path(folder) / stack.filename());
  }
  for (const auto& entry : fs::directory_iterator(dir / "point" / kSifFolder))
    products.push_back(fs::path(kSifFolder) / entry.path().filename());
  ASSERT_EQ(products.size(), 1u + 2 + 2 + 2);
  for (const auto& product : products) {
    SCOPED_TRACE(product.string());
    const std::string point = bytes_of(dir / "point" / product);
    ASSERT_FALSE(point.empty());
    EXPECT_TRUE(point == bytes_of(dir / "comma" / product));
  }

  std::vector<testing::ReadSheet> point, comma;
  testing::read_workbook(dir / "point" / "DIS太阳入射辐照度.xls", point);
  testing::read_workbook(dir / "comma" / "DIS太阳入射辐照度.xls", comma);
  ASSERT_EQ(point.size(), comma.size());
  for (std::size_t s = 0; s < point.size(); ++s) EXPECT_EQ(point[s].cells, comma[s].cells);
}

}  // namespace
}  // namespace radcal
