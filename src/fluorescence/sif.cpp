/*
 * Computes one SIF image for each eligible capture group. cal_SIF checks the irradiance matrix
 * against the groups and then reads each group's radiance stack. It hands the three band planes
 * and that group's irradiance column to retrieve_sif and writes the result through a PendingFile
 * that is committed after the write returns. Progress is reported after each image; groups skipped
 * for their DLS gain report nothing.
 */
#include "fluorescence/sif.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "formats/geotiff_stack.hpp"

namespace radcal {

namespace {

// Count 65535 is radiance 1.0.
constexpr float kCountScale = 65535.0f;

// The oxygen absorption band and its shoulders, nm.
constexpr int kLeftShoulderNm = 750;
constexpr int kAbsorptionNm = 761;
constexpr int kRightShoulderNm = 778;

// Stack planes (and irradiance matrix rows) of the three bands in the mode.
struct BandPlanes {
  int p750, p761, p778;
};
BandPlanes band_planes(Mode mode) {
  // band_of_wavelength's result is dereferenced without a check, so each of the three wavelengths
  // must have a band in the mode passed here.
  const auto plane = [mode](int nm) { return stack_plane(*band_of_wavelength(nm), mode); };
  return {plane(kLeftShoulderNm), plane(kAbsorptionNm), plane(kRightShoulderNm)};
}

}  // namespace

cv::Mat retrieve_sif(const cv::Mat& counts750, const cv::Mat& counts761, const cv::Mat& counts778,
                     const ShoulderIrradiance& e) {
  CV_Assert(counts750.type() == CV_16UC1 && counts761.type() == CV_16UC1 &&
            counts778.type() == CV_16UC1 && counts750.size() == counts761.size() &&
            counts750.size() == counts778.size());
  // Irradiance outside the band, interpolated at 761 nm from the two shoulders and computed once
  // per group in double.
  const double e_out =
      static_cast<double>(e.e750) * kLeftWeight + static_cast<double>(e.e778) * kRightWeight;
  // Zero when E_out equals E_in; every pixel of the group is then divided by zero in float.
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
      // One zero count among the three is enough; the other two are not used for that pixel.
      if (c750[c] == kMissingCount || c761[c] == kMissingCount || c778[c] == kMissingCount) {
        out[c] = nan;
        continue;
      }
      const float l750 = static_cast<float>(c750[c]) / kCountScale;
      const float l761 = static_cast<float>(c761[c]) / kCountScale;
      const float l778 = static_cast<float>(c778[c]) / kCountScale;
      const float l_out = l750 * w_left + l778 * w_right;
      // e.g. E750 = E778 = 1.0 and E761 = 0.5 give E_out about 1.0 and divisor 0.5; with L750 =
      // L778 = 0.4 and L761 = 0.3, (0.3 - 0.2) / 0.5 x 1000 = 200.
      out[c] = (l761 * e_out_f - e_in_f * l_out) / divisor_f * 1000.0f;
    }
  }
  return sif;
}

SifStageResult cal_SIF(const SifStageInputs& in, Progress& progress) {
  SifStageResult result;
  // The groups carry the names decided for the whole run: two exposures never share one.
  const std::vector<CaptureGroup>& groups = in.captures;
  radcal::create_directory(in.sif_folder);
  check_product_folder(in.sif_folder);
  // What runs killed outright left behind.
  remove_abandoned_temporaries(in.sif_folder);
  const BandPlanes planes = band_planes(in.mode);
  const auto has_column = [&](const std::vector<float>& row) {
    return row.size() == groups.size();
  };
  // The matrix needs a row for every plane up to p778 with one column per group, plus one DLS gain
  // per group; otherwise the stage stops before any stack is read.
  if (static_cast<int>(in.irradiance.size()) <= planes.p778 ||
      !std::all_of(in.irradiance.begin(), in.irradiance.end(), has_column) ||
      in.dls_gains.size() != groups.size()) {
    throw Error(Message(MessageId::sif_irradiance_mismatch, in.radiance_folder,
                        std::to_string(groups.size())));
  }
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Groups with any other gain get no image, no progress update and no entry in result.images,
    // so images need not line up with groups.
    if (in.dls_gains[k] != 1.0) continue;
    const fs::path stack = in.radiance_folder / groups[k].names.stack;
    const auto counts = read_stack_counts(stack);
    // Planes are indexed by plane number, so the stack must hold more than p778 of them.
    if (static_cast<int>(counts.size()) <= planes.p778) {
      throw Error(Message(MessageId::stack_too_few_bands, stack, std::to_string(counts.size())));
    }
    // Row is the band's plane, column k is this group.
    const auto e_at = [&](int row) { return in.irradiance[static_cast<std::size_t>(row)][k]; };
    const ShoulderIrradiance e{e_at(planes.p750), e_at(planes.p761), e_at(planes.p778)};
    const cv::Mat sif =
        retrieve_sif(counts[planes.p750], counts[planes.p761], counts[planes.p778], e);
    PendingFile image(in.sif_folder / groups[k].names.sif_image);
    try {
      write_sif_image(image.path(), sif, groups[k].file(kReferenceSensor),
                      k < in.control.size() ? in.control[k] : GroundControl{});
    } catch (const Error& e) {
      // A fault of the image itself names the product, one of its source names the source.
      if (e.file() == image.path()) throw e.naming(image.final_path());
      throw;
    }
    // The commit follows the write, so a throw from write_sif_image skips it.
    image.commit();
    result.images.push_back(image.final_path());
    // The denominator counts every group, skipped ones included: k = 2 of 8 reports 37.5.
    report_progress(progress,
                    static_cast<double>(k + 1) / static_cast<double>(groups.size()) * 100.0);
  }
  return result;
}

}  // namespace radcal
