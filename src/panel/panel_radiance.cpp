#include "panel/panel_radiance.hpp"

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "radiometry/band_models.hpp"
#include "radiometry/image_file.hpp"
#include "registration/alignment.hpp"

namespace radcal {

namespace {

std::string tile_tag(std::size_t tile) {
  return std::string(kSensors.at(tile).tag);
}

// A fault of one band of one panel group, counted from 1 as the operator counts them.
Message about(MessageId id, const fs::path& file, std::size_t group, std::size_t tile,
              std::string detail = {}) {
  return Message(id, file, std::move(detail), tile_tag(tile), static_cast<int>(group) + 1);
}

// A homography that misses the panel would average border zeros: it must be invertible and take
// every pixel of the region from inside the band image it warps.
void check_panel_homography(const Homography& h, const RegionBounds& bounds, std::size_t g,
                            std::size_t t, const fs::path& file) {
  const cv::Matx33d H = to_matx(h);
  if (!invertible_homography(H)) {
    throw Error(about(MessageId::panel_homography_singular, file, g, t));
  }
  const cv::Size size = band_image_size(tile_tag(t));
  const cv::Rect block(bounds.col0, bounds.row0, bounds.col1 - bounds.col0,
                       bounds.row1 - bounds.row0);
  if (!aligned_block_inside(H, size, block)) {
    throw Error(about(MessageId::panel_homography_outside, file, g, t,
                      std::to_string(bounds.row0) + "-" + std::to_string(bounds.row1 - 1) + ", " +
                          std::to_string(bounds.col0) + "-" + std::to_string(bounds.col1 - 1) +
                          " / " + std::to_string(size.height) + " x " +
                          std::to_string(size.width)));
  }
}

double region_mean(const cv::Mat& image, const RegionBounds& b) {
  return cv::mean(image(cv::Range(b.row0, b.row1), cv::Range(b.col0, b.col1)))[0];
}

}  // namespace

void check_panel_picks(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                       const PanelHomographies& homography_gray, Mode mode) {
  const auto tiles = static_cast<std::size_t>(sensor_count(mode));
  const std::size_t groups = gray_path.size() / tiles;
  if (gray_path.size() % tiles != 0 || gray_area.size() != groups) {
    throw Error(Message(MessageId::panel_regions_group_count, {},
                        std::to_string(gray_area.size()) + " / " +
                            std::to_string(gray_path.size()) + " / " + std::to_string(groups)));
  }
  if (homography_gray.size() != groups) {
    throw Error(Message(MessageId::panel_homographies_group_count, {},
                        std::to_string(homography_gray.size()) + " / " + std::to_string(groups)));
  }
  const auto panel_groups = capture_groups(gray_path, mode);
  for (const auto& group : panel_groups) {
    check_capture_group(group, mode, GroupKind::panel);
  }
  for (std::size_t g = 0; g < groups; ++g) {
    if (gray_area[g].size() != tiles || homography_gray[g].size() != tiles) {
      throw Error(Message(MessageId::panel_group_entries_missing, {}, std::to_string(tiles), {},
                          static_cast<int>(g) + 1));
    }
    for (std::size_t t = 0; t < gray_area[g].size(); ++t) {
      const fs::path& file = panel_groups[g][t];
      const PanelRect& rect = gray_area[g][t];
      const int tile = static_cast<int>(t);
      // A tile never drawn on is told as such, not as a region off its tile.
      if (!never_picked(rect) && !in_tile(rect, tile)) {
        throw Error(about(MessageId::panel_region_outside_tile, file, g, t,
                          region_and_tile_text(rect, tile)));
      }
      const RegionBounds bounds = region_bounds(rect, tile);
      if (bounds.empty()) {
        throw Error(about(MessageId::panel_region_empty, file, g, t));
      }
      if (t == kReferenceSensor) continue;
      if (!homography_gray[g][t])
        throw Error(about(MessageId::panel_homography_missing, file, g, t));
      check_panel_homography(*homography_gray[g][t], bounds, g, t, file);
    }
  }
}

PanelStageResult cal_gray_L(const PanelStageInputs& in, Progress& /*progress*/) {
  PanelStageResult result;
  // Picks made without the review windows are registered here, as the windows would have done.
  if (!in.homography_gray) {
    PanelGroupsRegistration registered = register_panel_groups(in.gray_path, in.mode);
    result.homographies = std::move(registered.homographies);
    result.registration = std::move(registered.reports);
  }
  const PanelHomographies& homography_gray =
      in.homography_gray ? *in.homography_gray : *result.homographies;
  check_panel_picks(in.gray_path, in.gray_area, homography_gray, in.mode);
  if (in.gray_path.empty()) return result;

  const cv::Mat flat_field = read_bin(in.NU_input_path);
  const auto groups = capture_groups(in.gray_path, in.mode);
  BandModels models = BandModels::read(groups.front(), in.mode);
  std::optional<cv::Mat> grey;
  if (in.NU_gray_path) {
    grey =
        grey_panel_normalisation(*in.NU_gray_path, flat_field, models.single_band(kReferenceSensor),
                                 GreyPanelOrder::kMedianFirst);
  }

  PanelRadiance& radiance = result.radiance;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Each band at its acquisition index, whatever order the files give them in.
    std::vector<std::optional<double>> row(static_cast<std::size_t>(band_count(in.mode)));
    for (std::size_t m = 0; m < groups[g].size(); ++m) {
      const fs::path& file = groups[g][m];
      const RegionBounds bounds = region_bounds(in.gray_area[g][m], static_cast<int>(m));
      const auto& homography = homography_gray[g][m];
      auto aligned_mean = [&](const cv::Mat& plane) {
        return region_mean(align_to_reference(plane, to_matx(*homography)), bounds);
      };
      const std::string tag = band_tag(file);
      const std::optional<int> sensor = sensor_of_tag(tag);
      const std::vector<int> bands = sensor ? sensor_bands(*sensor, in.mode) : std::vector<int>{};
      if (bands.empty()) {
        throw Error(Message(MessageId::panel_file_not_band, file, {}, tag));
      }
      std::vector<double> means;
      if (*sensor == kReferenceSensor) {
        // The reference frame itself: not aligned.
        cv::Mat plane = KV730_cal_L(file, flat_field, models.single_band(*sensor));
        if (grey) plane = plane / *grey;
        means.push_back(region_mean(plane, bounds));
      } else if (!is_mosaic(*sensor)) {
        // Before decoding: a header may claim any size.
        check_header_size(file, band_image_size(tag));
        const cv::Mat plane = KV730_cal_L(file, std::nullopt, models.single_band(*sensor));
        check_band_image_size(file, tag, plane.size());
        means.push_back(aligned_mean(plane));
      } else {
        const MosaicRadiance planes = TR460_cal_L(file, models.mosaic_module(*sensor));
        const cv::Mat* by_plane[] = {&planes.L1, &planes.L2, &planes.L3};
        for (int band : bands)
          means.push_back(aligned_mean(*by_plane[kBands[static_cast<std::size_t>(band)].plane]));
      }
      for (std::size_t i = 0; i < bands.size(); ++i)
        row[static_cast<std::size_t>(bands[i])] = means[i];
    }
    auto& values = radiance.gray_L_all.emplace_back();
    for (std::size_t b = 0; b < row.size(); ++b) {
      if (!row[b]) {
        throw Error(Message(MessageId::panel_group_band_no_value, groups[g].front(), {},
                            band_name(static_cast<int>(b))));
      }
      values.push_back(*row[b]);
    }
  }

  radiance.gray_L.assign(radiance.gray_L_all.front().size(), 0.0);
  for (const auto& row : radiance.gray_L_all)
    for (std::size_t b = 0; b < row.size(); ++b) radiance.gray_L[b] += row[b];
  for (double& v : radiance.gray_L) v /= static_cast<double>(radiance.gray_L_all.size());
  return result;
}

}  // namespace radcal
