/*
 * Checks that stack tag values read from a capture file become exiftool argument lists, and that
 * values which cannot be written are refused. The first test writes an example 761 file with its
 * DLS_YAW value overridden, reads the values, and compares the full all-band argument list, the
 * DLS yaw argument and the three-band wavelength text. The second test writes one capture per
 * broken value to the same path and expects `read_stack_tag_values` to throw an Error whose
 * English text names that path and the offending tag or number.
 */
#include "products/stack_tags.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/example_761.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

TEST(StackTags, ArgumentsCarryRawValuesOfThe761File) {
  testing::TempDir dir;
  const auto values = read_stack_tag_values(testing::write_example_761(dir, {{"DLS_YAW", "12"}}));
  const auto args = exif_tagging_arguments("/out/KV730_0001_Multi.tif", values, Mode::kAllBand);
  // The 20 tag arguments are followed by -overwrite_original and then the output path, which makes
  // 22.
  ASSERT_EQ(args.size(), 22u);
  const std::vector<std::string> expected = {
      "-Make=Velmora",
      "-Model=KV730-MULTI",
      "-Orientation=1",
      "-Software=KV730 2.4.1",
      "-ImageDescription=central_wavelength:450nm,555nm,660nm,720nm,750nm,761nm,778nm,840nm",
      "-ExposureTime=3/2000",
      "-FNumber=28/10",
      "-ISOSpeed=100",
      "-ExifVersion=0230",
      "-DateTimeOriginal=2024:06:21 03:30:12",
      "-MeteringMode=1",
      "-FocalLength=42/10",
      "-ExposureMode=0",
      "-FocalLengthIn35mmFormat=24",
      "-GPSLatitudeRef=S",
      "-GPSLatitude=10.5",
      "-GPSLongitudeRef=E",
      "-GPSLongitude=114.3126861111111",
      "-GPSAltitudeRef=0",
      "-GPSAltitude=142.5",
      "-overwrite_original",
      "/out/KV730_0001_Multi.tif"};
  EXPECT_EQ(args, expected);
  // The yaw written as "12" comes back as a decimal, "12.0".
  EXPECT_EQ(dls_tagging_arguments("/out/s.tif", values)[0], "-XMP-DLS:Yaw=12.0");
  // Three-band mode lists only the 750, 761 and 778 nm bands.
  EXPECT_EQ(wavelength_text(Mode::kThreeBand), "central_wavelength:750nm,761nm,778nm");
}

TEST(StackTags, AValueThatCannotBeWrittenIsRefusedNamingTheCaptureAndTag) {
  testing::TempDir dir;
  const fs::path file = dir / "KV730_0001_761nm.tif";
  const struct {
    const char* name;
    void (*change)(CaptureFile&);
    std::string fragment;
  } cases[] = {
      {"zero denominator",
       [](CaptureFile& c) {
         c.f_number = {28, 0};
       },
       "tag FNumber 28/0 is a rational with denominator 0, which is no number"},
      {"zero denominator",
       [](CaptureFile& c) {
         c.exposure_time = {3, 0};
       },
       "tag ExposureTime 3/0 is a rational"},
      {"400-digit yaw",
       [](CaptureFile& c) {
         // A yaw of 400 digits overflows a double; the message quotes the packet line and shortens
         // the text, giving its length.
         c.xmp_packet = fill_xmp_template({{"DLS_YAW", std::string(400, '7')}}, "761nm");
       },
       "a number of the XMP packet is beyond the range of a 64-bit float (line 76: "
       "\"777777777777777777777777...\" (400 characters))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFile capture = example_capture("761nm");
    // A 4x4 image keeps each file small, since the cases differ only in their tags.
    capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(500));
    c.change(capture);
    // Every case overwrites the same file, so the expected path prefix stays the same.
    write_capture_file(file, capture);
    try {
      read_stack_tag_values(file);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // The fragment must follow the capture's path and ": ", so the refusal names both the file
      // and the tag.
      EXPECT_NE(english_text(e).find(file.string() + ": " + c.fragment), std::string::npos)
          << english_text(e);
    }
  }
}

}  // namespace
}  // namespace radcal
