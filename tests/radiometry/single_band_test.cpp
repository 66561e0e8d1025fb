/*
 * Checks the single-band path: SingleBandModel::radiance turns 16-bit counts into radiance either
 * through a flat-field matrix, giving float32, or through the vignetting polynomial, giving
 * float64. It also checks vignetting_factor, read_bin for the flat-field file, read_KV730_xmp for
 * the record, and KV730_cal_L, which reads an image and applies a record to it. Records are built
 * in code (plain_record, distorted_record) or read back from captures written into a temporary
 * directory. kPaths runs the shared tests once per path. Expected values are written out as (count
 * − black) / (a0 x factor x exposure ratio), so the order and precision of each step are checked
 * exactly.
 */
#include "radiometry/single_band.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using ::testing::HasSubstr;

// A 761 nm-like record without distortion: black level 256, a0 = 100, calibration at 2 ms, gain 1.
SingleBandRecord plain_record() {
  SingleBandRecord r;
  r.t0 = 2.0;
  r.g0 = 1.0;
  r.DN_black = 256;
  r.a0 = 100.0;
  r.x0 = 400.5;
  r.y0 = 300.5;
  r.k = {0.9, 0.0, 1.2e-6, 0.0, 2.0e-12, 0.0, 0.0};
  r.C_pixel = 1000.0;
  r.cx = 400.0;
  r.cy = 300.0;
  // The record's source file; refusals about record values name it, as the g0 t0 case below
  // checks.
  r.source = "KV730_0001_761nm.tif";
  return r;
}

// The example distortion of the rig's 761 nm sensor: strong enough that some corners of the
// undistorted image have their source outside the sensor.
SingleBandRecord distorted_record() {
  SingleBandRecord r = plain_record();
  r.k1_pixel = -0.08;
  r.k2_pixel = 0.02;
  r.p1_pixel = 0.0005;
  r.p2_pixel = -0.0003;
  return r;
}

// Uniform flat-field matrix at sensor size, float32 like read_bin's result.
cv::Mat flat_field(float value = 0.8f) {
  return cv::Mat(kFlatFieldRows, kFlatFieldCols, CV_32F, cv::Scalar(value));
}

// Uniform 16-bit count frame of the same size.
cv::Mat counts(std::uint16_t value) {
  return cv::Mat(kFlatFieldRows, kFlatFieldCols, CV_16U, cv::Scalar(value));
}

// Against plain_record's t0 = 2 and g0 = 1 this gives the ratio (1.5 x 1) / (2 x 1) = 0.75 used in
// the expected values below.
const Exposure kExposure{1.5, 1.0};
const std::filesystem::path kImage = "KV730_0007_761nm.tif";

struct PathCase {
  const char* name;
  bool with_flat_field;
  int type;
};
// Passing a flat-field matrix selects float32 arithmetic; passing none selects the vignetting
// polynomial and float64.
const PathCase kPaths[] = {{"flat-field matrix", true, CV_32F}, {"vignetting", false, CV_64F}};

// Reads either result type as a double, so the tests shared by both paths can compare values.
double value_at(const cv::Mat& m, int i, int j) {
  return m.type() == CV_32F ? m.at<float>(i, j) : m.at<double>(i, j);
}

TEST(KV730Radiance, BlackLevelGivesZeroAndOneBelowASmallNegative) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    SingleBandModel model(plain_record());
    const cv::Mat ff = flat_field();
    cv::Mat image = counts(256);
    // One count below black; with the flat field this gives −1 / (100 x 0.8 x 0.75) = −1/60.
    image.at<std::uint16_t>(10, 20) = 255;
    const cv::Mat L =
        model.radiance(image, kExposure, path.with_flat_field ? &ff : nullptr, kImage);
    EXPECT_EQ(L.type(), path.type);
    EXPECT_EQ(value_at(L, 0, 0), 0.0);
    const double below = value_at(L, 10, 20);
    EXPECT_LT(below, 0.0);
    EXPECT_GT(below, -0.1);  // one count over a0 = 100 and factors near 1
  }
}

TEST(KV730Radiance, DoublingGainOrExposureTimeHalvesRadiance) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    SingleBandModel model(plain_record());
    const cv::Mat ff = flat_field();
    const cv::Mat* M = path.with_flat_field ? &ff : nullptr;
    const cv::Mat image = counts(3000);
    // longer doubles the time and higher the gain, and either doubles the ratio; the test asks
    // that twice the result match the base bit for bit.
    const cv::Mat base = model.radiance(image, {1.5, 1.0}, M, kImage);
    const cv::Mat longer = model.radiance(image, {3.0, 1.0}, M, kImage);
    const cv::Mat higher = model.radiance(image, {1.5, 2.0}, M, kImage);
    EXPECT_EQ(cv::norm(longer * 2.0, base, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(higher * 2.0, base, cv::NORM_INF), 0.0);
  }
}

TEST(KV730Radiance, ComputesInFloat32WithFlatFieldAndFloat64Without) {
  SingleBandRecord record = plain_record();
  record.x0 = 400.0;  // 1-based column and row of pixel (299, 399)
  record.y0 = 300.0;
  SingleBandModel model(record);
  const cv::Mat ff = flat_field(0.7f);
  const cv::Mat L32 = model.radiance(counts(1000), kExposure, &ff, kImage);
  ASSERT_EQ(L32.type(), CV_32F);
  // Evaluated in float32 with the same factors, so an exact match is asked; the uniform flat field
  // makes pixel (5, 5) stand for any other.
  const float expected32 = (1000.0f - 256.0f) / (100.0f * 0.7f * 0.75f);
  EXPECT_EQ(L32.at<float>(5, 5), expected32);

  const cv::Mat L64 = model.radiance(counts(1000), kExposure, nullptr, kImage);
  ASSERT_EQ(L64.type(), CV_64F);
  // At the vignetting centre NU = 1 / k0.
  EXPECT_DOUBLE_EQ(L64.at<double>(299, 399), (1000.0 - 256.0) / (100.0 * (1.0 / 0.9) * 0.75));
}

TEST(VignettingFactor, IsOneOverK0AtTheCentreAndFallsWithTheRadius) {
  const VignettingPolynomial k = {0.8, 0.0, 1.0e-3, 0.0, 0.0, 0.0, 0.0};
  // Centre at 1-based column 5, row 3: 0-based row 2, column 4.
  const cv::Mat NU = vignetting_factor(5.0, 3.0, k, cv::Size(9, 7), "record.tif");
  // At the centre the radius is 0 and NU = 1 / k0 = 1.25; three columns right r^2 = 9 gives 1 /
  // (0.8 + 0.009), four rows down r^2 = 16 gives 1 / (0.8 + 0.016).
  EXPECT_EQ(NU.at<double>(2, 4), 1.0 / 0.8);
  EXPECT_DOUBLE_EQ(NU.at<double>(2, 7), 1.0 / (0.8 + 1.0e-3 * 9.0));
  EXPECT_DOUBLE_EQ(NU.at<double>(6, 4), 1.0 / (0.8 + 1.0e-3 * 16.0));
}

TEST(VignettingFactor, VanishingPolynomialIsReportedWithTheRecordFile) {
  const VignettingPolynomial k = {1.0, -0.5, 0.0, 0.0, 0.0, 0.0, 0.0};  // 0 at radius 2
  try {
    // Centre (1, 1) 1-based is pixel (0, 0); pixel (0, 2) lies at radius 2, where 1 − 0.5 x 2 = 0,
    // so no factor can be formed and the record file is named.
    vignetting_factor(1.0, 1.0, k, cv::Size(5, 5), "KV730_0001_750nm.tif");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(english_text(e), HasSubstr("KV730_0001_750nm.tif"));
    EXPECT_THAT(english_text(e), HasSubstr("vignetting polynomial is 0"));
  }
}

TEST(KV730Radiance, StaysOnTheSensorGridWithoutDistortion) {
  cv::Mat image(kFlatFieldRows, kFlatFieldCols, CV_16U);
  cv::randu(image, 0, 4096);
  SingleBandModel model(plain_record());
  const cv::Mat ff = flat_field(0.5f);
  const cv::Mat L = model.radiance(image, kExposure, &ff, kImage);
  // Pixel by pixel, without resampling.
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(799, 599), cv::Point(123, 456)}) {
    const float count = image.at<std::uint16_t>(p);
    // With factor 0.5 and ratio 0.75 the divisor is 37.5; cv::Point takes column then row, so
    // (799, 599) is the far corner of the 800 x 600 frame.
    EXPECT_EQ(L.at<float>(p), (count - 256.0f) / (100.0f * 0.5f * 0.75f));
  }
}

TEST(KV730Radiance, UndistortionLeavesPixelsWithoutSourceAtExactlyZero) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    const SingleBandRecord record = distorted_record();
    SingleBandModel model(record);
    const cv::Mat ff = flat_field();
    const cv::Mat L =
        model.radiance(counts(5000), kExposure, path.with_flat_field ? &ff : nullptr, kImage);
    ASSERT_EQ(L.type(), path.type);
    // Rebuilds the undistortion maps for the same lens and size to find the pixels whose source
    // lies off the sensor.
    const UndistortionMaps maps = undistortion_maps(record.lens(), L.size());
    int outside = 0;
    for (int i = 0; i < L.rows; ++i) {
      for (int j = 0; j < L.cols; ++j) {
        const float sx = maps.map_x.at<float>(i, j), sy = maps.map_y.at<float>(i, j);
        // A source at or beyond −1 or at or past the far edge has no sensor pixel within one pixel
        // of it; every such output pixel must hold exactly 0.
        if (sx <= -1 || sy <= -1 || sx >= L.cols || sy >= L.rows) {
          ++outside;
          ASSERT_EQ(value_at(L, i, j), 0.0) << i << "," << j;
        }
      }
    }
    // At least one such pixel must exist, or the loop would check nothing; the centre must still
    // hold positive radiance.
    EXPECT_GT(outside, 0);
    EXPECT_GT(value_at(L, 300, 400), 0.0);
  }
}

TEST(KV730Radiance, PreparedModelGivesTheSameResultAsAFreshOne) {
  const cv::Mat ff = flat_field(0.9f);
  SingleBandModel kept(distorted_record());
  // n = 0 uses the vignetting path at exposure {1, 1}, n = 1 the flat field at {2, 1}, so the kept
  // model changes path and exposure between calls while each fresh model sees one call.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    cv::Mat image(kFlatFieldRows, kFlatFieldCols, CV_16U);
    cv::randu(image, 0, 65535);
    const Exposure exposure{1.0 + n, 1.0};
    const cv::Mat* M = n % 2 ? &ff : nullptr;
    SingleBandModel fresh(distorted_record());
    const cv::Mat a = kept.radiance(image, exposure, M, kImage);
    const cv::Mat b = fresh.radiance(image, exposure, M, kImage);
    ASSERT_EQ(a.type(), b.type());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  }
}

TEST(KV730Radiance, RefusesWhatWouldGiveWrongRadiance) {
  struct Case {
    const char* name;
    SingleBandRecord record;
    cv::Size image_size;  // width, height
    bool with_flat_field;
    Exposure exposure;
    std::vector<std::string> message;
  };
  SingleBandRecord no_a0 = plain_record();
  no_a0.a0 = 0.0;
  SingleBandRecord no_t0 = plain_record();
  no_t0.t0 = 0.0;
  // Each case lists what its message must hold: the size case both the image's 1280 x 1080 and the
  // flat field's 600 x 800 as rows x columns, the g0 t0 case also the record's source file.
  const Case cases[] = {
      {"flat field on a wrong-sized image",
       plain_record(),
       {1080, 1280},
       true,
       kExposure,
       {"KV730_0007_761nm.tif", "1280 x 1080", "600 x 800"}},
      {"a0 = 0", no_a0, {800, 600}, false, kExposure, {"KV730_0007_761nm.tif", "a0", "is 0"}},
      {"g0 t0 = 0",
       no_t0,
       {800, 600},
       false,
       kExposure,
       {"KV730_0007_761nm.tif", "g0 x t0", "t0 = 0", "KV730_0001_761nm.tif"}},
      {"g t = 0", plain_record(), {800, 600}, true, {0.0, 1.0}, {"g x t", "t = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingleBandModel model(c.record);
    const cv::Mat ff = flat_field();
    const cv::Mat image(c.image_size, CV_16U, cv::Scalar(1000));
    try {
      model.radiance(image, c.exposure, c.with_flat_field ? &ff : nullptr, kImage);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      for (const std::string& part : c.message) EXPECT_THAT(english_text(e), HasSubstr(part));
    }
  }
}

// a0 divides every count: one that leaves the normal numbers of the working precision (float32
// with the flat field, float64 without), or lets the largest count over the smallest divisor
// overflow it, would turn a plane into zeros or infinities that clipping then hides. Divisors
// here: a0 x 0.8 x 0.75 with the flat field (exposure ratio 1.5 ms / 2 ms); a0 x NU x 0.75
// without, NU from 1 / 1.325 at the corners to 1 / 0.9 at the centre. The largest numerator is
// 65535 + 256.
TEST(KV730Radiance, AnA0BeyondTheWorkingPrecisionIsRefusedNamingItsFile) {
  const struct {
    double a0;
    bool with_flat_field;
    bool refused;
  } cases[] = {
      {1e-300, true, true},    // 0 as a float
      {1e-40, true, true},     // subnormal as a float
      {1e-34, true, true},     // divisor 6e-35 is normal, 65791 / 6e-35 is beyond FLT_MAX
      {1e-30, true, false},    // 65791 / 6e-31 = 1.1e35
      {1e39, true, true},      // beyond FLT_MAX as a float
      {1e38, true, false},     // divisor 6e37
      {1e-300, false, false},  // a double holds it, and 65791 / 5.7e-301
      {1e-310, false, true},   // subnormal as a double
      {1e-305, false, true},   // divisor 5.7e-306 is normal, 65791 / 5.7e-306 is beyond DBL_MAX
      {1e300, false, false},
  };
  const cv::Mat ff = flat_field(0.8f);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a0) + (c.with_flat_field ? " with" : " without") + " flat field");
    SingleBandRecord record = plain_record();
    record.a0 = c.a0;
    SingleBandModel model(record);
    try {
      const cv::Mat L =
          model.radiance(counts(1000), kExposure, c.with_flat_field ? &ff : nullptr, kImage);
      EXPECT_FALSE(c.refused) << "accepted";
      // cv::checkRange with default bounds rejects NaN and infinities, so an accepted a0 must give
      // an all-finite result.
      EXPECT_TRUE(cv::checkRange(L)) << "a radiance that is not finite";
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused) << english_text(e);
      ASSERT_TRUE(e.message());
      EXPECT_EQ(e.message()->id, MessageId::calibration_beyond_precision);
      EXPECT_EQ(e.message()->file, "KV730_0001_761nm.tif");  // where a0 was read
      EXPECT_THAT(e.message()->detail, HasSubstr("<Velmora:RadiometricCalibration_NM> a0 = "));
    }
  }
}

// Writes each float's bit pattern lowest byte first whatever the host's byte order, the
// little-endian layout read_bin is tested against.
void write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  for (const float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                           static_cast<char>((bits >> 16) & 0xFF),
                           static_cast<char>((bits >> 24) & 0xFF)};
    out.write(bytes, 4);
  }
}

TEST(ReadBin, DropsRowZeroAndReadsLittleEndianFloats) {
  testing::TempDir dir;
  // 601 rows of 800: row 0 holds −99 and must be dropped, so matrix row i is file row i + 1.
  std::vector<float> values(601 * 800);
  for (int i = 0; i < 601; ++i) {
    // i + j / 1024 needs at most 20 significant bits here, well within float32, so the reads can
    // be compared exactly.
    for (int j = 0; j < 800; ++j) values[i * 800 + j] = i == 0 ? -99.0f : i + j / 1024.0f;
  }
  write_floats(dir / "flat.bin", values);
  const cv::Mat M = read_bin(dir / "flat.bin");
  ASSERT_EQ(M.type(), CV_32F);
  ASSERT_EQ(M.size(), cv::Size(800, 600));
  EXPECT_EQ(M.at<float>(0, 0), 1.0f);
  EXPECT_EQ(M.at<float>(0, 5), 1.0f + 5 / 1024.0f);
  EXPECT_EQ(M.at<float>(599, 799), 600.0f + 799 / 1024.0f);
}

TEST(ReadBin, RefusesAFileOfAnotherSizeNamingItsSize) {
  testing::TempDir dir;
  // One value short, one row too many, the 600 rows without row 0, and an empty file; the expected
  // size is 601 x 800 x 4 = 1923200 bytes.
  for (const int count : {601 * 800 - 1, 602 * 800, 600 * 800, 0}) {
    SCOPED_TRACE(count);
    write_floats(dir / "flat.bin", std::vector<float>(count, 1.0f));
    try {
      read_bin(dir / "flat.bin");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(english_text(e), HasSubstr("flat.bin"));
      EXPECT_THAT(english_text(e),
                  HasSubstr("bytes found / expected: " + std::to_string(count * 4) + " / 1923200"));
    }
  }
  // A file that does not exist is refused as well.
  EXPECT_THROW(read_bin(dir / "missing.bin"), Error);
}

TEST(ReadBin, RefusesAValueThatCannotDivideNamingItsRowAndColumn) {
  testing::TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::vector<std::pair<int, float>> bad;  // matrix index (file index - 800), value
    std::string fragment;
  } cases[] = {
      {{{12 * 800 + 34, 0.0f}}, "(12, 34): 0.0;"},
      {{{599 * 800 + 799, nan}}, "(599, 799): nan;"},
      {{{5, inf}, {7, 0.0f}}, "(0, 5): inf;"},  // the first one named
      {{{800, -inf}}, "(1, 0): -inf;"},
      {{{3 * 800 + 2, -0.25f}}, "(3, 2): -0.25;"},
  };
  // Zero, NaN, both infinities and a negative value are all refused; the fragment gives row and
  // column in the matrix, not in the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    std::vector<float> values(601 * 800, 0.8f);
    // Adds 800 to step over file row 0, so each bad value lands at its matrix position.
    for (const auto& [index, value] : c.bad) values[800 + index] = value;
    write_floats(dir / "flat.bin", values);
    try {
      read_bin(dir / "flat.bin");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(english_text(e), HasSubstr((dir / "flat.bin").string() +
                                             ": the flat-field matrix holds an unusable value"));
      EXPECT_THAT(english_text(e), HasSubstr(c.fragment));
    }
  }
  // A file of zeros is refused at its first value; the dropped row 0 is never looked at.
  write_floats(dir / "flat.bin", std::vector<float>(601 * 800, 0.0f));
  EXPECT_THROW(read_bin(dir / "flat.bin"), Error);
  std::vector<float> dropped_row_bad(601 * 800, 0.8f);
  // Index 17 lies in file row 0, which is dropped, so the zero there is never read.
  dropped_row_bad[17] = 0.0f;
  write_floats(dir / "flat.bin", dropped_row_bad);
  EXPECT_NO_THROW(read_bin(dir / "flat.bin"));
}

TEST(ReadKV730Xmp, ReadsTheRecordInOrderWithThePitchOfTheBand) {
  testing::TempDir dir;
  write_capture_file(dir / "KV730_0001_761nm.tif", example_capture("761nm"));
  struct Case {
    Sensor sensor;
    double pitch;
  };
  // The same file is read for each sensor; only the pitch the lengths are divided by changes,
  // 0.016 for 761 nm and 0.0027 for the other two.
  for (const Case& c :
       {Case{Sensor::k750nm, 0.0027}, Case{Sensor::k761nm, 0.016}, Case{Sensor::k778nm, 0.0027}}) {
    SCOPED_TRACE(sensor_offset(c.sensor));
    const SingleBandRecord r = read_KV730_xmp(dir / "KV730_0001_761nm.tif", c.sensor);
    EXPECT_DOUBLE_EQ(r.t0, 2.0);  // 0.002 s
    EXPECT_EQ(r.g0, 1.0);
    EXPECT_EQ(r.DN_black, 256);
    EXPECT_EQ(r.a0, 131072.5);
    EXPECT_EQ(r.c1, 0.0012);
    EXPECT_EQ(r.c2, -3.5e-06);
    EXPECT_EQ(r.x0, 400.5);
    EXPECT_EQ(r.y0, 300.5);
    EXPECT_EQ(r.k, (VignettingPolynomial{1.0, 0.0, 1.2e-06, 0.0, 2.0e-12, 0.0, 0.0}));
    EXPECT_EQ(r.C_pixel, 16.0 / c.pitch);
    EXPECT_EQ(r.cx, 6.4 / c.pitch);
    EXPECT_EQ(r.cy, 4.8 / c.pitch);
    // The XMP order k1, k2, k3, p1, p2 is kept.
    EXPECT_EQ(r.k1_pixel, -0.08);
    EXPECT_EQ(r.k2_pixel, 0.02);
    EXPECT_EQ(r.k3_pixel, 0.0);
    EXPECT_EQ(r.p1_pixel, 0.0005);
    EXPECT_EQ(r.p2_pixel, -0.0003);
  }
}

TEST(ReadKV730Xmp, MissingBlackLevelOrValueIsReportedWithTheFile) {
  testing::TempDir dir;
  CaptureFile no_black = example_capture("750nm");
  // Without a black level the record cannot be read.
  no_black.black_level.reset();
  write_capture_file(dir / "KV730_0001_750nm.tif", no_black);
  EXPECT_THROW(read_KV730_xmp(dir / "KV730_0001_750nm.tif", Sensor::k750nm), Error);
  write_capture_file(dir / "KV730_0002_750nm.tif",
                     example_capture("750nm", {{"RADIOMETRIC_CALIBRATION", "131072.5,0.0012"}}));
  try {
    read_KV730_xmp(dir / "KV730_0002_750nm.tif", Sensor::k750nm);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(english_text(e), HasSubstr("KV730_0002_750nm.tif"));
  }
}

TEST(KV730CalL, RefusesAnExposureTimeOrGainThatIsNotFiniteAndPositive) {
  testing::TempDir dir;
  const struct {
    const char* placeholder;
    const char* value;
    const char* tag;
    bool of_record;  // read with the record, else with each image
  } cases[] = {
      {"EXPOSURE_TIME_S", "1e308", "<Camera:IrradianceExposureTime> = 1e+308", false},
      {"EXPOSURE_TIME_S", "-0.0015", "<Camera:IrradianceExposureTime> = -0.0015", false},
      {"GAIN", "0", "<Camera:IrradianceGain> = 0.0", false},
      {"STD_EXPOSURE_TIME_S", "0", "<Camera:STDIrradianceExposureTime> = 0.0", true},
      {"STD_GAIN", "-1", "<Camera:STDIrradianceGain> = -1.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.placeholder) + "=" + c.value);
    const auto file = dir / "KV730_0002_750nm.tif";
    CaptureFile capture = example_capture("750nm", {{c.placeholder, c.value}});
    // A small 8 x 8 frame is enough, since only the refusal is checked.
    capture.counts = cv::Mat(8, 8, CV_16UC1, cv::Scalar(900));
    write_capture_file(file, capture);
    try {
      // Record tags are met by read_KV730_xmp, image tags by KV730_cal_L reading the image's own
      // exposure.
      if (c.of_record) {
        read_KV730_xmp(file, Sensor::k750nm);
      } else {
        KV730_cal_L(file, std::nullopt, plain_record());
      }
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // The message shows the value reformatted: 1e308 appears as 1e+308, 0 as 0.0 and −1 as −1.0.
      EXPECT_THAT(english_text(e), HasSubstr(file.string() + ": tag " + c.tag + " cannot be used"));
    }
  }
}

// a0 divides every count of the band, in every capture group: 0 or a negative value is refused
// where it is read, naming the file, the tag and the value. c1 and c2 divide nothing.
TEST(ReadKV730Xmp, RefusesAnA0ThatIsNotFiniteAndPositive) {
  testing::TempDir dir;
  const struct {
    const char* list;
    const char* refused;  // the detail of the refusal; empty: accepted
  } cases[] = {
      {"0,0.0012,-3.5e-06", "<Velmora:RadiometricCalibration_NM> a0 = 0.0"},
      {"-131072.5,0.0012,-3.5e-06", "<Velmora:RadiometricCalibration_NM> a0 = -131072.5"},
      {"131072.5,0,-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const auto file = dir / "KV730_0001_761nm.tif";
    write_capture_file(file, example_capture("761nm", {{"RADIOMETRIC_CALIBRATION", c.list}}));
    try {
      read_KV730_xmp(file, Sensor::k761nm);
      EXPECT_STREQ(c.refused, "") << "accepted";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, MessageId::calibration_value_unusable);
      EXPECT_EQ(e.message()->file, file);
      EXPECT_EQ(e.message()->detail, c.refused);
    }
  }
}

TEST(KV730CalL, UsesTheImagesOwnExposureWithTheRecordOfTheBand) {
  testing::TempDir dir;
  const XmpValues undistorted = {{"PERSPECTIVE_DISTORTION", "0,0,0,0,0"}};
  XmpValues image_values = undistorted;
  image_values["EXPOSURE_TIME_S"] = "0.003";
  image_values["GAIN"] = "2";  // ratio (2 x 3 ms) / (1 x 2 ms) = 3
  struct Case {
    const char* band;
    Sensor sensor;
    bool with_flat_field;
  };
  for (const Case& c :
       {Case{"761nm", Sensor::k761nm, true}, Case{"750nm", Sensor::k750nm, false}}) {
    SCOPED_TRACE(c.band);
    const auto record_file = dir / (std::string("KV730_0001_") + c.band + ".tif");
    const auto image_file = dir / (std::string("KV730_0002_") + c.band + ".tif");
    write_capture_file(record_file, example_capture(c.band, undistorted));
    CaptureFile image = example_capture(c.band, image_values);
    // Random counts below 4096 fill the frame; pixel (17, 23) is checked below against the
    // formula.
    cv::randu(image.counts, 0, 4096);
    write_capture_file(image_file, image);

    const SingleBandRecord record = read_KV730_xmp(record_file, c.sensor);
    const std::optional<cv::Mat> ff =
        c.with_flat_field ? std::optional<cv::Mat>(flat_field(0.8f)) : std::nullopt;
    // Exposure comes from the image's metadata; record and flat field come from the arguments.
    const cv::Mat L = KV730_cal_L(image_file, ff, record);
    ASSERT_EQ(L.size(), image.counts.size());
    const cv::Point p(17, 23);
    const int count = image.counts.at<std::uint16_t>(p);
    if (c.with_flat_field) {
      ASSERT_EQ(L.type(), CV_32F);
      // Flat-field path: float32 with a0 = 131072.5, factor 0.8 and ratio 3.
      EXPECT_EQ(L.at<float>(p), (count - 256.0f) / (131072.5f * 0.8f * 3.0f));
    } else {
      ASSERT_EQ(L.type(), CV_64F);
      // Vignetting path: float64 with the factor at the pixel, a0 and ratio 3.
      const cv::Mat NU = vignetting_factor(540.5, 640.5, record.k, L.size(), record_file);
      EXPECT_DOUBLE_EQ(L.at<double>(p), (count - 256.0) / (131072.5 * NU.at<double>(p) * 3.0));
    }
  }
}

}  // namespace
}  // namespace radcal
