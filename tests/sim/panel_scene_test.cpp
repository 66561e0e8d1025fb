// The panel scene: the panel lies where its corners say, turned and moved as asked, and the
// distracting ground never covers it; the truth's corners are where each band sees the panel.

#include "sim/panel_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "radiometry/demosaic.hpp"
#include "sim/simulator.hpp"
#include "support/temp_dir.hpp"

namespace radcal::sim {
namespace {

constexpr std::array<double, 8> kReflectance = {0.5, 0.5, 0.5, 0.48, 0.49, 0.47, 0.46, 0.51};

GroundScene small_ground() {
  return make_ground_scene(9, {-6.0, 6.0, -6.0, 6.0}, 0.02);
}

const Texel& texel_at(const GroundScene& scene, double north, double east) {
  const int r = static_cast<int>(std::lround(scene.row_of(north)));
  const int c = static_cast<int>(std::lround(scene.column_of(east)));
  return scene.texels[static_cast<std::size_t>(r) * scene.cols + c];
}

TEST(PanelScene, ThePanelLiesTurnedAndMovedWhereItsCornersSay) {
  const PanelPlacement panel{{1.0, -0.5}, 3.0, 30.0};
  PanelSceneOptions options;
  options.bright_soil = true;
  options.road = true;
  options.second_object = SecondObject::kStrip;
  GroundScene scene = small_ground();
  lay_panel_scene(scene, panel, options, kReflectance, 4);

  const auto corners = panel.corners();
  // A square of side 3 m, its first side (corner 3 to corner 0) bearing 30 degrees from north.
  for (std::size_t k = 0; k < 4; ++k) {
    const GroundPoint a = corners[k], b = corners[(k + 1) % 4];
    EXPECT_NEAR(std::hypot(a.north - b.north, a.east - b.east), 3.0, 1e-9);
  }
  EXPECT_NEAR(std::atan2(corners[0].east - corners[3].east, corners[0].north - corners[3].north),
              30.0 * CV_PI / 180.0, 1e-9);
  for (const GroundPoint& c : corners) {
    const auto along = [&](double share) {
      return texel_at(scene, panel.centre.north + share * (c.north - panel.centre.north),
                      panel.centre.east + share * (c.east - panel.centre.east));
    };
    EXPECT_FLOAT_EQ(along(0.95)[kNirChannel], 0.5f);  // just inside the corner
    EXPECT_FLOAT_EQ(along(0.95)[3], 0.47f);           // 555 nm
    EXPECT_EQ(along(0.95)[kSifChannel], 0.0f);
    EXPECT_FLOAT_EQ(along(1.05)[kNirChannel], 0.04f);  // the dark frame
    EXPECT_NE(along(1.2)[kNirChannel], 0.04f);         // beyond it
  }
}

TEST(PanelScene, WithoutAPanelNothingOnTheGroundIsIt) {
  PanelSceneOptions options;
  options.panel = false;
  options.bright_soil = true;
  options.second_object = SecondObject::kDisc;
  GroundScene scene = small_ground();
  lay_panel_scene(scene, {{0, 0}, 3.0, 0.0}, options, kReflectance, 4);
  for (const Texel& t : scene.texels) {
    ASSERT_NE(t[kNirChannel], 0.5f);
    ASSERT_NE(t[kNirChannel], 0.04f);
  }
}

// The truth's corners against the pictures themselves: in every band the bright square round the
// corners' centre has the area and centre the corners give. The bands differ in resolution,
// distortion and mounting, and the mosaic modules are seen through the demosaiced G plane.
TEST(PanelScene, TheTruthCornersAreWhereEveryBandSeesThePanel) {
  testing::TempDir dir;
  PanelGroupOptions o;
  o.folder = dir.path();
  o.noise = false;
  o.ground_cell_scale = 2.0;
  o.scene.side_m = 2.5;
  o.scene.rotation_deg = 20.0;
  o.scene.north_offset_m = 4.0;
  o.scene.east_offset_m = -3.0;
  const PanelGroupTruth truth = simulate_panel_group(o);
  ASSERT_EQ(truth.files.size(), 5u);
  ASSERT_TRUE(truth.corners);
  for (std::size_t s = 0; s < 5; ++s) {
    SCOPED_TRACE(truth.files[s].filename().string());
    const cv::Mat raw = cv::imread(truth.files[s].string(), cv::IMREAD_ANYDEPTH);
    cv::Mat image;
    (s >= 3 ? HLD1(raw).G : raw).convertTo(image, CV_32F);
    std::vector<cv::Point2f> quad;
    for (const cv::Point2d& p : (*truth.corners)[s]) quad.emplace_back(p);
    const cv::Moments m = cv::moments(quad);
    const cv::Point centre(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));

    // Halfway between the panel and its dark frame.
    const float level = image.at<float>(centre);
    cv::Mat frame_mask = cv::Mat::zeros(image.size(), CV_8U);
    std::vector<cv::Point> grown;
    for (const auto& p : quad)
      grown.emplace_back(cv::Point2f(m.m10 / m.m00, m.m01 / m.m00) +
                         (p - cv::Point2f(m.m10 / m.m00, m.m01 / m.m00)) * 1.04f);
    cv::polylines(frame_mask, std::vector<std::vector<cv::Point>>{grown}, true, 255, 1);
    double frame = 0;
    cv::minMaxLoc(image, &frame, nullptr, nullptr, nullptr, frame_mask);
    cv::Mat bright = image > (level + frame) / 2, labels, stats, centroids;
    cv::connectedComponentsWithStats(bright, labels, stats, centroids);
    const int label = labels.at<int>(centre);
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    EXPECT_NEAR(area / m.m00, 1.0, 0.02) << area << " " << m.m00;
    EXPECT_NEAR(centroids.at<double>(label, 0), m.m10 / m.m00, 0.3);
    EXPECT_NEAR(centroids.at<double>(label, 1), m.m01 / m.m00, 0.3);
  }
}

}  // namespace
}  // namespace radcal::sim
