/*
 * Tests img_registration on a 16-bit pair made from the textured float pair. A well-matched band
 * image should recover the known homography to within half a pixel of corner error and come back
 * as its own counts, warped into the reference's 800 x 600 frame. With fewer than four reference
 * descriptors, or a band image with no descriptors, it should fall back to kDefaultA and still
 * align. Reference features are prepared once and shared by every test through function statics.
 * Passing the raw reference image must give exactly the homography that the prepared features
 * give.
 */
#include "registration/img_registration.hpp"

#include <gtest/gtest.h>

#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"
#include "registration/textured_pair.hpp"

namespace radcal {
namespace {

using testing::corner_error;

// The panel registration works on raw counts.
struct CountsPair {
  cv::Mat reference;  // 600 x 800, 16-bit
  cv::Mat other;      // 700 x 560, 16-bit
  cv::Matx33d homography;
};

// Built on first use, so that a test that needs no reference features does not detect them.
const CountsPair& pair() {
  // The lambda runs once, on the first call; C++ makes the initialisation of a function-local
  // static happen once even across threads.
  static const CountsPair built = [] {
    const testing::TexturedPair floats = testing::textured_pair();
    CountsPair counts;
    // Maps the float scene onto counts with different gains: reference 0..1 becomes 2000..42000
    // (0.5 gives 22000), other becomes 1000..31000.
    floats.reference.convertTo(counts.reference, CV_16U, 40000, 2000);
    floats.other.convertTo(counts.other, CV_16U, 30000, 1000);
    counts.homography = floats.homography;
    return counts;
  }();
  return built;
}
const ReferenceFeatures& prepared() {
  // Depends on pair(), so calling prepared() first also builds the counts pair.
  static const ReferenceFeatures built = prepare_reference(pair().reference);
  return built;
}

TEST(ImgRegistration, RecoversAKnownHomographyAndAlignsTheImage) {
  const PanelRegistration found = img_registration(prepared(), pair().other);
  EXPECT_EQ(found.outcome, RegistrationOutcome::estimated);
  EXPECT_LT(corner_error(found.homography, pair().homography, pair().other.size()), 0.5);
  EXPECT_GE(found.counts.inliers, 31);
  ASSERT_EQ(found.aligned.size(), cv::Size(800, 600));
  ASSERT_EQ(found.aligned.type(), CV_16U);
  // The aligned image is `other` itself (its counts), not an 8-bit copy.
  const cv::Mat expected = align_to_reference(pair().other, found.homography);
  EXPECT_EQ(cv::norm(found.aligned, expected, cv::NORM_INF), 0);

  // Where the band image covers the frame it shows the reference's scene.
  cv::Mat band, reference;
  // Undoes the band image's counts scaling: 16000 counts gives (16000 - 1000) / 30000 = 0.5.
  found.aligned.convertTo(band, CV_32F, 1 / 30000.0, -1000 / 30000.0);
  pair().reference.convertTo(reference, CV_32F, 1 / 40000.0, -2000 / 40000.0);
  // Columns 150..650 and rows 100..500 of the 800 x 600 frame.
  const cv::Rect covered(150, 100, 500, 400);
  // The mean absolute difference per pixel, in the [0, 1] scale of the scene, must stay under
  // 0.02.
  EXPECT_LT(cv::norm(band(covered), reference(covered), cv::NORM_L1) / covered.area(), 0.02);

  // The overload that takes a raw image detects the reference features itself; its homography must
  // match bit for bit.
  const PanelRegistration fresh = img_registration(pair().reference, pair().other);
  EXPECT_EQ(cv::norm(fresh.homography - found.homography), 0);
}

TEST(ImgRegistration, BoundaryOf4ReferenceDescriptors) {
  // Three descriptors stop before matching with too_few_match_lists; four get past that check but
  // still end on kDefaultA with some other outcome.
  for (const auto& [count, falls_back_early] : {std::pair{3, true}, {4, false}}) {
    SCOPED_TRACE(count);
    ReferenceFeatures few;
    few.features.keypoints.assign(prepared().features.keypoints.begin(),
                                  prepared().features.keypoints.begin() + count);
    // rowRange shares memory with the prepared descriptors; clone gives the trimmed set rows of
    // its own.
    few.features.descriptors = prepared().features.descriptors.rowRange(0, count).clone();
    const PanelRegistration found = img_registration(few, pair().other);
    EXPECT_EQ(cv::norm(found.homography - kDefaultA), 0);
    EXPECT_EQ(found.outcome == RegistrationOutcome::too_few_match_lists, falls_back_early);
    // Every fallback still aligns the image.
    EXPECT_EQ(cv::norm(found.aligned, align_to_reference(pair().other, kDefaultA), cv::NORM_INF),
              0);
  }
}

TEST(ImgRegistration, FallbackIsDefaultAWithTheImageAlignedByIt) {
  // Larger than the band image, so the aligned output is 800 x 600 whatever size goes in.
  const cv::Mat blank(1280, 1080, CV_16U, cv::Scalar(0));
  const cv::Mat flat(700, 560, CV_16U, cv::Scalar(500));  // a maximum but no features
  for (const cv::Mat& other : {blank, flat}) {
    const PanelRegistration found = img_registration(prepared(), other);
    EXPECT_EQ(found.outcome, RegistrationOutcome::no_descriptors);
    EXPECT_EQ(cv::norm(found.homography - kDefaultA), 0);
    ASSERT_EQ(found.aligned.size(), cv::Size(800, 600));
    ASSERT_EQ(found.aligned.type(), CV_16U);
    EXPECT_EQ(cv::norm(found.aligned, align_to_reference(other, kDefaultA), cv::NORM_INF), 0);
  }
}

}  // namespace
}  // namespace radcal
