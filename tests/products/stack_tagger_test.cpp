#include "products/stack_tagger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "formats/geotiff_stack.hpp"
#include "products/exiftool_placement.hpp"
#include "products/stack_tags.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/example_761.hpp"
#include "support/fake_exiftool.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

nlohmann::json exiftool_json(const std::string& args) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("exiftool " + args).c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return nlohmann::json::parse(out).at(0);
}

TEST(StackTagger, ExifToolFindsEveryTagOnAWrittenStack) {
  testing::TempDir dir;
  const auto values = read_stack_tag_values(
      testing::write_example_761(dir, {{"DLS_YAW", "-175.25"}, {"STD", "bas"}}));
  const auto stack = dir / "KV730_0001_Multi.tif";
  write_stack(stack, std::vector<cv::Mat>(3, cv::Mat(600, 800, CV_16U, cv::Scalar(7))),
              StackType::kUInt16);
  const auto where = place_exiftool(dir.path());
  StackTagger tagger(where.exiftool_path, where.config_path);
  EXPECT_EQ(tagger.tag(stack, stack, values, Mode::kThreeBand, dir / "error.log"), std::nullopt);

  const auto tags =
      exiftool_json("-config " + where.config_path.string() + " -j -n " + stack.string());
  EXPECT_EQ(tags["Make"], "Velmora");
  EXPECT_EQ(tags["Model"], "KV730-MULTI");
  EXPECT_EQ(tags["ImageDescription"], "central_wavelength:750nm,761nm,778nm");
  EXPECT_EQ(tags["FocalLengthIn35mmFormat"], 24);
  EXPECT_EQ(tags["ExposureTime"], 0.0015);
  EXPECT_FALSE(fs::exists(dir / "error.log"));
  EXPECT_EQ(tags["MeteringMode"], 1);
  EXPECT_EQ(tags["GPSLatitudeRef"], "S");
  // ExifTool's composite latitude carries the sign of the reference.
  EXPECT_NEAR(tags["GPSLatitude"].get<double>(), -10.5, 1e-9);
  EXPECT_NEAR(tags["GPSAltitude"].get<double>(), 142.5, 1e-9);
  EXPECT_EQ(tags["Yaw"], -175.25);
  EXPECT_EQ(tags["STD"], "bas");
  EXPECT_EQ(tags["Serial"], "KV7300123456");
  // The pixels are untouched by tagging.
  EXPECT_EQ(read_stack_counts(stack)[2].at<std::uint16_t>(599, 799), 7);
}

// Every value read back with the tag reader equals the 761 nm file's. Rationals travel as exact
// fractions; the position travels as decimal degrees, which ExifTool stores as the nearest
// fractions within its 1e-8 relative tolerance on each part.
TEST(StackTagger, EveryTagReadsBackEqualToTheSource) {
  testing::TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.exposure_time = Rational{1887, 1000000};
  capture.f_number = Rational{56, 20};
  capture.focal_length = Rational{4199, 1000};
  capture.gps->latitude = {Rational{32, 1}, Rational{7, 1}, Rational{519501, 10000}};
  capture.gps->altitude = Rational{14251, 100};
  const auto source = dir / "KV730_0001_761nm.tif";
  write_capture_file(source, capture);

  const auto stack = dir / "KV730_0001_Multi.tif";
  write_stack(stack, std::vector<cv::Mat>(3, cv::Mat(600, 800, CV_16U, cv::Scalar(7))),
              StackType::kUInt16);
  const auto where = place_exiftool(dir.path());
  EXPECT_EQ(
      StackTagger(where.exiftool_path, where.config_path)
          .tag(stack, stack, read_stack_tag_values(source), Mode::kThreeBand, dir / "error.log"),
      std::nullopt);

  const TagTable from = getInfo(source);
  const TagTable tagged = getInfo(stack);
  for (const char* name : {"Make", "Orientation", "Software", "ExposureTime", "FNumber", "ISOSpeed",
                           "ExifVersion", "DateTimeOriginal", "MeteringMode", "FocalLength",
                           "ExposureMode", "FocalLengthIn35mmFilm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tagged.has(name));
    EXPECT_EQ(tagged.at(name), from.at(name));
  }
  EXPECT_EQ(tagged.text("Model"), "KV730-MULTI");
  for (const char* name : {"GPSLatitudeRef", "GPSLongitudeRef"}) {
    EXPECT_EQ(tagged.gps_text(name), from.gps_text(name));
  }
  EXPECT_EQ(tagged.gps_bytes("GPSAltitudeRef"), from.gps_bytes("GPSAltitudeRef"));
  for (const char* name : {"GPSLatitude", "GPSLongitude"}) {
    SCOPED_TRACE(name);
    const auto parts = tagged.gps_rationals(name);
    const auto source_parts = from.gps_rationals(name);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], source_parts[0]);
    EXPECT_EQ(parts[1], source_parts[1]);
    EXPECT_NEAR(parts[2].to_double(), source_parts[2].to_double(),
                1e-8 * source_parts[2].to_double());
  }
  EXPECT_EQ(altitude(tagged), altitude(from));
}

// Arguments travel one per line: a value with a line break cannot be passed. That tag is skipped
// with a line in the log; the others are written and the run goes on.
TEST(StackTagger, TagThatCannotBePassedIsSkippedAndLogged) {
  testing::TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.software = "KV730\n2.4.1";
  const auto source = dir / "KV730_0001_761nm.tif";
  write_capture_file(source, capture);
  const auto stack = dir / ".KV730_0001_Multi.partial-1-abcdef.tif";
  write_stack(stack, std::vector<cv::Mat>(3, cv::Mat(60, 80, CV_16U, cv::Scalar(7))),
              StackType::kUInt16);
  // An earlier ExifTool killed while rewriting this file left its copy behind.
  std::ofstream(stack.string() + "_exiftool_tmp") << "left over";

  const auto where = place_exiftool(dir.path());
  const fs::path product = dir / "KV730_0001_Multi.tif";
  EXPECT_EQ(
      StackTagger(where.exiftool_path, where.config_path)
          .tag(stack, product, read_stack_tag_values(source), Mode::kThreeBand, dir / "error.log"),
      std::nullopt);

  const std::string log = testing::read_file(dir / "error.log");
  EXPECT_NE(log.find(product.string() + ": tag -Software not written"), std::string::npos) << log;
  EXPECT_NE(log.find("line break"), std::string::npos) << log;
  const TagTable tagged = getInfo(stack);
  EXPECT_FALSE(tagged.has("Software"));
  EXPECT_EQ(tagged.text("Make"), "Velmora");
  EXPECT_FALSE(fs::exists(stack.string() + "_exiftool_tmp"));
}

TEST(StackTagger, FailingDlsCallStopsWithTheStackNamedAndLogged) {
  testing::TempDir dir;
  const auto values = read_stack_tag_values(testing::write_example_761(dir));
  const auto where = place_exiftool(dir.path());
  StackTagger tagger(where.exiftool_path, where.config_path);
  const fs::path product = dir / "KV730_0001_Multi.tif";
  try {
    static_cast<void>(
        tagger.tag(dir / "missing.tif", product, values, Mode::kThreeBand, dir / "error.log"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), product);
  }
  const std::string log = testing::read_file(dir / "error.log");
  EXPECT_NE(log.find(product.string() + ": EXIF tags not written"), std::string::npos) << log;
  EXPECT_NE(log.find(product.string() + ": ExifTool could not write the XMP-DLS tags"),
            std::string::npos)
      << log;
}

// An ExifTool lost while it tags a stack is started again, what it left beside the stack is
// removed, and the stack is tagged once more. Lost again, or not starting again, it leaves the
// stack untagged with the reason: how ExifTool ended and what it printed. The next stack is
// tagged as usual unless ExifTool cannot be started at all; nothing hangs and nothing throws.
TEST(StackTagger, LostExifToolIsStartedAgainOnceAndElseTheStackIsLeftUntagged) {
  using testing::ExifToolFault;
  const struct {
    const char* name;
    testing::ExifToolFaultPlan plan;
    // Why the first stack is left untagged, as a message about the stand-in program; no detail
    // when the stack is tagged after the restart.
    MessageId reason;
    const char* detail;
    bool second_tagged;
    // Time for each command: long enough for the stand-in, which starts ExifTool for each one.
    int time_limit_s = 20;
  } cases[] = {
      {"killed once, in the EXIF call", {ExifToolFault::killed, 1, ""}, {}, nullptr, true},
      {"killed once, in the DLS call", {ExifToolFault::killed, 2, ""}, {}, nullptr, true},
      {"killed on every call for the stack",
       {ExifToolFault::killed, 0, "first"},
       MessageId::exiftool_ended,
       "killed by signal 9 (SIGKILL)",
       true},
      {"exits with a complaint on every call for the stack",
       {ExifToolFault::exit_status, 0, "first"},
       MessageId::exiftool_ended,
       "exit status 3; it printed: Error: cannot go on",
       true},
      {"no answer on every call for the stack",
       {ExifToolFault::no_answer, 0, "first"},
       MessageId::exiftool_timed_out,
       "3 s",
       true,
       3},
      {"program removed, then killed",
       {ExifToolFault::program_gone, 1, ""},
       MessageId::exiftool_exec_failed,
       "No such file or directory",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto values = read_stack_tag_values(testing::write_example_761(dir, {{"DLS_YAW", "12"}}));
    const auto where = place_exiftool(dir.path());
    const fs::path fake = testing::write_fake_exiftool(dir / "bin", c.plan);
    const fs::path log = dir / "error.log";
    StackTagger tagger(fake, where.config_path, std::chrono::seconds(c.time_limit_s));

    std::optional<std::string> first_reason;
    if (c.detail) first_reason = message_text(Message(c.reason, fake, c.detail));
    const struct {
      fs::path stack;
      std::optional<std::string> reason;
    } stacks[] = {{dir / "first.tif", first_reason},
                  {dir / "second.tif", c.second_tagged ? std::nullopt : first_reason}};
    for (const auto& s : stacks) {
      SCOPED_TRACE(s.stack.filename().string());
      write_stack(s.stack, std::vector<cv::Mat>(3, cv::Mat(60, 80, CV_16U, cv::Scalar(7))),
                  StackType::kUInt16);
      const auto reason = tagger.tag(s.stack, s.stack, values, Mode::kThreeBand, log);
      EXPECT_EQ(reason, s.reason);
      EXPECT_FALSE(fs::exists(s.stack.string() + "_exiftool_tmp"));
      EXPECT_EQ(read_stack_counts(s.stack)[2].at<std::uint16_t>(59, 79), 7);
      if (!s.reason && !reason) {
        const TagTable tagged = getInfo(s.stack);
        EXPECT_EQ(tagged.text("Model"), "KV730-MULTI");
        const Bytes& packet = tagged.bytes("XMLPacket");
        EXPECT_NE(std::string(packet.begin(), packet.end()).find("DLS:Yaw"), std::string::npos);
      }
    }
    const std::string logged = testing::read_file(log);
    EXPECT_NE(logged.find((dir / "first.tif").string() + ": "), std::string::npos) << logged;
    EXPECT_NE(logged.find("; ExifTool started again to tag it once more"), std::string::npos)
        << logged;
  }
}

TEST(StackTagger, ConfigurationOthersCanWriteIsRefused) {
  testing::TempDir dir;
  const auto where = place_exiftool(dir.path());
  fs::permissions(where.config_path, fs::perms::others_write, fs::perm_options::add);
  EXPECT_THROW(StackTagger(where.exiftool_path, where.config_path), Error);
  EXPECT_THROW(StackTagger("exiftool", dir / "no-such-config"), Error);
}

}  // namespace
}  // namespace radcal
