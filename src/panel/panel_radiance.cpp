#include "panel/panel_radiance.hpp"

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "panel/panel_registration.hpp"
#include "radiometry/band_models.hpp"
#include "registration/alignment.hpp"

namespace radcal {

namespace {

const char* const kTileBands[] = {"750nm", "761nm", "778nm", "NIR01", "NIR02"};

std::string where(std::size_t group, std::size_t tile) {
  return "panel group " + std::to_string(group + 1) + ", band " + kTileBands[tile];
}

// A homography that misses the panel would average border zeros: it must be invertible and take
// every pixel of the region from inside the band image it warps.
void check_panel_homography(const Homography& h, const RegionBounds& bounds, std::size_t g,
                            std::size_t t, const fs::path& file) {
  const cv::Matx33d H = to_matx(h);
  if (!invertible_homography(H)) {
    throw Error(file, "the panel homography of " + where(g, t) +
                          " is singular: it cannot align the band onto the 761 nm frame");
  }
  const cv::Size size = band_image_size(kTileBands[t]);
  const cv::Rect block(bounds.col0, bounds.row0, bounds.col1 - bounds.col0,
                       bounds.row1 - bounds.row0);
  if (!aligned_block_inside(H, size, block)) {
    throw Error(file, "the panel homography of " + where(g, t) +
                          " takes part of its region (rows " + std::to_string(bounds.row0) +
                          " to " + std::to_string(bounds.row1 - 1) + ", columns " +
                          std::to_string(bounds.col0) + " to " + std::to_string(bounds.col1 - 1) +
                          ") from outside the " + std::to_string(size.height) + " x " +
                          std::to_string(size.width) + " band image, where it has no data");
  }
}

double region_mean(const cv::Mat& image, const RegionBounds& b) {
  return cv::mean(image(cv::Range(b.row0, b.row1), cv::Range(b.col0, b.col1)))[0];
}

}  // namespace

void check_panel_picks(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                       const PanelHomographies& homography_gray, int channel_num) {
  const std::size_t groups = gray_path.size() / static_cast<std::size_t>(channel_num);
  if (gray_path.size() % static_cast<std::size_t>(channel_num) != 0 || gray_area.size() != groups) {
    throw Error("the panel regions hold " + std::to_string(gray_area.size()) +
                " panel groups, the " + std::to_string(gray_path.size()) + " panel images make " +
                std::to_string(groups));
  }
  if (homography_gray.size() != groups) {
    throw Error("the panel homographies hold " + std::to_string(homography_gray.size()) +
                " panel groups instead of " + std::to_string(groups));
  }
  const auto panel_groups = capture_groups(gray_path, channel_num);
  for (const auto& group : panel_groups) {
    check_capture_group(group, channel_num, "panel capture group");
  }
  for (std::size_t g = 0; g < groups; ++g) {
    if (gray_area[g].size() != static_cast<std::size_t>(channel_num) ||
        homography_gray[g].size() != static_cast<std::size_t>(channel_num)) {
      throw Error("panel group " + std::to_string(g + 1) + " needs " + std::to_string(channel_num) +
                  " regions and homographies, one per band");
    }
    for (std::size_t t = 0; t < gray_area[g].size(); ++t) {
      const fs::path& file = panel_groups[g][t];
      const PanelRect& rect = gray_area[g][t];
      if (!on_canvas(rect, channel_num)) {
        throw Error(file, "the panel region of " + where(g, t) + " [" + std::to_string(rect[0]) +
                              ", " + std::to_string(rect[1]) + ", " + std::to_string(rect[2]) +
                              ", " + std::to_string(rect[3]) + "] leaves the canvas of " +
                              std::to_string(kTileWidth * channel_num) + " x 600");
      }
      const RegionBounds bounds = region_bounds(rect, static_cast<int>(t));
      if (bounds.empty()) {
        throw Error(file, "the panel region of " + where(g, t) +
                              " holds no pixels: drag a rectangle over the panel on that band");
      }
      if (t == kReferenceTile) continue;
      if (!homography_gray[g][t]) throw Error(file, "no panel homography for " + where(g, t));
      check_panel_homography(*homography_gray[g][t], bounds, g, t, file);
    }
  }
}

PanelRadiance cal_gray_L(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                         const PanelHomographies& homography_gray, const fs::path& NU_input_path,
                         const std::optional<fs::path>& NU_gray_path, int channel_num) {
  check_panel_picks(gray_path, gray_area, homography_gray, channel_num);
  PanelRadiance result;
  if (gray_path.empty()) return result;

  const cv::Mat flat_field = read_bin(NU_input_path);
  const auto groups = capture_groups(gray_path, channel_num);
  BandModels models = BandModels::read(groups.front(), channel_num);
  std::optional<cv::Mat> grey;
  if (NU_gray_path) {
    grey = grey_panel_normalisation(*NU_gray_path, flat_field, models.single[1],
                                    GreyPanelOrder::kMedianFirst);
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& row = result.gray_L_all.emplace_back();
    for (std::size_t m = 0; m < groups[g].size(); ++m) {
      const fs::path& file = groups[g][m];
      const RegionBounds bounds = region_bounds(gray_area[g][m], static_cast<int>(m));
      const auto& homography = homography_gray[g][m];
      auto aligned_mean = [&](const cv::Mat& radiance) {
        return region_mean(align_to_reference(radiance, to_matx(*homography)), bounds);
      };
      const std::string tag = band_tag(file);
      if (tag == "750nm" || tag == "778nm") {
        const cv::Mat radiance =
            KV730_cal_L(file, std::nullopt, models.single[tag == "750nm" ? 0 : 2]);
        check_band_image_size(file, tag, radiance.size());
        row.push_back(aligned_mean(radiance));
      } else if (tag == "761nm") {
        cv::Mat radiance = KV730_cal_L(file, flat_field, models.single[1]);
        if (grey) radiance = radiance / *grey;
        row.push_back(region_mean(radiance, bounds));
      } else if (tag == "NIR01" && channel_num == kAllBand) {
        const MosaicRadiance r = TR460_cal_L(file, models.mosaic[0]);
        row.push_back(aligned_mean(r.L1));
        row.push_back(aligned_mean(r.L2));
      } else if (tag == "NIR02" && channel_num == kAllBand) {
        const MosaicRadiance r = TR460_cal_L(file, models.mosaic[1]);
        row.push_back(aligned_mean(r.L1));
        row.push_back(aligned_mean(r.L2));
        row.push_back(aligned_mean(r.L3));
      } else {
        throw Error(file, "is no band image of a panel capture group (band tag \"" + tag + "\")");
      }
    }
    const std::size_t bands = channel_num == kAllBand ? 8 : 3;
    if (row.size() != bands) {
      throw Error(groups[g].front(), "its panel capture group gives " + std::to_string(row.size()) +
                                         " band values instead of " + std::to_string(bands));
    }
  }

  result.gray_L.assign(result.gray_L_all.front().size(), 0.0);
  for (const auto& row : result.gray_L_all)
    for (std::size_t b = 0; b < row.size(); ++b) result.gray_L[b] += row[b];
  for (double& v : result.gray_L) v /= static_cast<double>(result.gray_L_all.size());
  return result;
}

}  // namespace radcal
