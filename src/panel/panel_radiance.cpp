/*
 * Validates panel rectangles and homographies, then measures the panel's mean radiance per band
 * for each panel capture group and averages those means over the groups. cal_gray_L first
 * registers the groups when no homographies were given, then runs check_panel_picks so that every
 * later lookup of a region or homography is known to exist and to be usable. For each sensor it
 * builds calibrated radiance planes and warps every plane except the reference onto the reference
 * frame. It then averages the region's pixels and stores each mean at that band's index.
 */
#include "panel/panel_radiance.hpp"

#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "radiometry/band_models.hpp"
#include "radiometry/image_file.hpp"
#include "registration/alignment.hpp"

namespace radcal {

namespace {

std::string tile_tag(Sensor tile) {
  return std::string(kSensors[tile].tag);
}

// A fault of one band of one panel group, counted from 1 as the operator counts them.
Message about(MessageId id, const fs::path& file, std::size_t group, Sensor tile,
              std::string detail = {}) {
  // The group index is shown counted from 1, so g = 0 appears as group 1.
  return Message(id, file, std::move(detail), tile_tag(tile), static_cast<int>(group) + 1);
}

// A homography that misses the panel would average border zeros: it must be invertible and take
// every pixel of the region from inside the band image it warps.
void check_panel_homography(const Homography& h, const RegionBounds& bounds, std::size_t g,
                            Sensor t, const fs::path& file) {
  const cv::Matx33d H = to_matx(h);
  if (!invertible_homography(H)) {
    throw Error(about(MessageId::panel_homography_singular, file, g, t));
  }
  const cv::Size size = band_image_size(tile_tag(t));
  // The region's bounds become a rectangle in reference-frame pixels whose width is col1 - col0
  // and whose height is row1 - row0.
  const cv::Rect block(bounds.col0, bounds.row0, bounds.col1 - bounds.col0,
                       bounds.row1 - bounds.row0);
  if (!aligned_block_inside(H, size, block)) {
    // The detail gives inclusive last rows and columns, so bounds with rows 10 to 50 read "10-49".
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

void check_panel_picks(const std::vector<CaptureGroup>& panel_groups, const PanelRegions& regions,
                       const PanelHomographies& homographies, Mode mode) {
  const auto tiles = static_cast<std::size_t>(sensor_count(mode));
  const std::size_t groups = panel_groups.size();
  if (regions.size() != groups) {
    throw Error(Message(MessageId::panel_regions_group_count, {},
                        std::to_string(regions.size()) + " / " + std::to_string(groups * tiles) +
                            " / " + std::to_string(groups)));
  }
  if (homographies.size() != groups) {
    throw Error(Message(MessageId::panel_homographies_group_count, {},
                        std::to_string(homographies.size()) + " / " + std::to_string(groups)));
  }
  for (std::size_t g = 0; g < groups; ++g) {
    // Every group needs exactly one rectangle and one homography slot for each sensor of the mode.
    if (regions[g].size() != tiles || homographies[g].size() != tiles) {
      throw Error(Message(MessageId::panel_group_entries_missing, {}, std::to_string(tiles), {},
                          static_cast<int>(g) + 1));
    }
    for (Sensor t : mode_sensors(mode)) {
      const fs::path& file = panel_groups[g].file(t);
      const PanelRect& rect = regions[g][sensor_offset(t)];
      const int tile = tile_of(t);
      // A tile never drawn on is told as such, not as a region off its tile.
      if (!never_picked(rect) && !in_tile(rect, tile)) {
        throw Error(about(MessageId::panel_region_outside_tile, file, g, t,
                          region_and_tile_text(rect, tile)));
      }
      const RegionBounds bounds = region_bounds(rect, tile);
      if (bounds.empty()) {
        throw Error(about(MessageId::panel_region_empty, file, g, t));
      }
      // The reference tile is the frame the others are warped onto, so it has no homography to
      // require or check.
      if (t == kReferenceSensor) continue;
      const auto& homography = homographies[g][sensor_offset(t)];
      if (!homography) throw Error(about(MessageId::panel_homography_missing, file, g, t));
      check_panel_homography(*homography, bounds, g, t, file);
    }
  }
}

PanelStageResult cal_gray_L(const PanelStageInputs& in, Progress& /*progress*/) {
  PanelStageResult result;
  // Picks made without the review windows are registered here, as the windows would have done.
  if (!in.homographies) {
    PanelGroupsRegistration registered = register_panel_groups(in.panel_groups);
    result.homographies = std::move(registered.homographies);
    result.registration = std::move(registered.reports);
  }
  // Homographies that were given take precedence over the ones registered just above.
  const PanelHomographies& homographies = in.homographies ? *in.homographies : *result.homographies;
  check_panel_picks(in.panel_groups, in.regions, homographies, in.mode);
  // Validation runs even with no groups. Returning here also keeps the flat field and models
  // unread and keeps front() at the end from being called on an empty list.
  if (in.panel_groups.empty()) return result;

  const cv::Mat flat_field = read_bin(in.flat_field);
  BandModels models = BandModels::read(in.panel_groups.front().files(), in.mode);
  std::optional<cv::Mat> grey;
  // The grey-panel normalisation is built from the reference sensor's model, and only the
  // reference plane is divided by it.
  if (in.grey_panel) {
    grey =
        grey_panel_normalisation(*in.grey_panel, flat_field, models.single_band(kReferenceSensor),
                                 GreyPanelOrder::kMedianFirst);
  }

  PanelRadiance& radiance = result.radiance;
  for (std::size_t g = 0; g < in.panel_groups.size(); ++g) {
    const CaptureGroup& group = in.panel_groups[g];
    // Each band at its acquisition index.
    std::vector<double> row(static_cast<std::size_t>(band_count(in.mode)));
    for (Sensor sensor : mode_sensors(in.mode)) {
      const std::size_t m = sensor_offset(sensor);
      const fs::path& file = group.file(sensor);
      const RegionBounds bounds = region_bounds(in.regions[g][m], tile_of(sensor));
      const auto& homography = homographies[g][m];
      // This warps a plane by the tile's homography, which check_panel_picks guarantees for every
      // non-reference tile, and then averages the region.
      auto aligned_mean = [&](const cv::Mat& plane) {
        return region_mean(align_to_reference(plane, to_matx(*homography)), bounds);
      };
      const std::string tag = band_tag(file);
      const std::vector<int> bands = sensor_bands(sensor, in.mode);
      std::vector<double> means;
      if (sensor == kReferenceSensor) {
        // The reference frame itself: not aligned.
        cv::Mat plane = KV730_cal_L(file, flat_field, models.single_band(sensor));
        if (grey) plane = plane / *grey;
        means.push_back(region_mean(plane, bounds));
      } else if (!is_mosaic(sensor)) {
        // Before decoding: a header may claim any size.
        check_header_size(file, band_image_size(tag));
        const cv::Mat plane = KV730_cal_L(file, std::nullopt, models.single_band(sensor));
        check_band_image_size(file, tag, plane.size());
        means.push_back(aligned_mean(plane));
      } else {
        const MosaicRadiance planes = TR460_cal_L(file, models.mosaic_module(sensor));
        const cv::Mat* by_plane[] = {&planes.L1, &planes.L2, &planes.L3};
        // Each band of the mosaic sensor takes the plane that kBands assigns it, so the means
        // follow the order of bands.
        for (int band : bands)
          means.push_back(aligned_mean(*by_plane[kBands[static_cast<std::size_t>(band)].plane]));
      }
      for (std::size_t i = 0; i < bands.size(); ++i)
        row[static_cast<std::size_t>(bands[i])] = means[i];
    }
    radiance.gray_L_all.push_back(std::move(row));
  }

  // The result is a mean over groups for each band. For example, two groups reading 10 and 12 in a
  // band give 11.
  radiance.gray_L.assign(radiance.gray_L_all.front().size(), 0.0);
  for (const auto& row : radiance.gray_L_all)
    for (std::size_t b = 0; b < row.size(); ++b) radiance.gray_L[b] += row[b];
  for (double& v : radiance.gray_L) v /= static_cast<double>(radiance.gray_L_all.size());
  return result;
}

}  // namespace radcal
