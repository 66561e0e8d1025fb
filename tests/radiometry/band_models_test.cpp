#include "radiometry/band_models.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "common/error.hpp"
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
  rng.fill(grey.counts, cv::RNG::UNIFORM, 3000, 60000);
  write_capture_file(file, grey);
  const cv::Mat flat_field(600, 800, CV_32F, cv::Scalar(0.93f));
  SingleBandModel model(read_KV730_xmp(file, 1));
  // Vignetting centre (400.5, 300.5): the block is rows 297 to 302, columns 397 to 402.
  const cv::Rect block(397, 297, 6, 6);
  const cv::Mat radiance = KV730_cal_L(file, flat_field, model);
  ASSERT_EQ(radiance.type(), CV_32F);

  const auto mean64 = [&](const cv::Mat& image) {
    double sum = 0;
    for (int r = block.y; r < block.y + 6; ++r)
      for (int c = block.x; c < block.x + 6; ++c) sum += image.at<float>(r, c);
    return sum / 36.0;
  };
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
    const float mean32 = static_cast<float>(mean);
    cv::Mat expected(c.divided.size(), CV_32F);
    int float64_differs = 0;  // pixels that a float64 division would get wrong
    for (int r = 0; r < expected.rows; ++r) {
      for (int col = 0; col < expected.cols; ++col) {
        const float v = c.divided.at<float>(r, col);
        expected.at<float>(r, col) = v / mean32;
        if (static_cast<float>(v / mean) != v / mean32) ++float64_differs;
      }
    }
    ASSERT_GT(float64_differs, 1000) << "the fixture must tell the two divisions apart";
    if (c.filter_after) expected = median(expected);

    const cv::Mat normalisation = grey_panel_normalisation(file, flat_field, model, c.order);
    ASSERT_EQ(normalisation.type(), CV_32F);
    ASSERT_EQ(normalisation.size(), cv::Size(800, 600));
    EXPECT_EQ(cv::norm(normalisation, expected, cv::NORM_INF), 0.0);
  }
}

TEST(BandImageSize, EachBandHasItsGridAndAnotherSizeIsRefusedNamingBoth) {
  EXPECT_EQ(band_image_size("761nm"), cv::Size(800, 600));
  for (const char* tag : {"750nm", "778nm", "NIR01", "NIR02"}) {
    EXPECT_EQ(band_image_size(tag), cv::Size(1080, 1280)) << tag;
  }
  EXPECT_THROW(band_image_size("840nm"), Error);
  EXPECT_NO_THROW(check_band_image_size("/f/KV730_0001_778nm.tif", "778nm", {1080, 1280}));
  try {
    check_band_image_size("/f/KV730_0001_778nm.tif", "778nm", {1000, 1280});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(english_text(e),
              "/f/KV730_0001_778nm.tif: the image has the wrong size (rows x columns, found / "
              "expected: 1280 x 1000 / 1280 x 1080)");
    EXPECT_EQ(
        std::string(e.what()),
        "影像尺寸错误（行 x 列，实际 / 应为：1280 x 1000 / 1280 x 1080）：/f/KV730_0001_778nm.tif");
  }
}

}  // namespace
}  // namespace radcal
