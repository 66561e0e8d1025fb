#pragma once
// Registration of the raw images of a panel capture group onto its raw 761 nm image: the
// homographies the panel radiance is aligned with. The review windows show the images it aligns;
// a run from the command line uses it without a window.

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "panel/panel_data.hpp"

namespace radcal {

namespace fs = std::filesystem;

// Tile index of the 761 nm reference within a panel capture group.
inline constexpr int kReferenceTile = 1;

// Reads a panel image as one channel with its bit depth. Throws Error naming the file when it
// cannot be decoded.
cv::Mat read_raw_panel_image(const fs::path& file);

// What a tile is registered with: the raw counts of a single-band image, the G plane of the
// demosaiced raw mosaic for NIR01 and NIR02 (tiles 3 and 4).
cv::Mat registration_image(const cv::Mat& raw, int tile);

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
                                          int tile);

// The fallback lines of every tile in `reports` that did not end "estimated", in group and tile
// order; groups named by the capture prefix of their first image.
std::vector<std::string> panel_fallback_lines(const std::vector<fs::path>& panel_images,
                                              int channel_num,
                                              const PanelRegistrationReports& reports);

struct PanelGroupsRegistration {
  PanelHomographies homographies;    // none for the 761 nm tile
  PanelRegistrationReports reports;  // likewise
};

// Homographies of every tile of every panel capture group, and how each was found.
PanelGroupsRegistration register_panel_groups(const std::vector<fs::path>& panel_images,
                                              int channel_num);

}  // namespace radcal
