/*
 * Checks that register_panel_groups gives each tile the homography a one-at-a-time
 * register_panel_tile call gives it, from the same reference image. A PanelGroupRegistration is
 * driven by hand: finished tiles are taken in whatever order they complete, and each is compared
 * against a sequential run of that tile. Further cases show that when two tiles fail, the error
 * names the earlier tile in band order, and that a cancellation already requested ends the run
 * with RunAbandoned.
 */
#include "panel/panel_registration.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/cancellation.hpp"
#include "common/error.hpp"
#include "support/panel_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_groups.hpp"

namespace radcal {
namespace {

using testing::TempDir;
using testing::write_panel_group;

TEST(PanelRegistration, TilesInParallelGiveTheSequentialResults) {
  TempDir dir;
  // An all-band group: the mosaic tiles register their demosaiced green plane.
  const std::vector<fs::path> files = write_panel_group(dir.path(), 1, 5, 31);

  const PanelHomographies parallel =
      register_panel_groups(testing::unread_groups(files, Mode::kAllBand)).homographies;
  ASSERT_EQ(parallel.size(), 1u);
  for (std::size_t g = 0; g < 1; ++g) {
    const std::vector<fs::path> group(files.begin() + 5 * g, files.begin() + 5 * g + 5);
    const cv::Mat reference = read_raw_panel_image(group[sensor_offset(kReferenceSensor)]);
    PanelGroupRegistration registration(reference, testing::unread_group(group, Mode::kAllBand));
    int finished = 0;
    // Tiles come back in completion order, not band order, so each is matched to its sequential
    // run through its own tile index.
    while (!registration.all_handed_out()) {
      auto done = registration.next_finished(std::chrono::minutes(5));
      ASSERT_TRUE(done);
      ASSERT_FALSE(done->failure);
      ++finished;
      // One tile after another, the reference detected anew for each.
      const std::size_t tile = sensor_offset(done->tile);
      const PanelTileRegistration sequential =
          register_panel_tile(reference, group[tile], done->tile);
      SCOPED_TRACE(::testing::Message() << "group " << g << ", tile " << tile);
      EXPECT_EQ(parallel[g][tile], sequential.homography);
      EXPECT_EQ(done->result->homography, sequential.homography);
      EXPECT_EQ(cv::norm(done->result->aligned, sequential.aligned, cv::NORM_INF), 0.0);
    }
    // Five files with the reference tile not registered leave four finished tiles, and the
    // reference entry stays empty.
    EXPECT_EQ(finished, 4);
    EXPECT_FALSE(parallel[g][sensor_offset(kReferenceSensor)]);
  }
}

TEST(PanelRegistration, TheFailureReportedIsThatOfTheFirstFailingTileInBandOrder) {
  TempDir dir;
  const std::vector<fs::path> files = write_panel_group(dir.path(), 1, 5);
  // NIR02 fails at once; 750 nm fails too, but may finish after it.
  for (const fs::path& broken : {files[4], files[0]}) std::ofstream(broken) << "not an image";
  try {
    register_panel_groups(testing::unread_groups(files, Mode::kAllBand));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), files[0]);
  }
}

TEST(PanelRegistration, LeavingStopsTheTilesAtTheirNextCancellationPoint) {
  TempDir dir;
  const std::vector<fs::path> files = write_panel_group(dir.path(), 1, 3);
  Cancellation cancellation;
  const CancellationScope scope(cancellation);
  // The request is made before the call, so the run must stop at its first cancellation point.
  cancellation.request();
  EXPECT_THROW(register_panel_groups(testing::unread_groups(files, Mode::kThreeBand)),
               RunAbandoned);
}

}  // namespace
}  // namespace radcal
