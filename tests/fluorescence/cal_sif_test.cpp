/*
 * Runs the SIF stage cal_SIF on small synthetic three-band flights: capture files written by the
 * simulator, radiance stacks with 750, 761 and 778 nm planes, an irradiance matrix of bands by
 * capture groups and one gain per group. It checks that stacks pair with exposures by name, that
 * only groups with gain one get a SIF image, that pixels equal retrieve_sif on the same counts and
 * irradiances, and that the 761 nm capture's tags are copied. ThreeBandFlight builds the folders,
 * run_sif turns the irradiance Mat into the nested vectors the stage takes, and exiftool_json and
 * getInfo read the written tags back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "capture/capture_group.hpp"
#include "capture/metadata.hpp"
#include "common/error.hpp"
#include "fluorescence/sif.hpp"
#include "formats/geotiff_stack.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// dir must stay the first member: the paths below are initialised from it in declaration order.
struct ThreeBandFlight {
  testing::TempDir dir;
  fs::path input = dir / "input";
  fs::path radiance = dir / "radiance";
  fs::path sif = dir / "sif";
  // Capture paths in writing order: group g's three files sit at indices 3(g-1) to 3(g-1)+2, so
  // listing[1] is group 1's 761 nm file.
  Listing listing;

  // Names and times carry g as a single digit, so groups must be at most 9; group 3 gets the time
  // "03:30:13" checked below.
  explicit ThreeBandFlight(int groups) {
    fs::create_directories(input);
    fs::create_directories(radiance);
    for (int g = 1; g <= groups; ++g) {
      for (const std::string tag : {"750nm", "761nm", "778nm"}) {
        CaptureFile capture = example_capture(tag);
        capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));  // pixels are never read
        capture.date_time = "2024:06:21 03:30:1" + std::to_string(g);
        listing.push_back(input / ("KV730_000" + std::to_string(g) + "_" + tag + ".tif"));
        write_capture_file(listing.back(), capture);
      }
    }
  }
  // Each plane of the 6 x 8 stack holds one count, so every pixel of the SIF image has the same
  // expected value.
  void stack(const std::string& name, std::uint16_t c750, std::uint16_t c761, std::uint16_t c778) {
    write_stack(radiance / name,
                {cv::Mat(6, 8, CV_16U, cv::Scalar(c750)), cv::Mat(6, 8, CV_16U, cv::Scalar(c761)),
                 cv::Mat(6, 8, CV_16U, cv::Scalar(c778))},
                StackType::kUInt16);
  }
};

// The SIF stage on the flight in three-band mode, with the irradiance matrix of the run (bands x
// capture groups) and its DLS gains.
SifStageResult run_sif(const ThreeBandFlight& flight, const cv::Mat& irradiance,
                       const std::vector<double>& gains, Progress& progress) {
  // E_all[band][group] copies row by row; at<float> needs a CV_32F matrix with one row per band.
  std::vector<std::vector<float>> E_all(static_cast<std::size_t>(irradiance.rows));
  for (int r = 0; r < irradiance.rows; ++r)
    for (int c = 0; c < irradiance.cols; ++c) E_all[r].push_back(irradiance.at<float>(r, c));
  return cal_SIF({read_capture_groups(flight.input, Mode::kThreeBand),
                  flight.radiance,
                  flight.sif,
                  Mode::kThreeBand,
                  E_all,
                  gains,
                  {}},
                 progress);
}

nlohmann::json exiftool_json(const fs::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("exiftool -j -n " + file.string()).c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return nlohmann::json::parse(out).at(0);
}

TEST(CalSif, PairsStacksWithTheirExposuresByNameAndSkipsGainsOtherThanOne) {
  ThreeBandFlight flight(3);
  // This stack belongs to no capture group; pairing by name keeps group 1 with the 0001 stack,
  // where pairing by folder order would not.
  flight.stack("KV730_0000_Multi.tif", 9, 9, 9);  // left by an earlier run: must not shift pairing
  flight.stack("KV730_0001_Multi.tif", 30000, 20000, 31000);
  flight.stack("KV730_0002_Multi.tif", 30000, 20000, 31000);
  flight.stack("KV730_0003_Multi.tif", 26000, 15000, 27000);
  // Rows are the 750, 761 and 778 nm bands, columns the groups; group 3 uses {1.2, 0.3, 1.3}, the
  // irradiance of the expected value below.
  cv::Mat irradiance = (cv::Mat_<float>(3, 3) << 1.0f, 5.0f, 1.2f,  //
                        0.25f, 5.0f, 0.3f,                          //
                        1.1f, 5.0f, 1.3f);
  testing::RecordingProgress progress;
  // Gain 0 on group 2 skips it, so no 0002 SIF image is written.
  const SifStageResult result = run_sif(flight, irradiance, {1, 0, 1}, progress);
  EXPECT_EQ(result.images, (std::vector<fs::path>{flight.sif / "KV730_0001_SIF.tif",
                                                  flight.sif / "KV730_0003_SIF.tif"}));

  EXPECT_TRUE(fs::exists(flight.sif / "KV730_0001_SIF.tif"));
  EXPECT_FALSE(fs::exists(flight.sif / "KV730_0002_SIF.tif"));
  EXPECT_FALSE(fs::exists(flight.sif / "KV730_0000_SIF.tif"));
  // Only 33% (one of three groups) and 100% are reported; the skipped group adds no 66%.
  EXPECT_EQ(progress.labels, (std::vector<std::string>{"33%", "100%"}));

  const cv::Mat third =
      cv::imread((flight.sif / "KV730_0003_SIF.tif").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(third.type(), CV_32FC1);
  // cv::Size is width then height, matching the 6-row, 8-column stack.
  ASSERT_EQ(third.size(), cv::Size(8, 6));
  const cv::Mat expected = retrieve_sif(
      cv::Mat(1, 1, CV_16U, cv::Scalar(26000)), cv::Mat(1, 1, CV_16U, cv::Scalar(15000)),
      cv::Mat(1, 1, CV_16U, cv::Scalar(27000)), {1.2f, 0.3f, 1.3f});
  // Pixel (5, 7), the last, must equal bit for bit a 1 x 1 retrieval on the same counts.
  EXPECT_EQ(third.at<float>(5, 7), expected.at<float>(0, 0));

  // The tags of the exposure's 761 nm image travel with it.
  const auto tags = exiftool_json(flight.sif / "KV730_0003_SIF.tif");
  // Seconds 13 mark group 3, so the tags come from the paired exposure.
  EXPECT_EQ(tags["DateTimeOriginal"], "2024:06:21 03:30:13");
  EXPECT_NEAR(tags["GPSLatitude"].get<double>(), 30.503427777777777, 1e-9);
  EXPECT_NEAR(tags["GPSLongitude"].get<double>(), 114.3126861111111, 1e-9);
  EXPECT_EQ(tags["Make"], "Velmora");
  EXPECT_EQ(tags["FNumber"], 2.8);
  // TIFF SampleFormat 3 is IEEE floating point, and Compression 1 means uncompressed.
  EXPECT_EQ(tags["BitsPerSample"], 32);
  EXPECT_EQ(tags["SampleFormat"], 3);
  EXPECT_EQ(tags["Compression"], 1);
}

// Two days whose numbering restarted give two exposures with the capture prefix KV730_0001. Each
// gets its own SIF image, computed from its own stack and tagged from its own 761 nm file; the
// second does not replace the first.
TEST(CalSif, ExposuresSharingACapturePrefixKeepASifImageEach) {
  testing::TempDir dir;
  const fs::path input = dir / "input", radiance = dir / "radiance", sif = dir / "sif";
  fs::create_directories(input);
  fs::create_directories(radiance);
  const struct {
    const char* day;
    const char* date_time;
    std::uint16_t c761;
  } exposures[] = {{"2024-06-21", "2024:06:21 03:30:12", 20000},
                   {"2024-06-22", "2024:06:22 04:10:45", 15000}};
  for (const auto& e : exposures) {
    // The stack is stem plus "Multi.tif" with no underscore; the SIF image is stem plus
    // "_SIF.tif".
    const std::string stem = std::string("KV730_0001_(") + e.day + ")";
    for (const std::string tag : {"750nm", "761nm", "778nm"}) {
      CaptureFile capture = example_capture(tag);
      capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));  // pixels are never read
      capture.date_time = e.date_time;
      write_capture_file(input / (stem + "_" + tag + ".tif"), capture);
    }
    write_stack(
        radiance / (stem + "Multi.tif"),
        {cv::Mat(6, 8, CV_16U, cv::Scalar(30000)), cv::Mat(6, 8, CV_16U, cv::Scalar(e.c761)),
         cv::Mat(6, 8, CV_16U, cv::Scalar(31000))},
        StackType::kUInt16);
  }
  // Both groups share one irradiance and gain one, so the two images differ only by their 761 nm
  // count and their tags.
  const ShoulderIrradiance e{1.0f, 0.25f, 1.1f};
  const std::vector<std::vector<float>> E_all = {
      {e.e750, e.e750}, {e.e761, e.e761}, {e.e778, e.e778}};
  testing::RecordingProgress progress;
  const SifStageResult result = cal_SIF({read_capture_groups(input, Mode::kThreeBand),
                                         radiance,
                                         sif,
                                         Mode::kThreeBand,
                                         E_all,
                                         {1, 1},
                                         {}},
                                        progress);

  const std::vector<fs::path> expected = {sif / "KV730_0001_(2024-06-21)_SIF.tif",
                                          sif / "KV730_0001_(2024-06-22)_SIF.tif"};
  EXPECT_EQ(result.images, expected);
  // Exactly two files: the second exposure did not replace the first.
  ASSERT_EQ(std::distance(fs::directory_iterator(sif), fs::directory_iterator()), 2);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(expected[k].string());
    const cv::Mat image = cv::imread(expected[k].string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_32FC1);
    const cv::Mat own = retrieve_sif(cv::Mat(1, 1, CV_16U, cv::Scalar(30000)),
                                     cv::Mat(1, 1, CV_16U, cv::Scalar(exposures[k].c761)),
                                     cv::Mat(1, 1, CV_16U, cv::Scalar(31000)), e);
    EXPECT_EQ(image.at<float>(2, 3), own.at<float>(0, 0));
    // DateTime must come from each exposure's own 761 nm file.
    EXPECT_EQ(getInfo(expected[k]).text("DateTime"), exposures[k].date_time);
  }
}

// Builds a TIFF RATIONAL tag (type 5, count 1): numerator then denominator, each as four bytes,
// lowest byte first, so 7200 gives 0x20, 0x1C, 0, 0.
RawTag rational_tag(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  Bytes value;
  for (std::uint32_t v : {numerator, denominator})
    for (int k = 0; k < 4; ++k) value.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  return {tag, 5, 1, value};
}

// The SIF image carries every tag of the source's main, Exif and GPS directories as the tag
// reader reads them, except those that describe the source's 16-bit pixels.
TEST(SifImage, TagsReadBackEqualToTheSourceExceptItsPixelDescription) {
  testing::TempDir dir;
  CaptureFile capture = example_capture("761nm");
  capture.counts = cv::Mat(6, 8, CV_16UC1, cv::Scalar(1000));
  capture.exposure_time = Rational{1887, 1000000};
  // Type 3 is SHORT, type 2 ASCII with the terminating NUL counted, type 4 LONG; the reader must
  // name the unknown tag "0xb123".
  capture.extra_ifd0 = {
      rational_tag(0x011A, 7200, 100),               // XResolution, an unreduced fraction
      rational_tag(0x011B, 7200, 100),               // YResolution
      {0x0128, 3, 1, {2, 0}},                        // ResolutionUnit: inch
      {0x013B, 2, 6, {'L', 'i', ' ', 'M', 'u', 0}},  // Artist
      {0xB123, 4, 2, {1, 0, 0, 0, 2, 0, 0, 0}},      // a number without a standard name
  };
  // An 11-byte ASCII GPS tag, NUL included, to show extra GPS entries are carried too.
  capture.extra_gps = {{0x001D, 2, 11, {'2', '0', '2', '4', ':', '0', '6', ':', '2', '1', 0}}};
  const fs::path source = dir / "KV730_0001_761nm.tif";
  write_capture_file(source, capture);
  // Negative, NaN, zero, tiny and large floats must read back unchanged, NaN included.
  const cv::Mat sif = (cv::Mat_<float>(2, 3) << 1.5f, -2.25f, std::nanf(""), 0.0f, 1e-7f, 3e8f);
  write_sif_image(dir / "KV730_0001_SIF.tif", sif, source);

  const TagTable from = getInfo(source);
  const TagTable image = getInfo(dir / "KV730_0001_SIF.tif");
  // These tags describe the pixel layout and may differ; BlackLevel must be dropped, and every
  // other source tag must read back equal.
  const std::set<std::string> structure = {"ImageWidth",
                                           "ImageLength",
                                           "BitsPerSample",
                                           "Compression",
                                           "PhotometricInterpretation",
                                           "StripOffsets",
                                           "SamplesPerPixel",
                                           "RowsPerStrip",
                                           "StripByteCounts",
                                           "PlanarConfiguration",
                                           "SampleFormat"};
  for (const char* name : {"XMLPacket", "XResolution", "ResolutionUnit", "Artist", "0xb123"}) {
    EXPECT_TRUE(from.has(name)) << name;  // the fixture holds what the test is about
  }
  for (const auto& [name, value] : from.tags) {
    SCOPED_TRACE(name);
    if (structure.count(name)) continue;
    if (name == "BlackLevel") {
      EXPECT_FALSE(image.has(name));
      continue;
    }
    ASSERT_TRUE(image.has(name));
    EXPECT_EQ(image.at(name), value);
  }
  // The whole GPS directory is compared, not one tag at a time.
  EXPECT_EQ(image.gps, from.gps);
  EXPECT_EQ(image.integer("BitsPerSample"), 32);
  EXPECT_EQ(image.integer("SampleFormat"), 3);
  // The 2 x 3 matrix gives width 3 and length 2.
  EXPECT_EQ(image.integer("ImageWidth"), 3);
  EXPECT_EQ(image.integer("ImageLength"), 2);

  const cv::Mat back = cv::imread((dir / "KV730_0001_SIF.tif").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_32FC1);
  ASSERT_EQ(back.size(), sif.size());
  EXPECT_EQ(back.at<float>(0, 1), -2.25f);
  EXPECT_TRUE(std::isnan(back.at<float>(0, 2)));
  EXPECT_EQ(back.at<float>(1, 2), 3e8f);
}

TEST(CalSif, MissingStackOrSourceImageIsNamed) {
  ThreeBandFlight flight(1);
  const cv::Mat irradiance(3, 1, CV_32F, cv::Scalar(1.0f));
  testing::RecordingProgress progress;
  try {
    // No stack is written yet, so the error text must name the missing stack file.
    run_sif(flight, irradiance, {1}, progress);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(english_text(e).find("KV730_0001_Multi.tif"), std::string::npos);
  }
  flight.stack("KV730_0001_Multi.tif", 30000, 20000, 31000);
  // Group 1's 761 nm capture, the tag source, is removed while its stack now exists; the run must
  // still throw an Error.
  fs::remove(flight.listing[1]);
  EXPECT_THROW(run_sif(flight, irradiance, {1}, progress), Error);
}

}  // namespace
}  // namespace radcal
