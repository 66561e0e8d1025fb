#pragma once
// The steps both registrations share: 8-bit copies, SIFT features, nearest-neighbour matching,
// the two ratio tests and the two-pass RANSAC estimate. Each step is a function of its own so
// that the later ones can be driven with given keypoints and matches.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <optional>
#include <vector>

namespace radcal {

// Why a registration ended where it did; only `estimated` yields a homography.
enum class RegistrationOutcome {
  estimated,
  no_descriptors,        // either image has no descriptors (or no 8-bit copy)
  too_few_match_lists,   // too few reference descriptors, or a single one in the other image
  too_few_good_matches,  // fewer than four survive the ratio test
  no_model,              // an estimate found no homography
  too_few_inliers,       // 30 inliers or fewer after the first estimate
};

const char* outcome_name(RegistrationOutcome outcome);

// The counts that decided a registration; 0 for a step that was not reached.
struct RegistrationCounts {
  int reference_descriptors = 0;
  int other_descriptors = 0;
  int good_matches = 0;
  int inliers = 0;  // of the first estimate
};

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // one row per keypoint
};

// Features of the rotated reference. Detecting them is the same work for every band of a capture
// group, so a group detects them once and passes them to each registration.
struct ReferenceFeatures {
  Features features;
};

// One list per reference descriptor, in descriptor order: nearest candidate first.
using MatchLists = std::vector<std::vector<cv::DMatch>>;

// Dividing by the image's own maximum, x 255, truncated. Negative and non-finite pixels (radiance
// below the black level, 0/0 at the undistortion border) count as 0 so that a few of them cannot
// spoil the scaling. Empty when the maximum is then not positive: such an image has no copy.
cv::Mat to_8bit_copy(const cv::Mat& image);

// SIFT with default settings on an 8-bit image; none on an empty one. A cancellation point.
Features detect_features(const cv::Mat& image_8bit);

// The 8-bit copy of the 600 x 800 reference, turned counter-clockwise, and its features.
ReferenceFeatures prepare_reference(const cv::Mat& reference);

// Brute-force L2 matching, k = 2, reference descriptors as queries.
MatchLists match_features(const cv::Mat& reference_descriptors, const cv::Mat& other_descriptors);

// Too few lists to go on: fewer than `min_lists`, or a first list with a single candidate.
bool too_few_match_lists(const MatchLists& lists, int min_lists);

// The production filter: the rotated reference is split into 2 x 2 cells at row 400 and column
// 300 (strict bounds, so keypoints on a dividing line or on row or column 0 are never used); each
// cell takes the first of the ratios 0.1, 0.6, 1.1, 1.6 that gives it more than 30 matches, or
// else 1.6. Matches are returned cell by cell (UL, UR, LL, LR), each in reference order.
std::vector<cv::DMatch> quadrant_ratio_test(const MatchLists& lists,
                                            const std::vector<cv::KeyPoint>& reference_keypoints);

// The panel filter: nearest distance below 0.5 x second-nearest, in reference order.
std::vector<cv::DMatch> plain_ratio_test(const MatchLists& lists);

struct HomographyEstimate {
  std::optional<cv::Matx33d> homography;
  RegistrationOutcome outcome = RegistrationOutcome::estimated;
  int inliers = 0;
};

// RANSAC (2 px) from other points to rotated-reference points, then, with more than 30 inliers,
// RANSAC again on the inliers alone; the second result is the estimate. Fewer than four point
// pairs, no model, or 30 inliers or fewer give no homography.
HomographyEstimate estimate_homography(const std::vector<cv::Point2f>& other_points,
                                       const std::vector<cv::Point2f>& reference_points);

enum class RatioTest { quadrant_balanced, plain };

struct FeatureRegistration {
  std::optional<cv::Matx33d> homography;
  RegistrationOutcome outcome = RegistrationOutcome::estimated;
  RegistrationCounts counts;
};

// Every step after detection: matching, the list test, the ratio test and the estimate.
FeatureRegistration register_features(const ReferenceFeatures& reference, const Features& other,
                                      int min_match_lists, RatioTest ratio_test);

}  // namespace radcal
