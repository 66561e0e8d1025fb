#pragma once
// The production registration: estimates the homography of one band image onto the rotated
// reference, or reports failure and hands back the caller's fallback. It aligns nothing itself.

#include <opencv2/core.hpp>

#include "registration/feature_matching.hpp"

namespace radcal {

struct ProductionRegistration {
  cv::Matx33d homography;  // the estimate (flag 1) or the fallback unchanged (flag 0)
  int flag = 0;
  RegistrationOutcome outcome = RegistrationOutcome::no_descriptors;
  RegistrationCounts counts;
};

// reference: the 761 nm radiance, 600 x 800; other: the band image at its own size (radiance, or
// the demosaiced G plane of a mosaic file); fallback: the current entry of the file's slot.
// Failure is never an exception, only flag 0.
ProductionRegistration img_registration_high(const cv::Mat& reference, const cv::Mat& other,
                                             const cv::Matx33d& fallback);

// The same with the reference's features detected once for the whole capture group
// (prepare_reference); the result is identical.
ProductionRegistration img_registration_high(const ReferenceFeatures& reference,
                                             const cv::Mat& other, const cv::Matx33d& fallback);

// The same with the other image's features already detected on its 8-bit copy.
ProductionRegistration img_registration_high(const ReferenceFeatures& reference,
                                             const Features& other, const cv::Matx33d& fallback);

}  // namespace radcal
