/*
 * Checks the three-channel mosaic path: inverting the crosstalk matrix on demosaiced planes,
 * MosaicModel::radiance turning counts into band radiances L1 to L3 plus a corrected green plane
 * G, read_TR460_xmp reading the calibration record from a capture's metadata, and TR460_cal_L
 * doing both for one file. forward_counts builds synthetic mosaics from known radiances by
 * applying crosstalk, vignetting, the exposure ratio and the black level in turn. Each test can
 * then compare the inverse with the values it started from. File tests write captures into a
 * temporary directory with write_capture_file and read them back. Refusals are checked through
 * english_text or through the message's id, file and detail.
 */
#include "radiometry/mosaic.hpp"
#include "support/error_text.hpp"
#include "support/example_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using ::testing::HasSubstr;

// Each colour plane has one value per 2 x 2 cell of the mosaic, so it is half as tall and half as
// wide; forward_counts looks a site's plane value up at (y / 2, x / 2).
constexpr int kPlaneRows = kMosaicRows / 2;
constexpr int kPlaneCols = kMosaicCols / 2;

MosaicRecord nir01_record() {
  return testing::example_mosaic_record();
}

// Passed as the image name to every call under test; the refusal tests check that messages contain
// it.
const std::filesystem::path kImage = "KV730_0009_NIR01.tif";

// Puts the nine values into the record row by row, a[0..2] into a11..a13 and so on; every other
// field keeps the example record's value.
MosaicRecord with_matrix(std::array<double, 9> a) {
  MosaicRecord r = nir01_record();
  r.a11 = a[0], r.a12 = a[1], r.a13 = a[2];
  r.a21 = a[3], r.a22 = a[4], r.a23 = a[5];
  r.a31 = a[6], r.a32 = a[7], r.a33 = a[8];
  return r;
}

// Builds 1 x 1 float64 planes in the order B, G, R, the same order in which the matrix rows a1x,
// a2x, a3x produce them in forward_counts.
DemosaicPlanes single_pixel(double B, double G, double R) {
  return {cv::Mat(1, 1, CV_64F, cv::Scalar(B)), cv::Mat(1, 1, CV_64F, cv::Scalar(G)),
          cv::Mat(1, 1, CV_64F, cv::Scalar(R))};
}

TEST(Crosstalk, WorkedExampleGivesOneTwoThree) {
  // With rows (2,1,0), (1,3,1), (0,1,4) and L = (1,2,3) the forward product gives B = 2+2+0 = 4, G
  // = 1+6+3 = 10, R = 0+2+12 = 14, so the inversion must return 1, 2, 3.
  const MosaicRadiance L =
      invert_crosstalk(with_matrix({2, 1, 0, 1, 3, 1, 0, 1, 4}), single_pixel(4, 10, 14), kImage);
  EXPECT_NEAR(L.L1.at<double>(0, 0), 1.0, 1e-12);
  EXPECT_NEAR(L.L2.at<double>(0, 0), 2.0, 1e-12);
  EXPECT_NEAR(L.L3.at<double>(0, 0), 3.0, 1e-12);
  EXPECT_EQ(L.G.at<double>(0, 0), 10.0);  // the demosaiced G plane itself
}

TEST(Crosstalk, RegularMatricesTheEliminationCannotInvertAreSolved) {
  struct Case {
    const char* name;
    std::array<double, 9> a;
  };
  // Every matrix is regular, yet each has a21 = 0 or a zero leading minor a11 a22 − a12 a21, which
  // the test name ties to values the elimination cannot use.
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"a21 = 0", {2, 1, 0, 0, 3, 1, 1, 1, 4}},
      {"a12 a21 = a11 a22", {1, 2, 0, 1, 2, 1, 0, 1, 1}},
      {"permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}},
  };
  // Counts are made from these radiances by the forward product, so each case has an exact known
  // answer; the negative L2 checks that signs pass through unclipped.
  const double L[3] = {1.5, -2.0, 3.25};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& a = c.a;
    const double B = a[0] * L[0] + a[1] * L[1] + a[2] * L[2];
    const double G = a[3] * L[0] + a[4] * L[1] + a[5] * L[2];
    const double R = a[6] * L[0] + a[7] * L[1] + a[8] * L[2];
    MosaicRadiance out;
    // ASSERT ends this case before the planes of an unassigned result are read.
    ASSERT_NO_THROW(out = invert_crosstalk(with_matrix(a), single_pixel(B, G, R), kImage));
    EXPECT_NEAR(out.L1.at<double>(0, 0), L[0], 1e-12);
    EXPECT_NEAR(out.L2.at<double>(0, 0), L[1], 1e-12);
    EXPECT_NEAR(out.L3.at<double>(0, 0), L[2], 1e-12);
  }
}

TEST(Crosstalk, SingularMatrixIsReportedWithTheFiles) {
  // Both are singular: in the first the second row is twice the first; in the second the middle
  // row is the sum of the other two.
  const std::array<double, 9> singular[] = {
      {1, 2, 3, 2, 4, 6, 1, 1, 1},  // a12 a21 = a11 a22: Cramer's rule sees det = 0
      {1, 0, 1, 1, 1, 2, 0, 1, 1},  // the elimination's third pivot is 0
  };
  for (const auto& a : singular) {
    try {
      invert_crosstalk(with_matrix(a), single_pixel(1, 2, 3), kImage);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(english_text(e), HasSubstr("KV730_0009_NIR01.tif"));
      EXPECT_THAT(english_text(e), HasSubstr("singular"));
      EXPECT_THAT(english_text(e), HasSubstr("KV730_0001_NIR01.tif"));
    }
  }
}

// Counts of a uniform scene through the module's forward model: plane count =
// (A [L1 L2 L3])_c NU (g t) / (g0 t0) + black, in 64-bit floats.
cv::Mat forward_counts(const MosaicRecord& r, const double L[3], const Exposure& exposure) {
  // Row c of the matrix times L gives the channel's signal, c = 0 for B, 1 for G, 2 for R.
  const double colour[3] = {r.a11 * L[0] + r.a12 * L[1] + r.a13 * L[2],
                            r.a21 * L[0] + r.a22 * L[1] + r.a23 * L[2],
                            r.a31 * L[0] + r.a32 * L[1] + r.a33 * L[2]};
  // Exposure of the image relative to the calibration exposure; every count is scaled by it before
  // the black level is added.
  const double ratio = (exposure.g * exposure.t) / (r.g0 * r.t0);
  // Vignetting is evaluated on the half-size plane grid, so all four sites of a 2 x 2 cell share
  // one factor.
  const cv::Mat NU = vignetting_factor(r.x0, r.y0, r.k, cv::Size(kPlaneCols, kPlaneRows), r.source);
  cv::Mat counts(kMosaicRows, kMosaicCols, CV_64F);
  for (int y = 0; y < kMosaicRows; ++y) {
    for (int x = 0; x < kMosaicCols; ++x) {
      // Even row and even column is B, odd row and odd column is R, the other two sites of each
      // cell are G: (0,0) is B, (0,1) and (1,0) are G, (1,1) is R.
      const int c = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
      // Counts stay unrounded float64, which lets the undistorted case ask for a relative error of
      // 1e-12.
      counts.at<double>(y, x) = colour[c] * NU.at<double>(y / 2, x / 2) * ratio + r.DN_black;
    }
  }
  return counts;
}

// Worst-pixel relative error with margin rows and columns left out on every side; margin 3 on the
// 1280 x 1080 mosaic leaves a window of 1274 rows by 1074 columns.
double max_relative_error(const cv::Mat& L, double expected, int margin) {
  const cv::Rect inner(margin, margin, L.cols - 2 * margin, L.rows - 2 * margin);
  return cv::norm(L(inner) - expected, cv::NORM_INF) / std::abs(expected);
}

TEST(TR460Radiance, UniformSceneIsRecoveredInTheInterior) {
  struct Case {
    const char* name;
    double k1_pixel;
    int margin;        // rows and columns left out at each border
    double tolerance;  // relative
  };
  // Without distortion only the demosaic's zero border is lost; undistortion resamples with
  // float weights and loses the corners whose source lies outside.
  const Case cases[] = {{"k1_pixel 0", 0.0, 3, 1e-12}, {"k1_pixel -0.08", -0.08, 40, 1e-6}};
  const double L[3] = {20000.0, 30000.0, 25000.0};
  const Exposure exposure{1.5, 2.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MosaicRecord record = nir01_record();
    record.k1_pixel = c.k1_pixel;
    // k2 is set only together with k1, so the first case has no distortion at all and stays on the
    // sensor grid.
    record.k2_pixel = c.k1_pixel == 0 ? 0.0 : 0.02;
    MosaicModel model(record);
    const MosaicRadiance out =
        model.radiance(forward_counts(record, L, exposure), exposure, kImage);
    // Every output plane must come back float64 at full mosaic size, not at plane size.
    for (const cv::Mat* m : {&out.L1, &out.L2, &out.L3, &out.G}) {
      ASSERT_EQ(m->type(), CV_64F);
      ASSERT_EQ(m->size(), cv::Size(kMosaicCols, kMosaicRows));
    }
    EXPECT_LT(max_relative_error(out.L1, L[0], c.margin), c.tolerance);
    EXPECT_LT(max_relative_error(out.L2, L[1], c.margin), c.tolerance);
    EXPECT_LT(max_relative_error(out.L3, L[2], c.margin), c.tolerance);
    // G is compared with the green channel's mix, row 2 of the matrix times L, because the G plane
    // carries no crosstalk inversion.
    const double G = record.a21 * L[0] + record.a22 * L[1] + record.a23 * L[2];
    EXPECT_LT(max_relative_error(out.G, G, c.margin), c.tolerance);
  }
}

TEST(TR460Radiance, PreparedModelGivesTheSameResultAsAFreshOne) {
  MosaicRecord record = nir01_record();
  record.k1_pixel = -0.08;
  record.k2_pixel = 0.02;
  record.p1_pixel = 0.0005;
  // The first call, with other counts and exposure, must leave nothing behind that changes the
  // second; a nonzero p1 adds to the lens model, and the comparison with a fresh model is exact.
  MosaicModel kept(record);
  cv::Mat first(kMosaicRows, kMosaicCols, CV_16U), second(kMosaicRows, kMosaicCols, CV_16U);
  // Full 16-bit range for the first frame and a smaller range for the second, so the two inputs
  // differ.
  cv::randu(first, 0, 65535);
  cv::randu(second, 0, 4096);
  kept.radiance(first, {1.5, 1.0}, kImage);
  const MosaicRadiance reused = kept.radiance(second, {3.0, 2.0}, kImage);
  MosaicModel fresh(record);
  const MosaicRadiance expected = fresh.radiance(second, {3.0, 2.0}, kImage);
  EXPECT_EQ(cv::norm(reused.L1, expected.L1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(reused.L2, expected.L2, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(reused.L3, expected.L3, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(reused.G, expected.G, cv::NORM_INF), 0.0);
}

TEST(TR460Radiance, GreenSitesHoldTheCorrectedCountsAndBlackLevelGivesZero) {
  const MosaicRecord record = nir01_record();
  MosaicModel model(record);
  const Exposure exposure{1.5, 1.0};  // ratio 0.75
  cv::Mat counts(kMosaicRows, kMosaicCols, CV_16U);
  cv::randu(counts, 0, 4096);
  counts.at<std::uint16_t>(0, 1) = 256;  // G1 site at the black level
  counts.at<std::uint16_t>(1, 0) = 255;  // G2 site one below
  const MosaicRadiance out = model.radiance(counts, exposure, kImage);
  const cv::Mat NU = vignetting_factor(record.x0, record.y0, record.k,
                                       cv::Size(kPlaneCols, kPlaneRows), record.source);
  int differing = 0;
  for (int y = 0; y < kMosaicRows; ++y) {
    // Green sites only: odd columns on even rows, even columns on odd rows.
    for (int x = (y + 1) % 2; x < kMosaicCols; x += 2) {
      const double corrected =
          ((counts.at<std::uint16_t>(y, x) - 256.0) / NU.at<double>(y / 2, x / 2)) / 0.75;
      // Exact comparison; the number of mismatching green sites must be zero.
      differing += out.G.at<double>(y, x) != corrected;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(out.G.at<double>(0, 1), 0.0);
  // One count below black stays negative instead of being clipped to zero.
  EXPECT_LT(out.G.at<double>(1, 0), 0.0);
  EXPECT_GT(out.G.at<double>(1, 0), -2.0);

  // A frame at the black level everywhere must give exactly zero in every plane, the inverted
  // bands included.
  const MosaicRadiance dark =
      model.radiance(cv::Mat(kMosaicRows, kMosaicCols, CV_16U, cv::Scalar(256)), exposure, kImage);
  EXPECT_EQ(cv::norm(dark.L1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(dark.G, cv::NORM_INF), 0.0);
}

TEST(TR460Radiance, RefusesWrongSizesAndZeroCalibrationExposure) {
  MosaicModel model(nir01_record());
  // Sizes are width x height: one row too many, then an unrelated frame; the message gives found
  // and expected size as rows x columns, so 1280 x 1080 is the mosaic.
  for (const cv::Size size : {cv::Size(1080, 1281), cv::Size(800, 600)}) {
    try {
      model.radiance(cv::Mat(size, CV_16U, cv::Scalar(300)), {1.5, 1.0}, kImage);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(english_text(e), HasSubstr("KV730_0009_NIR01.tif"));
      EXPECT_THAT(english_text(e),
                  HasSubstr(std::to_string(size.height) + " x " + std::to_string(size.width)));
      EXPECT_THAT(english_text(e), HasSubstr("1280 x 1080"));
    }
  }
  // A zero g0 makes the calibration exposure product zero; constructing the model accepts it, and
  // the refusal comes from radiance.
  MosaicRecord no_g0 = nir01_record();
  no_g0.g0 = 0.0;
  MosaicModel broken(no_g0);
  try {
    broken.radiance(cv::Mat(kMosaicRows, kMosaicCols, CV_16U, cv::Scalar(300)), {1.5, 1.0}, kImage);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(english_text(e), HasSubstr("g0 x t0"));
    EXPECT_THAT(english_text(e), HasSubstr("g0 = 0"));
  }
}

TEST(ReadTR460Xmp, ReadsTheThirtyEightValuesInOrder) {
  // The 38 values are t0, g0 and the black level, 18 calibration numbers, x0 and y0, seven
  // polynomial terms, C_pixel, cx and cy, and five distortion terms.
  testing::TempDir dir;
  write_capture_file(dir / "KV730_0001_NIR01.tif", example_capture("NIR01"));
  const MosaicRecord r = read_TR460_xmp(dir / "KV730_0001_NIR01.tif");
  // t0 is compared with DOUBLE_EQ because it is converted from the file's value rather than copied
  // as written.
  EXPECT_DOUBLE_EQ(r.t0, 2.0);
  EXPECT_EQ(r.g0, 1.0);
  EXPECT_EQ(r.DN_black, 256);
  const double read[18] = {r.a11, r.a12, r.a13, r.a21, r.a22, r.a23, r.a31, r.a32, r.a33,
                           r.c1B, r.c1G, r.c1R, r.c0B, r.c0G, r.c0R, r.bB,  r.bG,  r.bR};
  const double written[18] = {0.92,   0.05,   0.03,   0.04, 0.9, 0.06, 0.02, 0.07, 0.91,
                              0.0011, 0.0012, 0.0013, 0.5,  0.5, 0.5,  1.0,  1.0,  1.0};
  for (int n = 0; n < 18; ++n) EXPECT_EQ(read[n], written[n]) << "element " << n;
  EXPECT_EQ(r.x0, 270.5);
  EXPECT_EQ(r.y0, 320.5);
  EXPECT_EQ(r.k, (VignettingPolynomial{1.0, 0.0, 1.2e-06, 0.0, 2.0e-12, 0.0, 0.0}));
  // The record's lengths are divided by 0.0027; the test repeats the same division, so equality
  // can be exact.
  EXPECT_EQ(r.C_pixel, 2.1 / 0.0027);
  EXPECT_EQ(r.cx, 0.729 / 0.0027);
  EXPECT_EQ(r.cy, 0.864 / 0.0027);
  EXPECT_EQ(r.k1_pixel, -0.08);
  EXPECT_EQ(r.k2_pixel, 0.02);
  EXPECT_EQ(r.k3_pixel, 0.0);
  EXPECT_EQ(r.p1_pixel, 0.0005);
  EXPECT_EQ(r.p2_pixel, -0.0003);
}

// The crosstalk matrix holds the gain of each band in each colour channel: a negative one is
// refused where it is read, and so is an a21 that is not positive, which the module's elimination
// divides by (the matrix would still invert, by Cramer's rule, into band radiances of the wrong
// size); each refusal names the file, the tag, the element and the value. A band a channel does
// not see has the gain 0, as in the worked matrix; the nine values after the matrix divide
// nothing.
TEST(ReadTR460Xmp, RefusesACrosstalkGainThatCannotBe) {
  testing::TempDir dir;
  const std::vector<std::string> example = {"0.92", "0.05", "0.03", "0.04",   "0.9",    "0.06",
                                            "0.02", "0.07", "0.91", "0.0011", "0.0012", "0.0013",
                                            "0.5",  "0.5",  "0.5",  "1.0",    "1.0",    "1.0"};
  const struct {
    int element;
    const char* value;
    MessageId id;
    const char* refused;  // the detail of the refusal; empty: accepted
  } cases[] = {
      {3, "0", MessageId::calibration_value_unusable,
       "<Velmora:RadiometricCalibration_NM> a21 = 0.0"},
      {3, "-0.04", MessageId::calibration_gain_negative,
       "<Velmora:RadiometricCalibration_NM> a21 = -0.04"},
      {8, "-0.91", MessageId::calibration_gain_negative,
       "<Velmora:RadiometricCalibration_NM> a33 = -0.91"},
      {2, "0", MessageId::calibration_value_unusable, ""},
      {9, "0", MessageId::calibration_value_unusable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.element) + " = " + c.value);
    std::vector<std::string> values = example;
    // Elements 0 to 8 are the matrix in row order, so 3 is a21, 8 is a33, 2 is a13 and 9 the first
    // value after the matrix.
    values[static_cast<std::size_t>(c.element)] = c.value;
    std::string list;
    // Joins the 18 values with commas into the list written to the capture's calibration
    // placeholder.
    for (const std::string& v : values) list += (list.empty() ? "" : ",") + v;
    const auto file = dir / "KV730_0001_NIR02.tif";
    write_capture_file(file, example_capture("NIR02", {{"RADIOMETRIC_CALIBRATION", list}}));
    try {
      read_TR460_xmp(file);
      // Reached only when reading succeeds, which only cases with an empty refusal allow.
      EXPECT_STREQ(c.refused, "") << "accepted";
    } catch (const Error& e) {
      // ASSERT keeps the next lines from reading through an empty message.
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, c.id);
      EXPECT_EQ(e.message()->file, file);
      EXPECT_EQ(e.message()->detail, c.refused);
    }
  }
}

TEST(ReadTR460Xmp, CalibrationListFillsTheFourHundredCharacterWindow) {
  // 18 numbers of 20 characters and 17 commas: 377 characters, far beyond a 200 window.
  std::string list;
  for (int n = 0; n < 18; ++n) {
    if (n > 0) list += ",";
    list += "0.";
    list += std::to_string(10 + n);
    list += "0000000000000001";
  }
  ASSERT_EQ(list.size(), 377u);
  testing::TempDir dir;
  write_capture_file(dir / "KV730_0001_NIR02.tif",
                     example_capture("NIR02", {{"RADIOMETRIC_CALIBRATION", list}}));
  const MosaicRecord r = read_TR460_xmp(dir / "KV730_0001_NIR02.tif");
  // The first value and the last, which lies far past character 200, must both parse to the same
  // double as the literal.
  EXPECT_EQ(r.a11, 0.100000000000000001);
  EXPECT_EQ(r.bR, 0.270000000000000001);
}

TEST(TR460CalL, RecoversAUniformSceneFromACaptureFile) {
  testing::TempDir dir;
  // Zero distortion keeps the result on the sensor grid, so a border margin of 3 is enough.
  const XmpValues undistorted = {{"PERSPECTIVE_DISTORTION", "0,0,0,0,0"}};
  write_capture_file(dir / "KV730_0001_NIR01.tif", example_capture("NIR01", undistorted));
  const MosaicRecord record = read_TR460_xmp(dir / "KV730_0001_NIR01.tif");

  XmpValues image_values = undistorted;
  image_values["EXPOSURE_TIME_S"] = "0.003";  // ratio 1.5, from the image's own packet
  CaptureFile image = example_capture("NIR01", image_values);
  const double L[3] = {20000.0, 30000.0, 25000.0};
  // Forward counts at exposure {3.0, 1.0}, the image's 3 ms; convertTo rounds each count to the
  // nearest integer and saturates it to 16 bits.
  forward_counts(record, L, {3.0, 1.0}).convertTo(image.counts, CV_16U);  // rounded to counts
  write_capture_file(dir / "KV730_0002_NIR01.tif", image);

  // TR460_cal_L takes the exposure from the image file's own metadata, not from a parameter.
  const MosaicRadiance out = TR460_cal_L(dir / "KV730_0002_NIR01.tif", record);
  // Counts rounded to whole numbers leave a few parts in 10^4.
  EXPECT_LT(max_relative_error(out.L1, L[0], 3), 1e-3);
  EXPECT_LT(max_relative_error(out.L2, L[1], 3), 1e-3);
  EXPECT_LT(max_relative_error(out.L3, L[2], 3), 1e-3);
}

TEST(TR460CalL, RefusesAnImageOfAnotherSizeNamingTheFile) {
  testing::TempDir dir;
  CaptureFile image = example_capture("NIR01");
  // 1082 columns, two more than the mosaic; the message must give the file's size as rows x
  // columns.
  image.counts = cv::Mat(1280, 1082, CV_16U, cv::Scalar(300));
  write_capture_file(dir / "KV730_0003_NIR01.tif", image);
  try {
    TR460_cal_L(dir / "KV730_0003_NIR01.tif", nir01_record());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(english_text(e), HasSubstr("KV730_0003_NIR01.tif"));
    EXPECT_THAT(english_text(e), HasSubstr("1280 x 1082"));
  }
}

}  // namespace
}  // namespace radcal
