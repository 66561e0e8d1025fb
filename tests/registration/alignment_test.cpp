/*
 * Tests for warping a band image onto the fixed 600-row, 800-column frame, for predicting which
 * frame blocks reach past the image, for rejecting degenerate homographies and for turning the
 * reference. A homography maps image (x, y) onto a canvas 600 wide and 800 high. The frame is that
 * canvas turned clockwise, so frame (r, c) reads canvas column r, row 799 - c. The shift test
 * recomputes every frame pixel from this mapping by hand, so a wrong turn, an offset off by one or
 * a lost pixel type shows up as mismatches.
 */
#include "registration/alignment.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "common/error.hpp"
#include "registration/default_homographies.hpp"

namespace radcal {
namespace {

// Distinct values per pixel, so a pixel landing one place off is caught.
cv::Mat numbered_image(cv::Size size, int type) {
  // The pattern is built in double and only then converted, so every type gets the same values.
  // They run from 1 to 250, so they fit 8 bits unchanged and never equal the zero border. For
  // example, row 2, column 5 holds 1 + (14 + 15) % 250 = 30.
  cv::Mat image(size, CV_64F);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c) image.at<double>(r, c) = 1 + (r * 7 + c * 3) % 250;
  cv::Mat typed;
  image.convertTo(typed, type);
  return typed;
}

struct ShiftCase {
  cv::Size size;  // width x height
  int type;
  int dx, dy;  // canvas position = image position + (dx, dy)
};

TEST(AlignToReference, ShiftedImageLandsPixelForPixelWithZeroOutside) {
  // The 399, 480 shift puts the 200 by 300 image at canvas columns 399 to 598 and rows 480 to 779,
  // flush against the edge of the 600 by 800 canvas. The negative shift cuts off the image's
  // top-left.
  const ShiftCase cases[] = {
      {{200, 300}, CV_16U, 50, 70},     {{200, 300}, CV_8U, 0, 0},
      {{200, 300}, CV_32F, 399, 480},   {{200, 300}, CV_64F, -20, -35},
      {{1080, 1280}, CV_16U, -73, -26},  // larger than the canvas: cropped
  };
  for (const auto& test : cases) {
    SCOPED_TRACE("size " + std::to_string(test.size.width) + "x" +
                 std::to_string(test.size.height) + " type " + std::to_string(test.type) +
                 " shift " + std::to_string(test.dx) + "," + std::to_string(test.dy));
    const cv::Mat image = numbered_image(test.size, test.type);
    const cv::Matx33d shift(1, 0, test.dx, 0, 1, test.dy, 0, 0, 1);
    const cv::Mat aligned = align_to_reference(image, shift);

    ASSERT_EQ(aligned.rows, 600);
    ASSERT_EQ(aligned.cols, 800);
    ASSERT_EQ(aligned.type(), test.type);
    // Both images are compared as double, so one loop serves every pixel type.
    cv::Mat aligned64, image64;
    aligned.convertTo(aligned64, CV_64F);
    image.convertTo(image64, CV_64F);
    int mismatches = 0;
    for (int r = 0; r < 600; ++r) {
      for (int c = 0; c < 800; ++c) {
        // Turned clockwise: frame (r, c) is canvas (row 799 - c, column r).
        const int source_row = 799 - c - test.dy;
        const int source_col = r - test.dx;
        const bool inside = source_row >= 0 && source_row < image.rows && source_col >= 0 &&
                            source_col < image.cols;
        const double expected = inside ? image64.at<double>(source_row, source_col) : 0.0;
        // The comparison is exact: with whole-pixel shifts each frame pixel must carry one image
        // value unchanged.
        if (aligned64.at<double>(r, c) != expected) ++mismatches;
      }
    }
    // Mismatches are counted rather than asserted pixel by pixel, so a bad case reports once.
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(AlignToReference, DefaultHomographyCoversTheFrameAndLeavesZeroWhereTheImageEnds) {
  const cv::Mat image(1280, 1080, CV_16U, cv::Scalar(1000));
  const cv::Mat aligned = align_to_reference(image, kDefaultA);
  ASSERT_EQ(aligned.size(), cv::Size(800, 600));
  ASSERT_EQ(aligned.type(), CV_16U);

  // The inverse takes a canvas point back to the image. Canvas x is the frame row and canvas y is
  // 799 minus the frame column.
  const cv::Matx33d inverse = kDefaultA.inv();
  int wrong = 0;
  for (int r = 0; r < 600; ++r) {
    for (int c = 0; c < 800; ++c) {
      const cv::Vec3d source = inverse * cv::Vec3d(r, 799 - c, 1);
      const double x = source[0] / source[2];
      const double y = source[1] / source[2];
      const auto value = aligned.at<std::uint16_t>(r, c);
      // Source points within about a pixel of the image edge are checked neither way, since there
      // the value may mix image and border.
      const bool well_inside = x >= 0.01 && x <= 1078.99 && y >= 0.01 && y <= 1278.99;
      const bool outside = x <= -1.01 || x >= 1080.01 || y <= -1.01 || y >= 1280.01;
      if ((well_inside && value != 1000) || (outside && value != 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Default A leaves a strip at the frame's left edge uncovered.
  EXPECT_EQ(aligned.at<std::uint16_t>(300, 0), 0);
  EXPECT_EQ(aligned.at<std::uint16_t>(300, 400), 1000);
}

TEST(AlignedBlockInside, TellsWhetherAnyPixelOfTheBlockTakesTheZeroBorder) {
  const cv::Size image(1080, 1280);
  const auto shift = [](double dx, double dy) { return cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1); };
  // In the scaled case the 1080 by 1280 image shrinks to about 11 by 13 canvas pixels, so the
  // whole-frame block is mostly border.
  const struct {
    const char* name;
    cv::Matx33d homography;
    cv::Rect block;  // x = frame column, y = frame row
    bool inside;
  } cases[] = {
      {"shift, mid frame", shift(-73, -26), {100, 100, 20, 10}, true},
      // Frame row r takes image column r - 50: rows 0 to 49 lie left of the image.
      {"shift, first rows", shift(50, 0), {300, 40, 20, 20}, false},
      {"shift, from row 50 on", shift(50, 0), {300, 50, 20, 20}, true},
      // Frame column c takes image row 799 - c + 500: columns 0 to 19 lie below its last row.
      {"shift, first columns", shift(0, -500), {0, 100, 20, 10}, false},
      {"shift, from column 20 on", shift(0, -500), {20, 100, 20, 10}, true},
      {"default A, centre", kDefaultA, {300, 200, 200, 200}, true},
      {"default A, left edge", kDefaultA, {0, 200, 20, 20}, false},
      {"scaled far out", cv::Matx33d(0.01, 0, 0, 0, 0.01, 0, 0, 0, 1), {0, 0, 800, 600}, false},
  };
  // An all-ones image turns the same question into pixel values, checking aligned_block_inside
  // against align_to_reference itself.
  const cv::Mat ones(image, CV_32F, cv::Scalar(1.0f));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aligned_block_inside(c.homography, image, c.block), c.inside);
    // The same read off an aligned image of ones: a border zero lowers a pixel below 1.
    double lowest = 0;
    cv::minMaxLoc(align_to_reference(ones, c.homography)(c.block), &lowest);
    // The 1e-6 slack allows for float rounding when ones are interpolated.
    EXPECT_EQ(lowest > 1.0 - 1e-6, c.inside) << lowest;
  }
}

TEST(InvertibleHomography, RefusesZeroSingularAndNonFiniteMatrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(invertible_homography(kDefaultA));
  EXPECT_FALSE(invertible_homography(cv::Matx33d::zeros()));
  // The second row is twice the first, so the determinant is zero.
  EXPECT_FALSE(invertible_homography(cv::Matx33d(1, 2, 3, 2, 4, 6, 0, 0, 1)));
  EXPECT_FALSE(invertible_homography(cv::Matx33d(1, 0, nan, 0, 1, 0, 0, 0, 1)));
}

TEST(RotateReference, TurnsCounterClockwise) {
  const cv::Mat reference = numbered_image({800, 600}, CV_32F);
  const cv::Mat rotated = rotate_reference(reference);
  ASSERT_EQ(rotated.size(), cv::Size(600, 800));
  // Since frame (r, c) is canvas (799 - c, r), rotated(r, c) = reference(c, 799 - r) puts each
  // reference pixel at the canvas point of its frame position. That is the space the homographies
  // map into.
  for (const auto& [r, c] : {std::pair{0, 0}, {799, 599}, {123, 456}, {400, 300}})
    EXPECT_EQ(rotated.at<float>(r, c), reference.at<float>(c, 799 - r)) << r << "," << c;
}

TEST(AlignToReference, EmptyImageIsAnError) {
  EXPECT_THROW(align_to_reference(cv::Mat(), kDefaultA), Error);
}

}  // namespace
}  // namespace radcal
