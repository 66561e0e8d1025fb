/*
 * Tests grey-panel normalisation, the comparison of later images' calibration lists with the run's
 * models, and the per-band image size check. The normalisation test builds a random 761nm capture
 * and recomputes the expected result by hand in float32 for both orders of median filter and
 * division. It demands a bit-exact match. The BandModels test reads its models from a first group
 * of five files and asks for a notice on each later file. The size test checks the grid of each
 * band and the English and Chinese refusal texts.
 */
#include "radiometry/band_models.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// The grey-panel image is float32, and so is its normalisation: the centre block's mean is
// summed in float64 and rounded to float32 once, and every pixel is divided by that float32.
TEST(GreyPanelNormalisation, DividesTheFloat32ImageByItsBlockMeanInFloat32) {
  testing::TempDir dir;
  const auto file = dir / "KV730_0001_761nm.tif";
  CaptureFile grey = example_capture("761nm", {{"PERSPECTIVE_DISTORTION", "0,0,0,0,0"}});
  cv::RNG rng(7);
  // The fixed seed keeps the counts repeatable. Counts spread from 3000 to 60000 make enough
  // pixels differ between float32 and float64 division for the guard below.
  rng.fill(grey.counts, cv::RNG::UNIFORM, 3000, 60000);
  write_capture_file(file, grey);
  const cv::Mat flat_field(600, 800, CV_32F, cv::Scalar(0.93f));
  SingleBandModel model(read_KV730_xmp(file, Sensor::k761nm));
  // Vignetting centre (400.5, 300.5): the block is rows 297 to 302, columns 397 to 402.
  const cv::Rect block(397, 297, 6, 6);
  // The radiance must already be float32, since the expected values are built from it pixel by
  // pixel.
  const cv::Mat radiance = KV730_cal_L(file, flat_field, model);
  ASSERT_EQ(radiance.type(), CV_32F);

  // Sums the 36 block pixels in double and divides by 36, as the normalisation is described to do.
  const auto mean64 = [&](const cv::Mat& image) {
    double sum = 0;
    for (int r = block.y; r < block.y + 6; ++r)
      for (int c = block.x; c < block.x + 6; ++c) sum += image.at<float>(r, c);
    return sum / 36.0;
  };
  // A 3x3 median on a float32 image, the filter the order cases put before or after the division.
  const auto median = [](const cv::Mat& image) {
    cv::Mat out;
    cv::medianBlur(image, out, 3);
    return out;
  };
  cv::Mat filtered = median(radiance);
  const struct {
    const char* name;
    GreyPanelOrder order;
    cv::Mat divided;  // the image that is divided by its own block mean
    bool filter_after;
  } cases[] = {
      {"median first", GreyPanelOrder::kMedianFirst, filtered, false},
      {"divide first", GreyPanelOrder::kDivideFirst, radiance, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double mean = mean64(c.divided);
    // The mean is rounded to float32 once, and every pixel is divided by that rounded value.
    const float mean32 = static_cast<float>(mean);
    cv::Mat expected(c.divided.size(), CV_32F);
    int float64_differs = 0;  // pixels that a float64 division would get wrong
    for (int r = 0; r < expected.rows; ++r) {
      for (int col = 0; col < expected.cols; ++col) {
        const float v = c.divided.at<float>(r, col);
        expected.at<float>(r, col) = v / mean32;
        // Counts pixels where dividing by the double mean and then rounding would give another
        // float32.
        if (static_cast<float>(v / mean) != v / mean32) ++float64_differs;
      }
    }
    // Without such pixels the test could not tell a float64 division from a float32 one.
    ASSERT_GT(float64_differs, 1000) << "the fixture must tell the two divisions apart";
    if (c.filter_after) expected = median(expected);

    const cv::Mat normalisation = grey_panel_normalisation(file, flat_field, model, c.order);
    ASSERT_EQ(normalisation.type(), CV_32F);
    ASSERT_EQ(normalisation.size(), cv::Size(800, 600));
    // An infinity-norm of exactly 0 requires every pixel to match bit for bit.
    EXPECT_EQ(cv::norm(normalisation, expected, cv::NORM_INF), 0.0);
  }
}

// The run's models come from the first capture group. A later image whose calibration list
// differs is told, element by element (this image / the run's), or why its list cannot be read;
// the run keeps its own values.
TEST(BandModels, AnImageWhoseCalibrationListIsNotTheRunsIsTold) {
  testing::TempDir dir;
  // Writes an example capture named prefix_tag.tif, with optional XMP overrides.
  const auto write = [&](const std::string& prefix, const std::string& tag,
                         const XmpValues& xmp = {}) {
    CaptureFile capture = example_capture(tag, xmp);
    capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));  // only the tags are read
    const fs::path file = dir / (prefix + "_" + tag + ".tif");
    write_capture_file(file, capture);
    return file;
  };
  std::vector<fs::path> first;
  for (const char* tag : {"750nm", "761nm", "778nm", "NIR01", "NIR02"})
    first.push_back(write("KV730_0001", tag));
  // These five files of one group supply the run's models.
  const BandModels models = BandModels::read(first, Mode::kAllBand);

  // The first two cases expect no notice. The a0 case reports "this image / the run's", 1e-300 /
  // 131072.5. The mosaic case joins two differing elements with "; ". The short list gets only an
  // id, because its detail is left empty.
  const struct {
    const char* name;
    fs::path file;
    Sensor sensor;
    std::optional<MessageId> id;
    std::string detail;
  } cases[] = {
      {"the file the model was read from", first[1], Sensor::k761nm, std::nullopt, ""},
      {"the same list", write("KV730_0002", "761nm"), Sensor::k761nm, std::nullopt, ""},
      {"a0", write("KV730_0003", "761nm", {{"RADIOMETRIC_CALIBRATION", "1e-300,0.0012,-3.5e-06"}}),
       Sensor::k761nm, MessageId::calibration_differs, "a0 1e-300 / 131072.5"},
      {"two mosaic elements",
       write("KV730_0004", "NIR02",
             {{"RADIOMETRIC_CALIBRATION",
               "0.9,0.06,0.04,0.0,0.92,0.03,0.03,0.05,0.92,0.0011,0.0012,0.0013,0.5,0.5,0.5,1.0,"
               "1.0,2.0"}}),
       Sensor::kNir02, MessageId::calibration_differs, "a21 0.0 / 0.05; bR 2.0 / 1.0"},
      {"a list too short to read",
       write("KV730_0005", "750nm", {{"RADIOMETRIC_CALIBRATION", "131072.5"}}), Sensor::k750nm,
       MessageId::calibration_unreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Message> notice = models.calibration_notice(c.file, c.sensor);
    // A notice must exist exactly when an id is expected.
    ASSERT_EQ(notice.has_value(), c.id.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->id, *c.id);
    EXPECT_EQ(notice->file, c.file);
    // The band is the stem after its first 11 characters, so "KV730_0003_761nm" gives "761nm".
    EXPECT_EQ(notice->band, c.file.stem().string().substr(11));
    if (!c.detail.empty()) {
      EXPECT_EQ(notice->detail, c.detail);
    }
  }
  // The differing files leave the run's model at the 131072.5 that the a0 detail compared against.
  EXPECT_EQ(models.single[1]->record().a0, 131072.5);
}

TEST(BandImageSize, EachBandHasItsGridAndAnotherSizeIsRefusedNamingBoth) {
  // cv::Size is width by height: 761nm is 800 wide and 600 tall, and the other bands are 1080 wide
  // and 1280 tall.
  EXPECT_EQ(band_image_size("761nm"), cv::Size(800, 600));
  for (const char* tag : {"750nm", "778nm", "NIR01", "NIR02"}) {
    EXPECT_EQ(band_image_size(tag), cv::Size(1080, 1280)) << tag;
  }
  // 840nm has no grid here and is refused.
  EXPECT_THROW(band_image_size("840nm"), Error);
  EXPECT_NO_THROW(check_band_image_size("/f/KV730_0001_778nm.tif", "778nm", {1080, 1280}));
  try {
    // Size {1000, 1280} is 1000 wide, so the text reports rows x columns as 1280 x 1000 against
    // 1280 x 1080.
    check_band_image_size("/f/KV730_0001_778nm.tif", "778nm", {1000, 1280});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(english_text(e),
              "/f/KV730_0001_778nm.tif: the image has the wrong size (rows x columns, found / "
              "expected: 1280 x 1000 / 1280 x 1080)");
    // what() carries the Chinese text with the path at its end, while english_text puts the path
    // first.
    EXPECT_EQ(
        std::string(e.what()),
        "影像尺寸错误（行 x 列，实际 / 应为：1280 x 1000 / 1280 x 1080）：/f/KV730_0001_778nm.tif");
  }
}

}  // namespace
}  // namespace radcal
