/*
 * These tests write simulated 16-bit captures to TIFF with write_capture_file and read them back
 * three ways: through OpenCV for the pixels, through getInfo for the tags and the XMP packet, and
 * through the exiftool command-line tool. They also check fill_xmp_template. Placeholders are
 * replaced without moving any line, and bad names, line breaks and unknown bands throw Error. Each
 * band's defaults must parse with the read_xmp_* readers. Every test writes into its own TempDir.
 */
#include "sim/capture_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::TempDir;

// Every count distinct in its low and high byte, so a swapped or shifted byte shows.
cv::Mat pattern(cv::Size size) {
  // CV_16UC1 is the type the writer accepts; the 8-bit matrix in the bad-input test is rejected.
  cv::Mat counts(size, CV_16UC1);
  for (int r = 0; r < counts.rows; ++r) {
    for (int c = 0; c < counts.cols; ++c) {
      // Example: r = 1, c = 2 gives 7919 + 262 + 17 = 8198 = 0x2006, so the low byte is 0x06 and
      // the high byte is 0x20. The mask keeps large rows in range before the cast.
      counts.at<std::uint16_t>(r, c) =
          static_cast<std::uint16_t>((r * 7919 + c * 131 + 17) & 0xFFFF);
    }
  }
  return counts;
}

std::vector<std::string> lines_of(const Bytes& packet) {
  std::vector<std::string> lines;
  // getline drops each '\n' and gives no empty entry after a trailing one, so template and filled
  // text split into comparable line counts.
  std::istringstream in(std::string(packet.begin(), packet.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CaptureWriter, OpenCvDecodesThePixelsUnchanged) {
  const struct {
    const char* band;
    int rows_per_strip;
  } cases[] = {{"761nm", 0}, {"750nm", 0}, {"NIR01", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    TempDir dir;
    CaptureFile capture = example_capture(c.band);
    capture.counts = pattern(image_size_for_band(c.band));
    capture.rows_per_strip = c.rows_per_strip;
    const auto file = dir / ("KV730_0001_" + std::string(c.band) + ".tif");
    write_capture_file(file, capture);
    const cv::Mat read = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_16UC1);
    ASSERT_EQ(read.size(), capture.counts.size());
    // The comparison yields a nonzero mask wherever pixels differ, so a count of zero means every
    // pixel matches.
    EXPECT_EQ(cv::countNonZero(read != capture.counts), 0);
  }
  // cv::Size is (width, height), so the 761nm frame is 800 wide and 600 high.
  EXPECT_EQ(image_size_for_band("761nm"), cv::Size(800, 600));
  EXPECT_EQ(image_size_for_band("NIR02"), cv::Size(1080, 1280));
}

TEST(CaptureWriter, XmlPacketReadsBackByteForByte) {
  TempDir dir;
  // The override pairs name template placeholders, as fill_xmp_template takes them.
  CaptureFile capture = example_capture("NIR02", {{"STD", "off"}});
  capture.counts = pattern({12, 10});
  // Blanks before the first '<', an odd length, a NUL and bytes that are no ASCII: stored and
  // read back as given (a metadata library may trim its own copy of the packet).
  const std::string lead = " \r\n";
  capture.xmp_packet->insert(capture.xmp_packet->begin(), lead.begin(), lead.end());
  capture.xmp_packet->push_back(0x00);
  capture.xmp_packet->push_back(0xFF);
  capture.xmp_packet->push_back('x');
  write_capture_file(dir / "KV730_0001_NIR02.tif", capture);
  const TagTable t = getInfo(dir / "KV730_0001_NIR02.tif");
  // The packet is compared as raw bytes, so the leading blanks, the NUL and 0xFF must all survive.
  EXPECT_EQ(t.bytes("XMLPacket"), *capture.xmp_packet);
  EXPECT_EQ(t.text("Model"), "TR460");
}

TEST(CaptureWriter, ExifToolReadsBackTheTags) {
  // Skips rather than fails when exiftool cannot be run.
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.counts = pattern({16, 12});
  capture.black_level_type = BlackLevelType::Long;
  const auto file = dir / "KV730_0001_761nm.tif";
  write_capture_file(file, capture);

  // -j gives JSON and -n gives raw numeric values instead of printed forms. -G0 prefixes group
  // names such as EXIF: and XMP:, which the keys below depend on. 2>&1 puts errors into the
  // captured output.
  const std::string command = "exiftool -j -n -G0 \"" + file.string() + "\" 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;

  // exiftool's JSON is an array with one object per file.
  const auto tags = nlohmann::json::parse(output).at(0);
  EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags.dump(1);
  EXPECT_FALSE(tags.contains("ExifTool:Error")) << tags.dump(1);
  EXPECT_EQ(tags.at("EXIF:Make"), "Velmora");
  EXPECT_EQ(tags.at("EXIF:Model"), "KV730");
  EXPECT_EQ(tags.at("EXIF:Software"), "KV730 2.4.1");
  EXPECT_EQ(tags.at("EXIF:ModifyDate"), "2024:06:21 03:30:12");  // ExifTool's name of DateTime
  EXPECT_EQ(tags.at("EXIF:DateTimeOriginal"), "2024:06:21 03:30:12");
  EXPECT_EQ(tags.at("EXIF:Orientation"), 1);
  EXPECT_DOUBLE_EQ(tags.at("EXIF:ExposureTime").get<double>(), 0.0015);
  EXPECT_DOUBLE_EQ(tags.at("EXIF:FNumber").get<double>(), 2.8);
  EXPECT_EQ(tags.at("EXIF:ISOSpeed"), 100);
  EXPECT_DOUBLE_EQ(tags.at("EXIF:FocalLength").get<double>(), 4.2);
  EXPECT_EQ(tags.at("EXIF:FocalLengthIn35mmFormat"), 24);
  EXPECT_EQ(tags.at("EXIF:MeteringMode"), 1);
  EXPECT_EQ(tags.at("EXIF:ExposureMode"), 0);
  // 256 must come back as a number even though black_level_type was set to Long above.
  EXPECT_EQ(tags.at("EXIF:BlackLevel"), 256);
  EXPECT_EQ(tags.at("EXIF:ImageWidth"), 16);
  EXPECT_EQ(tags.at("EXIF:ImageHeight"), 12);
  EXPECT_EQ(tags.at("EXIF:BitsPerSample"), 16);
  EXPECT_EQ(tags.at("EXIF:GPSVersionID"), "2 3 0 0");
  EXPECT_EQ(tags.at("EXIF:GPSLatitudeRef"), "N");
  // Degrees plus arc seconds: 30.5 + 12.34 / 3600 ≈ 30.503428, checked to 1e-9 degrees.
  EXPECT_NEAR(tags.at("EXIF:GPSLatitude").get<double>(), 30.5 + 12.34 / 3600, 1e-9);
  EXPECT_EQ(tags.at("EXIF:GPSLongitudeRef"), "E");
  EXPECT_NEAR(tags.at("EXIF:GPSLongitude").get<double>(), 114.3 + 45.67 / 3600, 1e-9);
  EXPECT_EQ(tags.at("EXIF:GPSAltitudeRef"), 0);
  EXPECT_DOUBLE_EQ(tags.at("EXIF:GPSAltitude").get<double>(), 142.5);
  // The packet is found and parsed as XMP as well.
  EXPECT_EQ(tags.at("XMP:CreatorTool"), "KV730 firmware 2.4.1");
}

TEST(XmpTemplate, FillingKeepsEveryLineWhereItIs) {
  const std::string text = xmp_template();
  const auto template_lines = lines_of(Bytes(text.begin(), text.end()));
  const auto lines =
      lines_of(fill_xmp_template({{"SERIAL", "KV7309999999"}, {"DLS_YAW", "181.25"}}, "NIR01"));
  ASSERT_EQ(lines.size(), template_lines.size());
  // Indexes are zero-based, so lines[28] is the template's 29th line.
  EXPECT_EQ(lines[28], "   <Camera:Serial>KV7309999999</Camera:Serial>");  // line 29
  EXPECT_EQ(lines[29], "   <Camera:STD>bas</Camera:STD>");
  EXPECT_EQ(lines[75], "   <DLS:Yaw>181.25</DLS:Yaw>");
  EXPECT_EQ(lines[76], "   <DLS:Pitch>-1.25</DLS:Pitch>");
  EXPECT_EQ(lines[77], "   <DLS:Roll>0.75</DLS:Roll>");
  EXPECT_EQ(lines[79], "   <Camera:RelativeAltitude>120.0</Camera:RelativeAltitude>");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every line without a placeholder must come out identical to the template.
    if (template_lines[i].find("{{") == std::string::npos) {
      EXPECT_EQ(lines[i], template_lines[i]);
    }
  }
}

TEST(XmpTemplate, UnknownNamesLineBreaksAndUnknownBandsAreErrors) {
  // A misspelt name throws, and so does a value with a line break, which would shift every later
  // line.
  EXPECT_THROW(fill_xmp_template({{"SERIALL", "x"}}), Error);
  EXPECT_THROW(fill_xmp_template({{"STD", "a\nb"}}), Error);
  EXPECT_THROW(default_xmp_values("NIR03"), Error);
}

// The defaults of every band are read by the system's rules with the windows of that band.
TEST(XmpTemplate, DefaultsOfEveryBandAreReadableByTheSystemsRules) {
  for (const char* band : {"750nm", "761nm", "778nm", "NIR01", "NIR02"}) {
    SCOPED_TRACE(band);
    const Bytes bytes = fill_xmp_template({}, band);
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(raw.find("{{"), std::string::npos);
    const XmpPacket p{"KV730_0001_x.tif", packet_text(bytes)};
    // The NIR bands are the mosaic modules, which carry 18 calibration values instead of 3.
    const bool mosaic = std::string(band).starts_with("NIR");
    EXPECT_EQ(read_xmp_value(p, "<Camera:STDIrradianceExposureTime>"), 0.002);
    EXPECT_EQ(read_xmp_value(p, "<Camera:IrradianceExposureTime>"), 0.0015);
    EXPECT_EQ(read_xmp_value(p, "<Camera:STDIrradianceGain>"), 1);
    EXPECT_EQ(
        read_xmp_list(p, "<Velmora:RadiometricCalibration_NM>", mosaic ? 400 : 100, mosaic ? 18 : 3)
            .size(),
        mosaic ? 18u : 3u);
    EXPECT_EQ(read_xmp_list(p, "<Camera:VignettingPolynomial_NM>", 200, 7)[2], 1.2e-06);
    EXPECT_EQ(read_xmp_list(p, "<Camera:PerspectiveDistortion>", 200, 5)[4], -0.0003);
    EXPECT_EQ(read_xmp_list(p, "<Camera:PrincipalPoint>", 100, 2).size(), 2u);
    EXPECT_EQ(read_xmp_text(p, "<Camera:STD>"), "bas");
    if (mosaic) {
      // Mosaic modules store RawMeasurement as a labelled list; single-band ones store a single
      // value.
      EXPECT_EQ(read_xmp_labelled_list(p, "<DLS:RawMeasurement>", 200, 3)[2], 876.0);
    } else {
      EXPECT_GT(read_xmp_value(p, "<DLS:RawMeasurement>"), 0);
    }
    EXPECT_EQ(read_xmp_value(p, "<DLS:Roll>"), 0.75);
  }
  EXPECT_EQ(read_xmp_list({"f", packet_text(fill_xmp_template({}, "750nm"))},
                          "<Camera:VignettingCenter_NM>", 100, 2),
            (std::vector<double>{540.5, 640.5}));
}

TEST(CaptureWriter, AnExampleExposureIsListedAndGroupedAsOne) {
  TempDir dir;
  const auto files =
      write_example_exposure(dir.path(), "KV730_0042", Mode::kAllBand, {{"DLS_YAW", "10.5"}});
  // The listing must find exactly the written files, in the same order.
  EXPECT_EQ(files, getFileName_KV730(dir.path()));
  for (std::size_t offset = 0; offset < files.size(); ++offset) {
    SCOPED_TRACE(files[offset]);
    const TagTable t = getInfo(files[offset]);
    // The first three files of an all-band exposure are from KV730 modules, the rest from TR460.
    EXPECT_EQ(t.text("Model"), offset < 3 ? "KV730" : "TR460");
    EXPECT_EQ(read_xmp_value(xmp_packet(t), "<DLS:Yaw>"), 10.5);
    EXPECT_EQ(cv::imread(files[offset].string(), cv::IMREAD_UNCHANGED).size(),
              image_size_for_band(group_band_tags(Mode::kAllBand)[offset]));
  }
}

TEST(CaptureWriter, BadInputIsAnErrorAndLeavesNoFile) {
  TempDir dir;
  CaptureFile capture = example_capture("761nm");
  // A missing parent folder is an error; the writer does not create it.
  EXPECT_THROW(write_capture_file(dir / "missing-folder" / "KV730_0001_761nm.tif", capture), Error);
  // An 8-bit matrix is rejected because the writer accepts only 16-bit counts.
  capture.counts = cv::Mat(4, 4, CV_8UC1, cv::Scalar(1));
  EXPECT_THROW(write_capture_file(dir / "KV730_0001_761nm.tif", capture), Error);
  capture = example_capture("761nm");
  capture.counts = pattern({4, 4});
  // 70000 exceeds 65535, the largest unsigned 16-bit value.
  capture.black_level = 70000;  // does not fit a SHORT
  EXPECT_THROW(write_capture_file(dir / "KV730_0001_761nm.tif", capture), Error);
  // None of the three failed writes may leave a file behind, not even a partial one.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace radcal
