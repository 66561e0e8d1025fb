/*
 * Writes a small simulated capture into a temporary folder with write_capture_file, reads it back
 * with getInfo and checks what the resulting TagTable holds. Values are checked in their stored
 * form through std::get, and through the typed accessors text, integer, number, bytes and the gps_
 * variants. The helpers altitude, decimal_degrees, date_time and xmp_packet are checked the same
 * way. The failure tests require every Error to name the file and the tag involved, for missing
 * files, non-TIFF or truncated data, missing tags and tags of the wrong form.
 */
#include "capture/metadata.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::TempDir;

// A small capture: the tags do not depend on the pixel count.
CaptureFile small_capture() {
  CaptureFile capture = example_capture("761nm");
  // Swaps in a 4×6 block of 16-bit counts of 300, so each written file stays small while every tag
  // comes from the example capture.
  capture.counts = cv::Mat(4, 6, CV_16UC1, cv::Scalar(300));
  return capture;
}

// Each test checks the round trip through a real file rather than the in-memory capture. A test
// that calls this twice with the same name overwrites the earlier file.
TagTable written(const TempDir& dir, const CaptureFile& capture,
                 const std::string& name = "KV730_0001_761nm.tif") {
  write_capture_file(dir / name, capture);
  return getInfo(dir / name);
}

// Expects an Error whose message names the file and holds `fragment`.
template <typename Call>
void expect_error(Call&& call, const std::string& file, const std::string& fragment) {
  try {
    call();
    // Reached only when the call returns normally. ADD_FAILURE does not stop the calling test, so
    // its later checks still run.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The file must appear in both the English text and what(), but the tag fragment is looked for
    // only in the English text.
    const std::string what = english_text(e);
    EXPECT_NE(what.find(file), std::string::npos) << what;
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    EXPECT_NE(what.find(fragment), std::string::npos) << what;
  }
}

TEST(GetInfo, ReadsEveryTagInItsTiffForm) {
  TempDir dir;
  const CaptureFile capture = small_capture();
  const TagTable t = written(dir, capture);

  EXPECT_EQ(t.text("Make"), "Velmora");
  EXPECT_EQ(std::get<std::string>(t.at("Model")), "KV730");  // no terminating NUL
  // Orientation is held as the std::int64_t alternative, not as a string or Rational.
  EXPECT_EQ(std::get<std::int64_t>(t.at("Orientation")), 1);
  EXPECT_EQ(t.text("Software"), "KV730 2.4.1");
  EXPECT_EQ(t.text("DateTime"), "2024:06:21 03:30:12");
  EXPECT_EQ(t.integer("BlackLevel"), 256);
  // ExposureTime keeps its exact fraction; number() turns 3/2000 into 0.0015.
  EXPECT_EQ(std::get<Rational>(t.at("ExposureTime")), (Rational{3, 2000}));
  EXPECT_DOUBLE_EQ(t.number("ExposureTime"), 0.0015);
  EXPECT_EQ(std::get<Rational>(t.at("FNumber")), (Rational{28, 10}));
  EXPECT_EQ(t.integer("ISOSpeed"), 100);
  EXPECT_EQ(t.bytes("ExifVersion"), (Bytes{'0', '2', '3', '0'}));
  EXPECT_EQ(t.text("DateTimeOriginal"), "2024:06:21 03:30:12");
  EXPECT_EQ(t.integer("MeteringMode"), 1);
  EXPECT_EQ(std::get<Rational>(t.at("FocalLength")), (Rational{42, 10}));
  EXPECT_EQ(t.integer("ExposureMode"), 0);
  EXPECT_EQ(t.integer("FocalLengthIn35mmFilm"), 24);
  EXPECT_EQ(t.bytes("XMLPacket"), *capture.xmp_packet);  // byte for byte, BOM included

  ASSERT_TRUE(t.has("GPSInfo"));
  EXPECT_EQ(t.gps_bytes("GPSVersionID"), (Bytes{2, 3, 0, 0}));
  EXPECT_EQ(t.gps_text("GPSLatitudeRef"), "N");
  // Degrees, minutes and seconds, each a fraction: 30°30'12.34".
  EXPECT_EQ(t.gps_rationals("GPSLatitude"), (std::vector<Rational>{{30, 1}, {30, 1}, {1234, 100}}));
  EXPECT_EQ(t.gps_text("GPSLongitudeRef"), "E");
  EXPECT_EQ(t.gps_bytes("GPSAltitudeRef"), (Bytes{0}));
  EXPECT_DOUBLE_EQ(altitude(t), 142.5);
  // Longitude 114°18'45.67" gives 114 + 0.3 + 0.0126861… ≈ 114.3126861, and must match that to
  // 1e-12.
  EXPECT_NEAR(decimal_degrees(t, "GPSLongitude"), 114.0 + 18.0 / 60 + 45.67 / 3600, 1e-12);
  // Several elements stay a sequence.
  EXPECT_EQ(std::get<std::vector<TagElement>>(t.gps.at("GPSLatitude")).size(), 3u);
}

TEST(GetInfo, BlackLevelAsShortOrLongIsOneInteger) {
  // 4096 fits in either width, so both writings must read back as the same integer.
  for (const auto type : {BlackLevelType::Short, BlackLevelType::Long}) {
    TempDir dir;
    CaptureFile capture = small_capture();
    capture.black_level = 4096;
    capture.black_level_type = type;
    EXPECT_EQ(written(dir, capture).integer("BlackLevel"), 4096);
  }
}

TEST(GetInfo, ExifSubDirectoryWinsOverIfd0OnTheSameNumber) {
  TempDir dir;
  CaptureFile capture = small_capture();
  // ExposureTime (0x829A) in IFD0 as well, with another value.
  capture.extra_ifd0.push_back({0x829A, 5, 1, Bytes{1, 0, 0, 0, 10, 0, 0, 0}});
  // The Exif value 3/2000 comes back, not the IFD0 entry added above.
  EXPECT_EQ(std::get<Rational>(written(dir, capture).at("ExposureTime")), (Rational{3, 2000}));
}

TEST(GetInfo, UnnamedTagsStandUnderTheirNumberAndUnnamedGpsTagsAreDropped) {
  TempDir dir;
  CaptureFile capture = small_capture();
  capture.extra_ifd0.push_back({0xBEEF, 3, 2, Bytes{7, 0, 9, 0}});
  capture.extra_gps.push_back({0x00F0, 3, 1, Bytes{5, 0}});
  const TagTable t = written(dir, capture);
  // A tag with no name is keyed by its number in lowercase hex. Its count of 2 gives a two-element
  // sequence, 7 and 9.
  const auto& seq = std::get<std::vector<TagElement>>(t.at("0xbeef"));
  EXPECT_EQ(seq, (std::vector<TagElement>{std::int64_t{7}, std::int64_t{9}}));
  // Still the seven GPS entries of the standard capture: the unnamed 0x00F0 added none.
  EXPECT_EQ(t.gps.size(), 7u);
}

TEST(GetInfo, AccessorsNameFileAndTagWhenATagIsMissingOrOfTheWrongForm) {
  TempDir dir;
  CaptureFile capture = small_capture();
  capture.black_level.reset();
  capture.gps.reset();
  const TagTable t = written(dir, capture, "KV730_0002_750nm.tif");
  // BlackLevel is missing, Make holds text, ExposureTime holds a Rational. Each mismatch must name
  // the requested tag.
  expect_error([&] { t.integer("BlackLevel"); }, "KV730_0002_750nm.tif", "BlackLevel");
  expect_error([&] { t.integer("Make"); }, "KV730_0002_750nm.tif", "Make");
  expect_error([&] { t.text("ExposureTime"); }, "KV730_0002_750nm.tif", "ExposureTime");
  // With no GPS directory, the error names GPSInfo rather than the GPSLatitude that was asked for.
  expect_error([&] { decimal_degrees(t, "GPSLatitude"); }, "KV730_0002_750nm.tif", "GPSInfo");
  EXPECT_FALSE(t.has("GPSInfo"));
}

TEST(GetInfo, AnImageWithoutXmlPacketIsReportedWithFileAndTag) {
  TempDir dir;
  CaptureFile capture = small_capture();
  capture.xmp_packet.reset();
  const TagTable t = written(dir, capture, "KV730_0003_761nm.tif");
  EXPECT_FALSE(t.has("XMLPacket"));
  expect_error([&] { xmp_packet(t); }, "KV730_0003_761nm.tif", "XMLPacket");
}

TEST(GetInfo, AMissingFileOrANonTiffIsAnErrorNamingIt) {
  TempDir dir;
  expect_error([&] { getInfo(dir / "KV730_0009_761nm.tif"); }, "KV730_0009_761nm.tif", "not found");
  // Text that is not an image and an empty file both fail with a message mentioning TIFF.
  std::ofstream(dir / "KV730_0008_761nm.tif") << "not an image at all";
  expect_error([&] { getInfo(dir / "KV730_0008_761nm.tif"); }, "KV730_0008_761nm.tif", "TIFF");
  std::ofstream(dir / "KV730_0007_761nm.tif");  // empty
  expect_error([&] { getInfo(dir / "KV730_0007_761nm.tif"); }, "KV730_0007_761nm.tif", "TIFF");
}

TEST(GetInfo, ATruncatedFileIsAnErrorNamingIt) {
  TempDir dir;
  const auto file = dir / "KV730_0006_761nm.tif";
  // 4000 bytes cut the XMP packet, 200 the directory, 12 leave the header only.
  for (const std::uintmax_t size : {4000u, 200u, 12u}) {
    SCOPED_TRACE(size);
    write_capture_file(file, small_capture());
    // Cuts the file at the given size after each fresh write, so every size starts from an intact
    // file.
    std::filesystem::resize_file(file, size);
    expect_error([&] { getInfo(file); }, "KV730_0006_761nm.tif", "TIFF");
  }
  // Pixels cut short while every tag is intact.
  write_capture_file(file, small_capture());
  // Removing only the last two bytes leaves every tag readable, yet the read must fail with the
  // narrower "damaged TIFF".
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 2);
  expect_error([&] { getInfo(file); }, "KV730_0006_761nm.tif", "damaged TIFF");
}

TEST(DecimalDegrees, TenDegreesThirtyMinutesIsTenAndAHalfInEitherHemisphere) {
  for (const char* ref : {"N", "S"}) {
    SCOPED_TRACE(ref);
    TempDir dir;
    CaptureFile capture = small_capture();
    capture.gps->latitude_ref = ref;
    capture.gps->latitude = {Rational{10, 1}, Rational{30, 1}, Rational{0, 1}};
    // 10 + 30/60 + 0/3600 = 10.5 for both N and S: the hemisphere letter does not change the sign
    // here.
    EXPECT_DOUBLE_EQ(decimal_degrees(written(dir, capture), "GPSLatitude"), 10.5);
  }
}

TEST(DateTime, SplitsIntoSixIntegersOrNamesFileAndTag) {
  TempDir dir;
  CaptureFile capture = small_capture();
  capture.date_time = "2024:06:01 10:20:30";
  const DateTimeFields d = date_time(written(dir, capture));
  EXPECT_EQ((std::array{d.year, d.month, d.day, d.hour, d.minute, d.second}),
            (std::array{2024, 6, 1, 10, 20, 30}));

  // Missing seconds, a non-digit, dashes as separators, a doubled space and an empty string each
  // break the fixed "YYYY:MM:DD hh:mm:ss" form.
  for (const char* bad : {"2024:06:01 10:20", "2024:06:01 10:20:3x", "2024-06-01 10:20:30",
                          "2024:06:01  10:20:30", ""}) {
    SCOPED_TRACE(bad);
    capture.date_time = bad;
    const TagTable t = written(dir, capture);
    expect_error([&] { date_time(t); }, "KV730_0001_761nm.tif", "DateTime");
  }
}

TEST(DateTime, AFieldOutOfItsRangeIsNoDateAndIsRefused) {
  TempDir dir;
  CaptureFile capture = small_capture();
  const struct {
    const char* text;
    const char* field;  // nullptr: a valid date
  } cases[] = {
      {"2024:13:01 10:20:30", "MM"},    {"2024:00:01 10:20:30", "MM"},
      {"2023:02:29 10:20:30", "DD"},    {"2024:04:31 10:20:30", "DD"},
      {"2024:06:00 10:20:30", "DD"},    {"2024:06:21 25:00:00", "hh"},
      {"2024:06:21 24:00:00", "hh"},    {"2024:06:21 10:60:00", "mm"},
      {"2024:06:21 10:20:61", "ss"},    {"2024:02:29 23:59:59", nullptr},  // a leap day
      {"2016:12:31 23:59:60", nullptr},                                    // a leap second
      {"1970:01:01 00:00:00", nullptr},  // no fix yet: a date, refused elsewhere
  };
  // Seconds up to 60 pass and 61 fails, hour 24 fails, and 29 February passes only in a leap year.
  // The error names the first field found out of range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    capture.date_time = c.text;
    const TagTable t = written(dir, capture);
    if (c.field == nullptr) {
      EXPECT_NO_THROW(date_time(t));
    } else {
      expect_error(
          [&] { date_time(t); }, (dir / "KV730_0001_761nm.tif").string(),
          std::string("tag DateTime \"") + c.text + "\" (" + c.field + ") is not a date and time");
    }
  }
}

}  // namespace
}  // namespace radcal
