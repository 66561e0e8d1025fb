/*
 * Registers a band image with the production settings through three overloads that chain: the raw
 * reference becomes prepared features, the raw band image becomes its detected features, and the
 * last overload registers with the quadrant-balanced ratio test, needing at least 20 reference
 * descriptors. Nothing is aligned here; the caller gets the estimate with flag 1 or its own
 * fallback, unchanged, with flag 0.
 */
#include "registration/img_registration_high.hpp"

namespace radcal {

namespace {
// With fewer reference descriptors than this the production registration falls back.
constexpr int kMinMatchLists = 20;
}  // namespace

ProductionRegistration img_registration_high(const cv::Mat& reference, const cv::Mat& other,
                                             const cv::Matx33d& fallback) {
  return img_registration_high(prepare_reference(reference), other, fallback);
}

ProductionRegistration img_registration_high(const ReferenceFeatures& reference,
                                             const cv::Mat& other, const cv::Matx33d& fallback) {
  return img_registration_high(reference, detect_features(to_8bit_copy(other)), fallback);
}

ProductionRegistration img_registration_high(const ReferenceFeatures& reference,
                                             const Features& other, const cv::Matx33d& fallback) {
  const FeatureRegistration found =
      register_features(reference, other, kMinMatchLists, RatioTest::quadrant_balanced);
  // Outcome and counts are passed on in both branches, so a fallback can still be reported.
  if (found.homography) return {*found.homography, 1, found.outcome, found.counts};
  return {fallback, 0, found.outcome, found.counts};
}

}  // namespace radcal
