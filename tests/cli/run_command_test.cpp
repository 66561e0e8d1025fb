// radcal run refuses what it cannot run, with a message, before touching the output.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/program_run.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::quoted;
using testing::run_radcal;

TEST(RunCommand, RefusesIncompleteOrInconsistentRequests) {
  testing::TempDir dir;
  fs::create_directories(dir / "input");
  std::ofstream(dir / "flat.bin") << "x";
  std::string panel;
  for (const std::string tag : {"750nm", "761nm", "778nm"}) {
    CaptureFile capture = example_capture(tag);
    capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1));
    write_capture_file(dir / ("KV730_0001_" + tag + ".tif"), capture);
    panel += " " + quoted(dir / ("KV730_0001_" + tag + ".tif"));
  }
  std::ofstream(dir / "two-groups.json") << R"({"mode": 3, "regions": [)"
                                         << R"([[1,1,0,0],[801,1,800,0],[1601,1,1600,0]],)"
                                         << R"([[1,1,0,0],[801,1,800,0],[1601,1,1600,0]]]})";
  const std::string base = "run --input " + quoted(dir / "input") + " --flat-field " +
                           quoted(dir / "flat.bin") + " --output " + quoted(dir / "out");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"run --flat-field x --output y", "--input is required"},
      {base + " --sif", "--sif needs --irradiance"},
      {base + " --reflectance", "--panel"},
      {base + " --reflectance --panel" + panel + " --panel-regions " +
           quoted(dir / "two-groups.json"),
       "未选择正确定标板！"},
      {base + " --mode all --reflectance --panel" + panel + " --panel-regions " +
           quoted(dir / "two-groups.json"),
       "mode 3"},
      {base + " --standard-reflectance 751=0.3", "751=0.3"},
      // Only finite positive reflectances: the irradiance divides by them.
      {base + " --standard-reflectance 750=nan",
       "--standard-reflectance: \"750=nan\": a standard reflectance must be a finite positive"},
      {base + " --standard-reflectance 750=0.36,761=inf", "\"761=inf\": a standard reflectance"},
      {base + " --standard-reflectance 778=-0.3", "\"778=-0.3\": a standard reflectance"},
      {base + " --standard-reflectance 840=0", "\"840=0\": a standard reflectance"},
      // An output path through a file names that file.
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "flat.bin" / "out"),
       (dir / "flat.bin" / "out").string() + ": cannot create this folder: " +
           (dir / "flat.bin").string() + " is a file, not a folder"},
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "flat.bin"),
       (dir / "flat.bin").string() + ": --output names a file, not a folder"},
      // ExifTool takes the stack paths one per line: refused before anything is written.
      {"run --input " + quoted(dir / "input") + " --flat-field " + quoted(dir / "flat.bin") +
           " --output " + quoted(dir / "a\nb"),
       "cannot hold products: it holds a line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = run_radcal(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "辐亮度配准图像"));
  EXPECT_FALSE(fs::exists(dir / "a\nb"));
}

}  // namespace
}  // namespace radcal
