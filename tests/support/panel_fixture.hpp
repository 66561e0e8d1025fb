#pragma once
// Panel capture groups written as capture files: every band a view of one textured scene, a few
// pixels apart, so that the panel registration has something to find. The bands are all
// 600 x 800 to keep the registration quick; the review never relies on the sensor's size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/capture_writer.hpp"
#include "support/textured_scene.hpp"

namespace radcal::testing {

inline const std::vector<std::string>& panel_band_tags() {
  static const std::vector<std::string> tags{"750nm", "761nm", "778nm", "NIR01", "NIR02"};
  return tags;
}

// Writes "KV730_NNNN_<tag>.tif" for the first `channel_num` bands into `folder`; returns them in
// band order.
inline std::vector<std::filesystem::path> write_panel_group(const std::filesystem::path& folder,
                                                            int capture, int channel_num,
                                                            std::uint64_t seed = 11) {
  const cv::Mat scene = textured_scene(cv::Size(880, 680), seed);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "KV730_%04d_", capture);
  std::vector<std::filesystem::path> files;
  for (int k = 0; k < channel_num; ++k) {
    const std::string& tag = panel_band_tags()[static_cast<std::size_t>(k)];
    const cv::Matx33d identity = cv::Matx33d::eye();
    cv::Mat view =
        view_of_scene(scene, identity, cv::Size(800, 600), cv::Point2d(20 + 3 * k, 30 - 2 * k));
    CaptureFile capture_file = example_capture(tag);
    view.convertTo(capture_file.counts, CV_16U, 40000.0, 1000.0);
    files.push_back(folder / (prefix + tag + ".tif"));
    write_capture_file(files.back(), capture_file);
  }
  return files;
}

}  // namespace radcal::testing
