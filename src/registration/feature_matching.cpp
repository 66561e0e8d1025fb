#include "registration/feature_matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <string>

#include "common/cancellation.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "registration/alignment.hpp"
#include "registration/kept_buffers.hpp"

namespace radcal {

namespace {

// The rotated reference is split at half its height and half its width.
constexpr double kCellRows = kFrameCols / 2.0;  // 400
constexpr double kCellCols = kFrameRows / 2.0;  // 300
// A cell stops loosening its ratio once it holds more than this many matches.
constexpr std::size_t kCellEnough = 30;
// Ratios k x 0.1 for k = 1, 6, 11, 16; the product is formed as written so the values compare
// exactly as 0.1, 0.6000000000000001, 1.1, 1.6000000000000001.
constexpr std::array<int, 4> kCellRatioSteps = {1, 6, 11, 16};
constexpr double kCellRatioUnit = 0.1;
constexpr double kPanelRatio = 0.5;
constexpr double kRansacThreshold = 2.0;   // pixels of the rotated reference
constexpr int kMinInliers = 30;            // the second estimate needs more than this
constexpr std::size_t kMinPointPairs = 4;  // a homography needs four pairs
// Blocks of reference descriptors per OpenCV thread in the matching, so that a slow block does not
// leave the other threads idle.
constexpr int kMatchBlocksPerThread = 4;

void require_single_channel(const cv::Mat& image, bool reference) {
  if (image.empty()) {
    throw Error(Message(reference ? MessageId::registration_reference_empty
                                  : MessageId::registration_input_empty));
  }
  if (image.channels() != 1) {
    throw Error(Message(reference ? MessageId::registration_reference_channels
                                  : MessageId::registration_input_channels,
                        {}, std::to_string(image.channels())));
  }
}

// Negative and non-finite values count as 0.
template <typename T>
T usable(T v) {
  return std::isfinite(v) && v > 0 ? v : T(0);
}

// Row `r` of `image` as T: the row itself when the image holds T, else converted into `buffer`.
template <typename T>
const T* row_as(const cv::Mat& image, int r, cv::Mat& buffer) {
  if (image.depth() == cv::DataType<T>::depth) return image.ptr<T>(r);
  image.row(r).convertTo(buffer, cv::DataType<T>::depth);
  return buffer.ptr<T>();
}

// T is float for float images (the scaling then runs in single precision, as the image is
// stored), double for everything else. Two passes over the image, so that no full-size copy of it
// is made.
template <typename T>
void scale_to_8bit(const cv::Mat& image, cv::Mat& copy) {
  cv::Mat row_buffer;
  T maximum = 0;
  for (int r = 0; r < image.rows; ++r) {
    const T* row = row_as<T>(image, r, row_buffer);
    for (int c = 0; c < image.cols; ++c) {
      const T v = usable(row[c]);
      if (v > maximum) maximum = v;
    }
  }
  if (!(maximum > 0)) {
    copy.release();
    return;
  }
  copy.create(image.size(), CV_8U);
  for (int r = 0; r < image.rows; ++r) {
    const T* in = row_as<T>(image, r, row_buffer);
    auto* out = copy.ptr<unsigned char>(r);
    for (int c = 0; c < image.cols; ++c)
      out[c] = static_cast<unsigned char>(usable(in[c]) / maximum * T(255));
  }
}

bool in_cell(const cv::Point2f& position, int row_half, int col_half) {
  const double x = position.x;
  const double y = position.y;
  return row_half * kCellRows < y && y < (row_half + 1) * kCellRows && col_half * kCellCols < x &&
         x < (col_half + 1) * kCellCols;
}

bool passes_ratio(const std::vector<cv::DMatch>& list, double ratio) {
  return list.size() >= 2 &&
         static_cast<double>(list[0].distance) < ratio * static_cast<double>(list[1].distance);
}

}  // namespace

const char* outcome_name(RegistrationOutcome outcome) {
  switch (outcome) {
    case RegistrationOutcome::estimated:
      return "estimated";
    case RegistrationOutcome::no_descriptors:
      return "no descriptors";
    case RegistrationOutcome::too_few_match_lists:
      return "too few match lists";
    case RegistrationOutcome::too_few_good_matches:
      return "too few good matches";
    case RegistrationOutcome::no_model:
      return "no model";
    case RegistrationOutcome::too_few_inliers:
      return "too few inliers";
  }
  return "unknown";
}

cv::Mat to_8bit_copy(const cv::Mat& image) {
  cv::Mat copy;
  to_8bit_copy(image, copy);
  return copy;
}

void to_8bit_copy(const cv::Mat& image, cv::Mat& copy) {
  require_single_channel(image, false);
  if (image.depth() == CV_32F) {
    scale_to_8bit<float>(image, copy);
  } else {
    scale_to_8bit<double>(image, copy);
  }
}

Features detect_features(const cv::Mat& image_8bit) {
  // SIFT is the long step of every registration: the place to notice that the operator left.
  throw_if_cancelled();
  Features features;
  if (image_8bit.empty()) return features;
  const KeptImageBuffers::Pass pass;
  cv::SIFT::create()->detectAndCompute(image_8bit, cv::noArray(), features.keypoints,
                                       features.descriptors);
  return features;
}

ReferenceFeatures prepare_reference(const cv::Mat& reference) {
  require_single_channel(reference, true);
  if (reference.rows != kFrameRows || reference.cols != kFrameCols)
    throw Error(Message(MessageId::registration_reference_wrong_size, {},
                        std::to_string(reference.rows) + " x " + std::to_string(reference.cols)));
  const cv::Mat copy = to_8bit_copy(reference);
  if (copy.empty()) return {};
  return {detect_features(rotate_reference(copy))};
}

MatchLists match_features(const cv::Mat& reference_descriptors, const cv::Mat& other_descriptors) {
  MatchLists lists;
  if (reference_descriptors.empty() || other_descriptors.empty()) return lists;
  // The matcher works on one thread. Each query's list depends on that query alone, so blocks of
  // queries are matched side by side and their lists put back in query order.
  const int queries = reference_descriptors.rows;
  const int blocks = std::min(queries, kMatchBlocksPerThread * std::max(1, cv::getNumThreads()));
  lists.resize(static_cast<std::size_t>(queries));
  cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b) {
      const int first = static_cast<int>(static_cast<long long>(queries) * b / blocks);
      const int last = static_cast<int>(static_cast<long long>(queries) * (b + 1) / blocks);
      MatchLists block;
      cv::BFMatcher().knnMatch(reference_descriptors.rowRange(first, last), other_descriptors,
                               block, 2);
      for (std::size_t i = 0; i < block.size(); ++i) {
        for (cv::DMatch& match : block[i]) match.queryIdx += first;
        lists[static_cast<std::size_t>(first) + i] = std::move(block[i]);
      }
    }
  });
  return lists;
}

bool too_few_match_lists(const MatchLists& lists, int min_lists) {
  return lists.empty() || static_cast<int>(lists.size()) < min_lists || lists.front().size() < 2;
}

std::vector<cv::DMatch> quadrant_ratio_test(const MatchLists& lists,
                                            const std::vector<cv::KeyPoint>& reference_keypoints) {
  std::vector<cv::DMatch> good;
  for (int row_half = 0; row_half < 2; ++row_half) {
    for (int col_half = 0; col_half < 2; ++col_half) {
      std::vector<cv::DMatch> cell;
      for (int step : kCellRatioSteps) {
        const double ratio = step * kCellRatioUnit;
        cell.clear();
        for (const auto& list : lists) {
          if (!passes_ratio(list, ratio)) continue;
          const cv::DMatch& nearest = list[0];
          if (in_cell(reference_keypoints.at(nearest.queryIdx).pt, row_half, col_half))
            cell.push_back(nearest);
        }
        if (cell.size() > kCellEnough) break;
      }
      good.insert(good.end(), cell.begin(), cell.end());
    }
  }
  return good;
}

std::vector<cv::DMatch> plain_ratio_test(const MatchLists& lists) {
  std::vector<cv::DMatch> good;
  for (const auto& list : lists)
    if (passes_ratio(list, kPanelRatio)) good.push_back(list[0]);
  return good;
}

HomographyEstimate estimate_homography(const std::vector<cv::Point2f>& other_points,
                                       const std::vector<cv::Point2f>& reference_points) {
  CV_Assert(other_points.size() == reference_points.size());
  if (other_points.size() < kMinPointPairs)
    return {std::nullopt, RegistrationOutcome::too_few_good_matches, 0};

  std::vector<unsigned char> mask;
  const cv::Mat first =
      cv::findHomography(other_points, reference_points, cv::RANSAC, kRansacThreshold, mask);
  if (first.empty()) return {std::nullopt, RegistrationOutcome::no_model, 0};

  std::vector<cv::Point2f> other_inliers, reference_inliers;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    other_inliers.push_back(other_points[i]);
    reference_inliers.push_back(reference_points[i]);
  }
  const int inliers = static_cast<int>(other_inliers.size());
  if (inliers <= kMinInliers) return {std::nullopt, RegistrationOutcome::too_few_inliers, inliers};

  const cv::Mat second =
      cv::findHomography(other_inliers, reference_inliers, cv::RANSAC, kRansacThreshold);
  if (second.empty()) return {std::nullopt, RegistrationOutcome::no_model, inliers};
  return {cv::Matx33d(second), RegistrationOutcome::estimated, inliers};
}

FeatureRegistration register_features(const ReferenceFeatures& reference, const Features& other,
                                      int min_match_lists, RatioTest ratio_test) {
  FeatureRegistration result;
  result.counts.reference_descriptors = reference.features.descriptors.rows;
  result.counts.other_descriptors = other.descriptors.rows;
  if (reference.features.descriptors.empty() || other.descriptors.empty()) {
    result.outcome = RegistrationOutcome::no_descriptors;
    return result;
  }

  const MatchLists lists = match_features(reference.features.descriptors, other.descriptors);
  if (too_few_match_lists(lists, min_match_lists)) {
    result.outcome = RegistrationOutcome::too_few_match_lists;
    return result;
  }

  const std::vector<cv::DMatch> good =
      ratio_test == RatioTest::quadrant_balanced
          ? quadrant_ratio_test(lists, reference.features.keypoints)
          : plain_ratio_test(lists);
  result.counts.good_matches = static_cast<int>(good.size());

  std::vector<cv::Point2f> other_points, reference_points;
  other_points.reserve(good.size());
  reference_points.reserve(good.size());
  for (const cv::DMatch& match : good) {
    other_points.push_back(other.keypoints.at(match.trainIdx).pt);
    reference_points.push_back(reference.features.keypoints.at(match.queryIdx).pt);
  }
  const HomographyEstimate estimate = estimate_homography(other_points, reference_points);
  result.homography = estimate.homography;
  result.outcome = estimate.outcome;
  result.counts.inliers = estimate.inliers;
  return result;
}

}  // namespace radcal
