#include "fluorescence/sif.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "products/stack_file.hpp"

namespace radcal {

namespace {

constexpr float kCountScale = 65535.0f;

// Stack planes of the three bands, by mode: three-band 0, 1, 2; all-band 4, 5, 6.
struct BandPlanes {
  int p750, p761, p778;
};
BandPlanes band_planes(int channel_num) {
  return channel_num == kThreeBand ? BandPlanes{0, 1, 2} : BandPlanes{4, 5, 6};
}

fs::path source_761(const std::vector<fs::path>& group) {
  // By the grouping rules the group's 761 nm file is found by its band tag; long names cannot be
  // rebuilt from the capture prefix.
  for (const auto& file : group)
    if (band_tag(file) == "761nm") return file;
  return group.front().parent_path() / (capture_prefix(group.front()) + "_761nm.tif");
}

}  // namespace

cv::Mat retrieve_sif(const cv::Mat& counts750, const cv::Mat& counts761, const cv::Mat& counts778,
                     const ShoulderIrradiance& e) {
  CV_Assert(counts750.type() == CV_16UC1 && counts761.type() == CV_16UC1 &&
            counts778.type() == CV_16UC1 && counts750.size() == counts761.size() &&
            counts750.size() == counts778.size());
  const double e_out =
      static_cast<double>(e.e750) * kLeftWeight + static_cast<double>(e.e778) * kRightWeight;
  const double divisor = e_out - static_cast<double>(e.e761);
  // Each 64-bit scalar meets the 32-bit planes as a 32-bit value.
  const float w_left = static_cast<float>(kLeftWeight);
  const float w_right = static_cast<float>(kRightWeight);
  const float e_out_f = static_cast<float>(e_out);
  const float e_in_f = e.e761;
  const float divisor_f = static_cast<float>(divisor);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  cv::Mat sif(counts761.size(), CV_32FC1);
  for (int r = 0; r < sif.rows; ++r) {
    const auto* c750 = counts750.ptr<std::uint16_t>(r);
    const auto* c761 = counts761.ptr<std::uint16_t>(r);
    const auto* c778 = counts778.ptr<std::uint16_t>(r);
    auto* out = sif.ptr<float>(r);
    for (int c = 0; c < sif.cols; ++c) {
      if (c750[c] == kMissingCount || c761[c] == kMissingCount || c778[c] == kMissingCount) {
        out[c] = nan;
        continue;
      }
      const float l750 = static_cast<float>(c750[c]) / kCountScale;
      const float l761 = static_cast<float>(c761[c]) / kCountScale;
      const float l778 = static_cast<float>(c778[c]) / kCountScale;
      const float l_out = l750 * w_left + l778 * w_right;
      out[c] = (l761 * e_out_f - e_in_f * l_out) / divisor_f * 1000.0f;
    }
  }
  return sif;
}

void cal_SIF(const Listing& listing, const fs::path& radiance_folder, const fs::path& sif_folder,
             int channel_num, const cv::Mat& irradiance, const std::vector<double>& gains,
             Progress& progress) {
  radcal::create_directory(sif_folder);
  // What runs killed outright left behind.
  remove_abandoned_temporaries(sif_folder);
  const auto groups = capture_groups(listing, channel_num);
  const BandPlanes planes = band_planes(channel_num);
  if (irradiance.type() != CV_32FC1 || irradiance.cols != static_cast<int>(groups.size()) ||
      gains.size() != groups.size() || irradiance.rows <= planes.p778) {
    throw Error(radiance_folder, "the irradiance of the run does not match its " +
                                     std::to_string(groups.size()) + " capture groups");
  }
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (gains[k] != 1.0) continue;
    const fs::path stack = radiance_folder / band_stack_name(groups[k].front());
    const auto counts = read_stack_counts(stack);
    if (static_cast<int>(counts.size()) <= planes.p778) {
      throw Error(stack,
                  "has " + std::to_string(counts.size()) + " bands, fewer than the mode needs");
    }
    const int col = static_cast<int>(k);
    const ShoulderIrradiance e{irradiance.at<float>(planes.p750, col),
                               irradiance.at<float>(planes.p761, col),
                               irradiance.at<float>(planes.p778, col)};
    const cv::Mat sif =
        retrieve_sif(counts[planes.p750], counts[planes.p761], counts[planes.p778], e);
    PendingFile image(sif_folder / sif_image_name(stack));
    try {
      write_sif_image(image.path(), sif, source_761(groups[k]));
    } catch (const Error& e) {
      // A fault of the image itself names the product, one of its source names the source.
      if (e.file() == image.path()) throw Error(image.final_path(), e.reason());
      throw;
    }
    image.commit();
    report_progress(progress,
                    static_cast<double>(k + 1) / static_cast<double>(groups.size()) * 100.0);
  }
}

}  // namespace radcal
