#pragma once
// Registration of the raw images of a panel capture group onto its raw 761 nm image: the
// homographies the panel radiance is aligned with. The review windows show the images it aligns;
// a run from the command line uses it without a window.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_group.hpp"
#include "panel/panel_data.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Reads a panel image as one channel with its bit depth (decode_capture: its header is checked
// before decoding). Throws Error naming the file when it cannot be decoded.
cv::Mat read_raw_panel_image(const fs::path& file);

// What a tile is registered with: the raw counts of a single-band image, the G plane of the
// demosaiced raw mosaic for a mosaic module.
cv::Mat registration_image(const cv::Mat& raw, Sensor tile);

struct PanelTileRegistration {
  Homography homography;  // the estimate, or Default A
  cv::Mat aligned;        // the registration image aligned onto the 600 x 800 frame
  RegistrationReport report;
};

// What a panel tile falls back to.
inline constexpr const char* kPanelFallbackName = "Default A";

// The status and error.log line of a panel tile that fell back, naming its group and band:
// "定标板 KV730_0101 NIR01 配准回退: too few inliers (...); 改用 Default A".
std::string panel_fallback_line(const std::string& group_prefix, const std::string& band,
                                const RegistrationReport& report);

// Registers tile `tile` of a group (not the reference) onto the raw reference counts.
PanelTileRegistration register_panel_tile(const cv::Mat& reference_raw, const fs::path& file,
                                          Sensor tile);

// The fallback lines of every tile in `reports` that did not end "estimated", in group and tile
// order; groups named by their capture prefix.
std::vector<std::string> panel_fallback_lines(const std::vector<CaptureGroup>& groups,
                                              const PanelRegistrationReports& reports);

struct PanelGroupsRegistration {
  PanelHomographies homographies;    // none for the 761 nm tile
  PanelRegistrationReports reports;  // likewise
};

// The tiles of one panel capture group registered on worker threads, begun when it is made: the
// reference's features are detected once for the group and the tiles run in parallel, as many at
// a time as there are cores. Each tile's result equals register_panel_tile's.
class PanelGroupRegistration {
 public:
  struct Finished {
    Sensor tile;
    std::optional<PanelTileRegistration> result;  // none when the tile failed
    std::exception_ptr failure;
  };

  // `reference_raw`: the group's 761 nm image as read.
  PanelGroupRegistration(const cv::Mat& reference_raw, const CaptureGroup& group);
  // Waits for the tiles still working; when the work was cancelled it leaves them to end at
  // their next cancellation point instead, so that leaving never waits for a SIFT pass.
  ~PanelGroupRegistration();
  PanelGroupRegistration(const PanelGroupRegistration&) = delete;
  PanelGroupRegistration& operator=(const PanelGroupRegistration&) = delete;

  // A tile that finished and was not handed out before, waiting up to `wait` for one; none when
  // none finished in time.
  std::optional<Finished> next_finished(std::chrono::milliseconds wait);
  // Every tile has been handed out.
  bool all_handed_out() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
  std::size_t handed_out_ = 0;
};

// Homographies of every tile of every panel capture group, and how each was found.
PanelGroupsRegistration register_panel_groups(const std::vector<CaptureGroup>& groups);

}  // namespace radcal
