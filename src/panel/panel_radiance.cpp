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
  for (std::size_t g = 0; g < groups; ++g) {
    if (gray_area[g].size() != static_cast<std::size_t>(channel_num) ||
        homography_gray[g].size() != static_cast<std::size_t>(channel_num)) {
      throw Error("panel group " + std::to_string(g + 1) + " needs " + std::to_string(channel_num) +
                  " regions and homographies, one per band");
    }
    for (std::size_t t = 0; t < gray_area[g].size(); ++t) {
      if (region_bounds(gray_area[g][t], static_cast<int>(t)).empty()) {
        throw Error("the panel region of " + where(g, t) +
                    " holds no pixels: drag a rectangle over the panel on that band");
      }
      if (t != kReferenceTile && !homography_gray[g][t]) {
        throw Error("no panel homography for " + where(g, t));
      }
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
      if (tag == "750nm") {
        row.push_back(aligned_mean(KV730_cal_L(file, std::nullopt, models.single[0])));
      } else if (tag == "761nm") {
        cv::Mat radiance = KV730_cal_L(file, flat_field, models.single[1]);
        if (grey) radiance = radiance / *grey;
        row.push_back(region_mean(radiance, bounds));
      } else if (tag == "778nm") {
        row.push_back(aligned_mean(KV730_cal_L(file, std::nullopt, models.single[2])));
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
