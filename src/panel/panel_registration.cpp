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
  return {from_matx(r.homography), r.aligned, {r.outcome, r.counts}};
}

std::string panel_fallback_line(const std::string& group_prefix, const std::string& band,
                                const RegistrationReport& report) {
  return fallback_line("定标板 " + group_prefix, band, report, kPanelFallbackName);
}

std::vector<std::string> panel_fallback_lines(const std::vector<fs::path>& panel_images,
                                              int channel_num,
                                              const PanelRegistrationReports& reports) {
  std::vector<std::string> lines;
  const auto groups = capture_groups(panel_images, channel_num);
  for (std::size_t g = 0; g < reports.size() && g < groups.size(); ++g) {
    for (std::size_t t = 0; t < reports[g].size() && t < groups[g].size(); ++t) {
      const auto& report = reports[g][t];
      if (report && !report->estimated())
        lines.push_back(panel_fallback_line(capture_prefix(groups[g].front()),
                                            band_tag(groups[g][t]), *report));
    }
  }
  return lines;
}

PanelGroupsRegistration register_panel_groups(const std::vector<fs::path>& panel_images,
                                              int channel_num) {
  PanelGroupsRegistration all;
  for (const auto& group : capture_groups(panel_images, channel_num)) {
    check_capture_group(group, channel_num, "panel capture group");
    const cv::Mat reference = read_raw_panel_image(group[kReferenceTile]);
    auto& tiles = all.homographies.emplace_back(group.size());
    auto& reports = all.reports.emplace_back(group.size());
    for (int tile = 0; tile < channel_num; ++tile) {
      if (tile == kReferenceTile) continue;
      const auto t = static_cast<std::size_t>(tile);
      PanelTileRegistration r = register_panel_tile(reference, group[t], tile);
      tiles[t] = r.homography;
      reports[t] = r.report;
    }
  }
  return all;
}

}  // namespace radcal
