/*
 * End-to-end tests of img_registration_high on a textured pair with a known homography.
 * Registration must recover that homography closely, and identically from a prepared reference or
 * a raw reference image. It must survive NaN, infinite and negative reference pixels. Otherwise it
 * must return flag 0 with the given fallback untouched, and multi-channel input must throw.
 */
#include "registration/img_registration_high.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/error.hpp"
#include "registration/default_homographies.hpp"
#include "registration/textured_pair.hpp"

namespace radcal {
namespace {

using testing::corner_error;
using testing::TexturedPair;

// Built on first use, so that a test that needs no reference features does not detect them.
const TexturedPair& pair() {
  // A function-local static is built once, on the first call, and shared by every test here. Tests
  // that alter the reference clone it first.
  static const TexturedPair built = testing::textured_pair();
  return built;
}
const ReferenceFeatures& prepared() {
  // Calling prepared() also builds pair().
  static const ReferenceFeatures built = prepare_reference(pair().reference);
  return built;
}

TEST(ImgRegistrationHigh, RecoversAKnownHomographyWithOrWithoutPreparedReference) {
  const ProductionRegistration found = img_registration_high(prepared(), pair().other, kDefaultC);
  EXPECT_EQ(found.flag, 1);
  EXPECT_EQ(found.outcome, RegistrationOutcome::estimated);
  EXPECT_LT(corner_error(found.homography, pair().homography, pair().other.size()), 0.5);
  EXPECT_EQ(found.counts.reference_descriptors, prepared().features.descriptors.rows);
  EXPECT_GT(found.counts.other_descriptors, 0);
  // More than 30 good matches and inliers, with inliers never above good matches, as the
  // estimation step requires.
  EXPECT_GT(found.counts.good_matches, 30);
  EXPECT_GT(found.counts.inliers, 30);
  EXPECT_LE(found.counts.inliers, found.counts.good_matches);

  // The raw-image overload must prepare the reference the same way: homography and counts must
  // agree exactly.
  const ProductionRegistration fresh =
      img_registration_high(pair().reference, pair().other, kDefaultC);
  EXPECT_EQ(cv::norm(found.homography - fresh.homography), 0);
  EXPECT_EQ(found.counts.good_matches, fresh.counts.good_matches);
  EXPECT_EQ(found.counts.inliers, fresh.counts.inliers);
}

// Radiance below the black level, and the NaN row and column where the undistortion border
// meets the grey-panel normalisation.
TEST(ImgRegistrationHigh, NaNAndNegativeReferencePixelsDoNotSpoilIt) {
  // Cloned, so the shared reference stays intact for other tests.
  cv::Mat reference = pair().reference.clone();
  reference.row(0).setTo(std::numeric_limits<float>::quiet_NaN());
  reference.col(799).setTo(std::numeric_limits<float>::quiet_NaN());
  reference(cv::Rect(200, 300, 40, 30)).setTo(-0.2);
  reference.at<float>(10, 10) = std::numeric_limits<float>::infinity();
  const ProductionRegistration found = img_registration_high(reference, pair().other, kDefaultC);
  EXPECT_EQ(found.flag, 1);
  EXPECT_LT(corner_error(found.homography, pair().homography, pair().other.size()), 0.5);
}

TEST(ImgRegistrationHigh, BoundaryOf20ReferenceDescriptors) {
  for (const auto& [count, falls_back_early] : {std::pair{19, true}, {20, false}}) {
    SCOPED_TRACE(count);
    ReferenceFeatures few;
    // The first count keypoints and descriptor rows are copied together, so rows stay paired with
    // their keypoints.
    few.features.keypoints.assign(prepared().features.keypoints.begin(),
                                  prepared().features.keypoints.begin() + count);
    few.features.descriptors = prepared().features.descriptors.rowRange(0, count).clone();
    const ProductionRegistration found = img_registration_high(few, pair().other, kDefaultB);
    // 20 descriptors cannot give 31 inliers either, but they reach the ratio test.
    EXPECT_EQ(found.flag, 0);
    EXPECT_EQ(cv::norm(found.homography - kDefaultB), 0);
    // 19 descriptors stop before matching with too_few_match_lists. 20 pass that check but still
    // fall back, so only the outcome tells them apart.
    EXPECT_EQ(found.outcome == RegistrationOutcome::too_few_match_lists, falls_back_early);
    EXPECT_EQ(found.counts.reference_descriptors, count);
  }
}

TEST(ImgRegistrationHigh, ImagesWithoutFeaturesReturnTheFallbackUnchanged) {
  // Distinct, non-identity entries, so any change to the fallback shows in the exact norm
  // comparison.
  const cv::Matx33d fallback(1.5, 0.25, -3, 0.125, 2, 7, 1e-6, 2e-6, 1);
  const cv::Mat blank(700, 560, CV_32F, cv::Scalar(0));
  const cv::Mat negative(700, 560, CV_32F, cv::Scalar(-1));
  // A blank or uniformly negative other image yields no descriptors.
  for (const cv::Mat& other : {blank, negative}) {
    const ProductionRegistration found = img_registration_high(prepared(), other, fallback);
    EXPECT_EQ(found.flag, 0);
    EXPECT_EQ(found.outcome, RegistrationOutcome::no_descriptors);
    EXPECT_EQ(cv::norm(found.homography - fallback), 0);
  }
  // A blank reference falls back the same way.
  const ProductionRegistration found =
      img_registration_high(cv::Mat(600, 800, CV_32F, cv::Scalar(0)), pair().other, fallback);
  EXPECT_EQ(found.flag, 0);
  EXPECT_EQ(cv::norm(found.homography - fallback), 0);
}

TEST(ImgRegistrationHigh, MultiChannelImageIsAnError) {
  EXPECT_THROW(img_registration_high(ReferenceFeatures{}, cv::Mat(10, 10, CV_32FC3), kDefaultA),
               Error);
}

}  // namespace
}  // namespace radcal
