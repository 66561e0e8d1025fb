#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using nlohmann::json;
using testing::TempDir;

struct ProgramRun {
  int status;
  std::string output;  // stdout and stderr
};

ProgramRun run_radcal(const std::string& arguments) {
  const std::string command = fmt::format("{} {} 2>&1", RADCAL_EXE, arguments);
  ProgramRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Built with fmt: GCC 12 reports a false -Wrestrict on chained string concatenation.
std::string quoted(const std::filesystem::path& p) {
  return fmt::format("\"{}\"", p.string());
}

TEST(InfoCommand, JsonShowsTagsAndTheXmpValuesOfAMosaicFileWithItsErrors) {
  TempDir dir;
  CaptureFile capture = example_capture("NIR02", {{"GAIN", "fast"}});
  capture.counts = cv::Mat(8, 8, CV_16UC1, cv::Scalar(500));
  const auto file = dir / "KV730_0004_NIR02.tif";
  write_capture_file(file, capture);

  const ProgramRun run = run_radcal(fmt::format("info --json {}", quoted(file)));
  ASSERT_EQ(run.status, 0) << run.output;
  const json out = json::parse(run.output);
  EXPECT_EQ(out.at("file"), file.string());

  const json& tags = out.at("tags");
  EXPECT_EQ(tags.at("Make"), "Velmora");
  EXPECT_EQ(tags.at("Model"), "TR460");
  EXPECT_EQ(tags.at("BlackLevel"), 256);
  EXPECT_DOUBLE_EQ(tags.at("ExposureTime").get<double>(), 0.0015);
  EXPECT_EQ(tags.at("ExifVersion"), json::array({48, 50, 51, 48}));
  EXPECT_EQ(tags.at("GPSInfo").at("GPSLatitudeRef"), "N");
  EXPECT_EQ(tags.at("GPSInfo").at("GPSLatitude"), json::array({30.0, 30.0, 12.34}));
  EXPECT_TRUE(tags.at("XMLPacket")
                  .get<std::string>()
                  .starts_with("<?xpacket begin=\"\\xef\\xbb\\xbf\" id="));

  const json& xmp = out.at("xmp");
  EXPECT_EQ(xmp.at("Camera:STDIrradianceGain"), 1.0);
  EXPECT_EQ(xmp.at("Camera:IrradianceExposureTime"), 0.0015);
  EXPECT_EQ(xmp.at("Velmora:RadiometricCalibration_NM").size(), 18u);
  EXPECT_EQ(xmp.at("Camera:VignettingCenter_NM"), json::array({270.5, 320.5}));
  EXPECT_EQ(xmp.at("Camera:STD"), "bas");
  EXPECT_EQ(xmp.at("DLS:RawMeasurement"), json::array({998.5, 955.75, 876.0}));
  EXPECT_EQ(xmp.at("DLS:Roll"), 0.75);
  EXPECT_FALSE(xmp.contains("Camera:IrradianceGain"));

  ASSERT_EQ(out.at("errors").size(), 1u) << out.at("errors").dump();
  EXPECT_EQ(out.at("errors")[0].at("tag"), "Camera:IrradianceGain");
  EXPECT_NE(out.at("errors")[0].at("message").get<std::string>().find("\"fast\""),
            std::string::npos);
}

TEST(InfoCommand, AFileWithoutXmlPacketListsTheErrorAndTheTextFormSaysSo) {
  TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.counts = cv::Mat(6, 8, CV_16UC1, cv::Scalar(500));
  capture.xmp_packet.reset();
  capture.gps.reset();
  const auto file = dir / "KV730_0001_761nm.tif";
  write_capture_file(file, capture);

  const ProgramRun json_run = run_radcal(fmt::format("info {} --json", quoted(file)));
  ASSERT_EQ(json_run.status, 0) << json_run.output;
  const json out = json::parse(json_run.output);
  EXPECT_TRUE(out.at("xmp").empty());
  EXPECT_FALSE(out.at("tags").contains("GPSInfo"));
  ASSERT_EQ(out.at("errors").size(), 1u);
  EXPECT_EQ(out.at("errors")[0].at("tag"), "XMLPacket");

  const ProgramRun text_run = run_radcal(fmt::format("info {}", quoted(file)));
  ASSERT_EQ(text_run.status, 0) << text_run.output;
  EXPECT_NE(text_run.output.find("Values that cannot be read"), std::string::npos);
  EXPECT_NE(text_run.output.find("XMLPacket: tag XMLPacket"), std::string::npos) << text_run.output;
}

TEST(InfoCommand, AMissingFileEndsWithStatusOneAndNamesIt) {
  TempDir dir;
  const ProgramRun run = run_radcal(fmt::format("info {}", quoted(dir / "KV730_0001_750nm.tif")));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("KV730_0001_750nm.tif: file not found"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace radcal
