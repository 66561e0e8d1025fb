#include "panel/panel_registration.hpp"

#include <opencv2/imgcodecs.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "radiometry/demosaic.hpp"
#include "registration/img_registration.hpp"

namespace radcal {

namespace {
constexpr int kFirstMosaicTile = 3;  // NIR01, then NIR02
}

cv::Mat read_raw_panel_image(const fs::path& file) {
  require_regular_file(file);
  cv::Mat raw = cv::imread(file.string(), cv::IMREAD_ANYDEPTH);
  if (raw.empty()) throw Error(file, "cannot be decoded as an image");
  return raw;
}

cv::Mat registration_image(const cv::Mat& raw, int tile) {
  return tile >= kFirstMosaicTile ? HLD1(raw).G : raw;
}

PanelTileRegistration register_panel_tile(const cv::Mat& reference_raw, const fs::path& file,
                                          int tile) {
  const PanelRegistration r =
      img_registration(reference_raw, registration_image(read_raw_panel_image(file), tile));
  return {from_matx(r.homography), r.aligned};
}

PanelHomographies register_panel_groups(const std::vector<fs::path>& panel_images,
                                        int channel_num) {
  PanelHomographies all;
  for (const auto& group : capture_groups(panel_images, channel_num)) {
    check_capture_group(group, channel_num, "panel capture group");
    const cv::Mat reference = read_raw_panel_image(group[kReferenceTile]);
    auto& tiles = all.emplace_back(group.size());
    for (int tile = 0; tile < channel_num; ++tile) {
      if (tile == kReferenceTile) continue;
      tiles[static_cast<std::size_t>(tile)] =
          register_panel_tile(reference, group[static_cast<std::size_t>(tile)], tile).homography;
    }
  }
  return all;
}

}  // namespace radcal
