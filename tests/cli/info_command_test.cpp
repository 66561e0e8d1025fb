/*
 * Tests for the info command, each run on a capture file built from example_capture and written
 * with write_capture_file into a temporary directory. Each case runs the built program through
 * run_radcal and checks the exit status before parsing or searching the output, then checks the
 * JSON form's file, tags, xmp and errors fields or the plain text form. Values that cannot be read
 * leave the exit status at 0, while a path that is not a readable regular file ends it with status
 * 1.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/program_run.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using nlohmann::json;
using testing::TempDir;

using testing::ProgramRun;
using testing::quoted;
using testing::run_radcal;

// A GAIN value of "fast" cannot become a number, so Camera:IrradianceGain is left out of xmp and
// reported instead as the only error, with the bad value quoted in its message.
TEST(InfoCommand, JsonShowsTagsAndTheXmpValuesOfAMosaicFileWithItsErrors) {
  TempDir dir;
  CaptureFile capture = example_capture("NIR02", {{"GAIN", "fast"}});
  capture.counts = cv::Mat(8, 8, CV_16UC1, cv::Scalar(500));
  const auto file = dir / "KV730_0004_NIR02.tif";
  write_capture_file(file, capture);

  const ProgramRun run = run_radcal(fmt::format("info --json {}", quoted(file)));
  // Asserting first keeps json::parse from running on failure output, and streaming run.output
  // shows what the program printed.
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
  // A value that fails is absent, not present as null.
  EXPECT_FALSE(xmp.contains("Camera:IrradianceGain"));

  // Dumping errors on failure shows any unexpected extra entries.
  ASSERT_EQ(out.at("errors").size(), 1u) << out.at("errors").dump();
  EXPECT_EQ(out.at("errors")[0].at("tag"), "Camera:IrradianceGain");
  EXPECT_NE(out.at("errors")[0].at("message").get<std::string>().find("\"fast\""),
            std::string::npos);
}

// With no XMP packet and no GPS data, xmp is an empty object, GPSInfo is absent, and the missing
// packet is the one error; the command still succeeds.
TEST(InfoCommand, AFileWithoutXmlPacketListsTheErrorAndTheTextFormSaysSo) {
  TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.counts = cv::Mat(6, 8, CV_16UC1, cv::Scalar(500));
  capture.xmp_packet.reset();
  capture.gps.reset();
  const auto file = dir / "KV730_0001_761nm.tif";
  write_capture_file(file, capture);

  // Here --json follows the file path, while the first test puts it before the path, so both
  // orders are covered.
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
  EXPECT_NE(text_run.output.find("XMLPacket: 影像中没有XMP数据包"), std::string::npos)
      << text_run.output;
}

TEST(InfoCommand, AMissingFileEndsWithStatusOneAndNamesIt) {
  TempDir dir;
  // Only the second path is made, as a named pipe, so it exists but is not a regular file; the
  // first path never exists and the third is the directory itself.
  ASSERT_EQ(::mkfifo((dir / "KV730_0002_750nm.tif").c_str(), 0600), 0);
  const struct {
    fs::path file;
    std::string fault;
  } cases[] = {
      {dir / "KV730_0001_750nm.tif", "文件不存在："},
      {dir / "KV730_0002_750nm.tif", "该路径是命名管道（FIFO）而不是普通文件："},
      {dir.path(), "该路径是目录而不是文件："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run = run_radcal(fmt::format("info {}", quoted(c.file)));
    EXPECT_EQ(run.status, 1);
    // The fault text must be followed directly by the path, with nothing between them.
    EXPECT_NE(run.output.find(c.fault + c.file.string()), std::string::npos) << run.output;
  }
}

// In text form, control bytes must never reach the terminal raw, and values appear quoted with \x
// escapes. In JSON, control characters are left to the JSON encoder, but bytes that are not valid
// UTF-8 are written as literal \x text.
TEST(InfoCommand, TagTextIsEscapedForTheTerminalAndEncodedForJson) {
  TempDir dir;
  CaptureFile capture = example_capture("750nm");
  capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(500));
  capture.make = "Velmora\x1b[2J\x07";      // would clear the screen and ring
  capture.software = "KV730 \xff\xfe 2.4";  // no UTF-8
  const auto file = dir / "KV730_0001_750nm.tif";
  write_capture_file(file, capture);

  const ProgramRun text_run = run_radcal(fmt::format("info {}", quoted(file)));
  ASSERT_EQ(text_run.status, 0) << text_run.output;
  EXPECT_EQ(text_run.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(text_run.output.find('\x07'), std::string::npos);
  EXPECT_NE(text_run.output.find("\"Velmora\\x1b[2J\\x07\""), std::string::npos) << text_run.output;
  EXPECT_NE(text_run.output.find("\"KV730 \\xff\\xfe 2.4\""), std::string::npos);

  const ProgramRun json_run = run_radcal(fmt::format("info --json {}", quoted(file)));
  ASSERT_EQ(json_run.status, 0) << json_run.output;
  const json out = json::parse(json_run.output);
  EXPECT_EQ(out.at("file"), file.string());
  EXPECT_EQ(out.at("tags").at("Make"), "Velmora\x1b[2J\x07");  // JSON escapes it itself
  // The doubled backslashes mean the parsed string holds the backslash-x characters themselves,
  // not the original bytes.
  EXPECT_EQ(out.at("tags").at("Software"), "KV730 \\xff\\xfe 2.4");
}

}  // namespace
}  // namespace radcal
