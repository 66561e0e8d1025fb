/*
 * Tests for the feature stage: scaling images to 8 bits, threaded nearest-neighbour matching, the
 * two ratio tests, homography estimation with its more-than-30-inliers rule, the early outcomes of
 * register_features and the reference size check. Synthetic match lists from lists_with and exact
 * correspondences from make_correspondences let each test sit right on a threshold, such as 30
 * against 31 inliers or 19 against 20 descriptors. Keypoints live in the 600-wide, 800-high
 * canvas, split into four cells at x = 300 and y = 400.
 */
#include "registration/feature_matching.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core/utility.hpp>
#include <string>

#include "common/error.hpp"

namespace radcal {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(To8bitCopy, ScalesByOwnMaximumAndCountsBadPixelsAsZero) {
  // The maximum used here is 1: +inf does not count as the maximum. NaN, negative and infinite
  // pixels all become 0.
  const cv::Mat floats = (cv::Mat_<float>(1, 7) << 0, 0.5f, 1, kNaN, -1, kInf, -kInf);
  const cv::Mat expected_floats = (cv::Mat_<unsigned char>(1, 7) << 0, 127, 255, 0, 0, 0, 0);
  EXPECT_EQ(cv::norm(to_8bit_copy(floats), expected_floats, cv::NORM_INF), 0);

  const cv::Mat counts = (cv::Mat_<std::uint16_t>(1, 4) << 0, 1000, 1999, 2000);
  // Scaling truncates: 1000 / 2000 × 255 = 127.5 gives 127, and 1999 / 2000 × 255 = 254.87 gives
  // 254.
  const cv::Mat expected_counts = (cv::Mat_<unsigned char>(1, 4) << 0, 127, 254, 255);
  const cv::Mat copy = to_8bit_copy(counts);
  ASSERT_EQ(copy.type(), CV_8U);
  EXPECT_EQ(cv::norm(copy, expected_counts, cv::NORM_INF), 0);
}

TEST(To8bitCopy, NoCopyWithoutAPositiveMaximum) {
  // All-zero, all-negative and all-NaN images have no positive maximum.
  const cv::Mat cases[] = {
      cv::Mat(4, 4, CV_32F, cv::Scalar(0)),
      cv::Mat(4, 4, CV_64F, cv::Scalar(-3)),
      cv::Mat(4, 4, CV_32F, cv::Scalar(kNaN)),
      cv::Mat(4, 4, CV_16U, cv::Scalar(0)),
  };
  for (const auto& image : cases) EXPECT_TRUE(to_8bit_copy(image).empty());
  EXPECT_THROW(to_8bit_copy(cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(1))), Error);
}

// Matching in blocks of queries on several threads gives the lists of one matcher call over all of
// them, in query order: odd counts, a single candidate, and tied candidates (duplicated rows).
TEST(MatchFeatures, ListsEqualThoseOfOneMatcherCall) {
  // A fixed seed keeps the data repeatable. 103 is prime, so it splits unevenly among two or three
  // threads. The copied rows make exact distance ties, whose order must match the single call.
  cv::RNG rng(7);
  cv::Mat queries(103, 128, CV_32F), candidates(60, 128, CV_32F);
  rng.fill(queries, cv::RNG::UNIFORM, 0, 50);
  rng.fill(candidates, cv::RNG::UNIFORM, 0, 50);
  candidates.row(3).copyTo(candidates.row(40));
  queries.row(5).copyTo(queries.row(90));
  // One candidate row gives lists with a single entry, although two neighbours are asked for.
  const cv::Mat cases[] = {candidates, candidates.rowRange(0, 1)};
  // The global thread count is restored right after each call, so later tests run unchanged.
  const int threads = cv::getNumThreads();
  for (const cv::Mat& other : cases) {
    MatchLists expected;
    cv::BFMatcher().knnMatch(queries, other, expected, 2);
    for (const int n : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(other.rows) + " candidates, " + std::to_string(n) + " threads");
      cv::setNumThreads(n);
      const MatchLists lists = match_features(queries, other);
      cv::setNumThreads(threads);
      ASSERT_EQ(lists.size(), expected.size());
      for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(lists[i].size(), expected[i].size()) << i;
        for (std::size_t k = 0; k < lists[i].size(); ++k) {
          EXPECT_EQ(lists[i][k].queryIdx, expected[i][k].queryIdx) << i;
          EXPECT_EQ(lists[i][k].trainIdx, expected[i][k].trainIdx) << i;
          // Distances are compared exactly: matching in blocks must compute them as the single
          // call does.
          EXPECT_EQ(lists[i][k].distance, expected[i][k].distance) << i;
        }
      }
    }
  }
}

cv::KeyPoint at(float x, float y) {
  return cv::KeyPoint(x, y, 2.0f);
}

// One match list per reference keypoint: nearest candidate at `nearest`, second at `second`.
MatchLists lists_with(const std::vector<std::pair<float, float>>& distances) {
  // Query i gets candidates 2i (nearest) and 2i + 1, so a test can tell from trainIdx which one
  // was kept. List 2, for example, keeps candidate 4.
  MatchLists lists;
  for (int i = 0; i < static_cast<int>(distances.size()); ++i)
    lists.push_back(
        {cv::DMatch(i, 2 * i, distances[i].first), cv::DMatch(i, 2 * i + 1, distances[i].second)});
  return lists;
}

TEST(QuadrantRatioTest, KeypointsOnDividingLinesOrTheFirstRowOrColumnAreInNoCell) {
  struct Case {
    float x, y;
    bool kept;
  };
  // Cells are open on every side. A keypoint exactly on x = 300 or y = 400, or on the canvas edges
  // x = 0, 600 or y = 0, 800, is dropped, while 299.9 and 300.1 are kept.
  const Case cases[] = {
      {150, 200, true},       {450, 200, true},       {150, 600, true},  {450, 600, true},
      {299.9f, 399.9f, true}, {300.1f, 400.1f, true}, {300, 200, false}, {150, 400, false},
      {300, 400, false},      {0, 200, false},        {150, 0, false},   {600, 200, false},
      {150, 800, false},      {450, 400, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.x) + "," + std::to_string(test.y));
    // With one match in its cell no ratio gets past 30, so the last ratio keeps it; only the
    // position decides.
    const auto good = quadrant_ratio_test(lists_with({{1, 10}}), {at(test.x, test.y)});
    EXPECT_EQ(good.size(), test.kept ? 1u : 0u);
  }
}

TEST(QuadrantRatioTest, EachCellTakesTheFirstRatioGivingMoreThan30InCellOrder) {
  std::vector<cv::KeyPoint> keypoints;
  std::vector<std::pair<float, float>> distances;
  auto add = [&](float x, float y, float nearest, float second) {
    keypoints.push_back(at(x, y));
    distances.emplace_back(nearest, second);
  };
  // Lower-right first in reference order, to show that cells come out in cell order.
  // Lower right: 31 clear matches (ratio 0.05) and 5 weak ones: the 31 suffice at 0.1.
  for (int i = 0; i < 31; ++i) add(450, 450 + i, 1, 20);
  for (int i = 0; i < 5; ++i) add(460, 450 + i, 9, 10);
  // Upper left: 20 at ratio 0.5 and 20 at 0.9: more than 30 only at 1.1, which takes all 40.
  for (int i = 0; i < 20; ++i) add(100, 10 + i, 5, 10);
  for (int i = 0; i < 20; ++i) add(110, 10 + i, 9, 10);
  // Upper right: never more than 30, so all at 1.6 except the one with both distances zero.
  for (int i = 0; i < 10; ++i) add(400, 10 + i, 9, 10);
  // Both distances zero fail at every ratio, since 0 is never below a multiple of 0.
  add(410, 10, 0, 0);
  add(420, 10, 10, 10);  // equal distances still pass at 1.1 and 1.6
  // Lower left: 25 matches at ratio 0.55 and 6 at 0.9: more than 30 only at 1.1.
  for (int i = 0; i < 25; ++i) add(100, 500 + i, 5.5f, 10);
  for (int i = 0; i < 6; ++i) add(110, 500 + i, 9, 10);

  // Worked counts: at ratio 0.1 the lower right passes 31 (1 < 0.1 × 20), and the upper left
  // reaches 40 only at 1.1. In the upper right, 9/10 and 10/10 give 11 at 1.1, still too few, so
  // 1.6 keeps those 11. The lower left reaches 31 at 1.1.
  const auto good = quadrant_ratio_test(lists_with(distances), keypoints);
  // Cell index 0 is upper left, 1 upper right, 2 lower left and 3 lower right, the order the
  // output must follow.
  auto cell_of = [&](const cv::DMatch& m) {
    const auto& p = keypoints[m.queryIdx].pt;
    return (p.y > 400 ? 2 : 0) + (p.x > 300 ? 1 : 0);
  };
  int counts[4] = {0, 0, 0, 0};
  int previous_cell = 0, previous_query = -1;
  // Output must run cell by cell and, within a cell, by increasing reference index, although
  // lower-right keypoints were added first.
  for (const auto& m : good) {
    const int cell = cell_of(m);
    ++counts[cell];
    ASSERT_GE(cell, previous_cell) << "cells out of order";
    if (cell == previous_cell) {
      ASSERT_GT(m.queryIdx, previous_query) << "reference order";
    }
    previous_cell = cell;
    previous_query = m.queryIdx;
  }
  EXPECT_EQ(counts[0], 40);
  EXPECT_EQ(counts[1], 11);
  EXPECT_EQ(counts[2], 31);
  EXPECT_EQ(counts[3], 31);
}

TEST(PlainRatioTest, KeepsNearestBelowHalfTheSecondInReferenceOrder) {
  // The test is strict, nearest < 0.5 × second: 4.9 < 5 is kept, 5 < 5 dropped, 1 < 1.5 kept, 0 <
  // 0 dropped and 0 < 0.5 kept.
  const auto good = plain_ratio_test(lists_with({{4.9f, 10}, {5, 10}, {1, 3}, {0, 0}, {0, 1}}));
  ASSERT_EQ(good.size(), 3u);
  EXPECT_EQ(good[0].queryIdx, 0);
  EXPECT_EQ(good[1].queryIdx, 2);
  EXPECT_EQ(good[2].queryIdx, 4);
  EXPECT_EQ(good[1].trainIdx, 4);  // the nearest candidate of its list
}

// `inliers` pairs mapped exactly by `homography` from points in general position, with
// `outliers` pairs moved far off the model spread among them.
void make_correspondences(int inliers, int outliers, const cv::Matx33d& homography,
                          std::vector<cv::Point2f>& other, std::vector<cv::Point2f>& reference) {
  cv::RNG rng(11);
  other.clear();
  reference.clear();
  for (int i = 0; i < inliers + outliers; ++i) {
    const cv::Point2f p(rng.uniform(0.f, 560.f), rng.uniform(0.f, 700.f));
    const cv::Vec3d q = homography * cv::Vec3d(p.x, p.y, 1);
    cv::Point2f mapped(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
    // Every third pair from index 2, among the first 3 × outliers, is moved 40 to 200 right and 40
    // to 200 up. With 12 outliers that is indices 2, 5, …, 35, so the total must reach 36.
    if (i % 3 == 2 && i / 3 < outliers)
      mapped += cv::Point2f(rng.uniform(40.f, 200.f), rng.uniform(-200.f, -40.f));
    other.push_back(p);
    reference.push_back(mapped);
  }
}

TEST(EstimateHomography, MoreThan30InliersGiveTheSecondEstimate) {
  const cv::Matx33d truth(0.9, 0.02, 30, -0.03, 0.92, 12, 1e-5, 2e-5, 1);
  // 30 inliers sit on the threshold and must fall back. 31 must give the estimate, within 1e-3 of
  // the truth in norm.
  for (const auto& [inliers, expected] : {std::pair{30, RegistrationOutcome::too_few_inliers},
                                          {31, RegistrationOutcome::estimated}}) {
    SCOPED_TRACE(inliers);
    std::vector<cv::Point2f> other, reference;
    make_correspondences(inliers, 12, truth, other, reference);
    ASSERT_EQ(other.size(), static_cast<std::size_t>(inliers + 12));
    const HomographyEstimate estimate = estimate_homography(other, reference);
    EXPECT_EQ(estimate.inliers, inliers);
    EXPECT_EQ(estimate.outcome, expected);
    EXPECT_EQ(estimate.homography.has_value(), expected == RegistrationOutcome::estimated);
    if (estimate.homography) {
      EXPECT_LT(cv::norm(*estimate.homography - truth), 1e-3);
    }
  }
}

TEST(EstimateHomography, TooFewPairsOrNoModelFallBackWithoutThrowing) {
  const std::vector<cv::Point2f> three = {{0, 0}, {10, 0}, {0, 10}};
  // Three pairs, fewer than the four a homography needs, and no pairs both give
  // too_few_good_matches.
  EXPECT_EQ(estimate_homography(three, three).outcome, RegistrationOutcome::too_few_good_matches);
  EXPECT_EQ(estimate_homography({}, {}).outcome, RegistrationOutcome::too_few_good_matches);

  // Forty pairs all at one point: no homography can be fitted.
  const std::vector<cv::Point2f> same(40, cv::Point2f(5, 5));
  HomographyEstimate estimate;
  ASSERT_NO_THROW(estimate = estimate_homography(same, same));
  EXPECT_FALSE(estimate.homography.has_value());
  EXPECT_NE(estimate.outcome, RegistrationOutcome::estimated);
}

// Features with distinct random descriptors at distinct positions inside the upper-left cell.
Features random_features(int count, std::uint64_t seed) {
  cv::RNG rng(seed);
  Features features;
  features.descriptors.create(count, 128, CV_32F);
  rng.fill(features.descriptors, cv::RNG::UNIFORM, 0.0, 255.0);
  for (int i = 0; i < count; ++i)
    features.keypoints.push_back(at(10.0f + i * 5.0f, 10.0f + (i % 7) * 30.0f));
  return features;
}

TEST(RegisterFeatures, MatchListBoundaries) {
  struct Case {
    int reference_descriptors, other_descriptors, min_lists;
    bool too_few;
  };
  // Fewer reference descriptors than min_lists stops early (19 against 20, 3 against 4). A single
  // other descriptor stops early even with 50 reference descriptors. Different seeds make
  // reference and other unrelated, so no case yields a homography.
  const Case cases[] = {
      {19, 50, 20, true}, {20, 50, 20, false}, {3, 50, 4, true},
      {4, 50, 4, false},  {50, 1, 20, true},   {50, 1, 4, true},  // a single other descriptor
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.reference_descriptors) + " vs " +
                 std::to_string(test.other_descriptors) + ", min " +
                 std::to_string(test.min_lists));
    const ReferenceFeatures reference{random_features(test.reference_descriptors, 1)};
    const Features other = random_features(test.other_descriptors, 2);
    for (RatioTest ratio_test : {RatioTest::quadrant_balanced, RatioTest::plain}) {
      const FeatureRegistration found =
          register_features(reference, other, test.min_lists, ratio_test);
      EXPECT_FALSE(found.homography.has_value());
      EXPECT_EQ(found.outcome == RegistrationOutcome::too_few_match_lists, test.too_few);
      EXPECT_EQ(found.counts.reference_descriptors, test.reference_descriptors);
      EXPECT_EQ(found.counts.other_descriptors, test.other_descriptors);
    }
  }
  // An empty reference gives no_descriptors, not too_few_match_lists.
  const FeatureRegistration none =
      register_features({}, random_features(5, 3), 4, RatioTest::plain);
  EXPECT_EQ(none.outcome, RegistrationOutcome::no_descriptors);
}

TEST(PrepareReference, RejectsAnImageOfAnotherSize) {
  // The reference must be 600 rows by 800 columns; this transposed size is rejected.
  EXPECT_THROW(prepare_reference(cv::Mat(800, 600, CV_32F, cv::Scalar(1))), Error);
  EXPECT_THROW(prepare_reference(cv::Mat()), Error);
  // A blank reference is no error: it has no features, and registration falls back.
  EXPECT_TRUE(
      prepare_reference(cv::Mat(600, 800, CV_32F, cv::Scalar(0))).features.keypoints.empty());
}

}  // namespace
}  // namespace radcal
