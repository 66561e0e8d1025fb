#pragma once
// The panel registration: estimates the homography of a raw band image onto the rotated reference
// (Default A when that fails) and always returns the image aligned with it.

#include <opencv2/core.hpp>

#include "registration/feature_matching.hpp"

namespace radcal {

struct PanelRegistration {
  cv::Matx33d homography;  // the estimate, or Default A
  cv::Mat aligned;         // `other` aligned with `homography`: 600 x 800, element type of `other`
  RegistrationOutcome outcome = RegistrationOutcome::no_descriptors;
  RegistrationCounts counts;
};

// reference: the raw 761 nm counts of a panel capture group, 600 x 800; other: raw counts of a
// single-band image or the G plane of a demosaiced mosaic. Failure is never an exception.
PanelRegistration img_registration(const cv::Mat& reference, const cv::Mat& other);

// The same with the reference's features detected once (prepare_reference); identical result.
PanelRegistration img_registration(const ReferenceFeatures& reference, const cv::Mat& other);

}  // namespace radcal
