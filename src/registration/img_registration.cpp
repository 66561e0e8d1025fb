/*
 * Registers a band image with the panel settings: its 8-bit copy is searched for features, matched
 * against the reference's with the plain ratio test, and the image is aligned with the estimate,
 * or with Default A when there is none.
 */
#include "registration/img_registration.hpp"

#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"

namespace radcal {

namespace {
// With fewer reference descriptors than this the panel registration falls back.
constexpr int kMinMatchLists = 4;
}  // namespace

PanelRegistration img_registration(const cv::Mat& reference, const cv::Mat& other) {
  return img_registration(prepare_reference(reference), other);
}

PanelRegistration img_registration(const ReferenceFeatures& reference, const cv::Mat& other) {
  const FeatureRegistration found = register_features(
      reference, detect_features(to_8bit_copy(other)), kMinMatchLists, RatioTest::plain);
  // Every outcome but estimated leaves no homography, so Default A is used; alignment still runs,
  // and the outcome and counts still say why.
  const cv::Matx33d homography = found.homography.value_or(kDefaultA);
  return {homography, align_to_reference(other, homography), found.outcome, found.counts};
}

}  // namespace radcal
