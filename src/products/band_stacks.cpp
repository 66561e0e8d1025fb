#include "products/band_stacks.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/core.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "products/error_log.hpp"
#include "products/position_file.hpp"
#include "products/stack_file.hpp"
#include "products/stack_tags.hpp"
#include "radiometry/band_models.hpp"
#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"
#include "registration/img_registration_high.hpp"

namespace radcal {

namespace {

constexpr double kCountScale = 65535.0;
constexpr int kReferenceOffset = 1;

// Stack planes by acquisition index (750, 761, 778, 450, 720, 555, 660, 840).
constexpr int kAllBandPlane[] = {4, 5, 6, 0, 3, 1, 2, 7};
constexpr int kThreeBandPlane[] = {0, 1, 2};

// One band file of a group: its radiance planes (with their acquisition indices) and the image it
// is registered with. The model is the band's own and keeps scratch buffers: a checked group holds
// each band once, so no two workers ever share one.
struct BandWork {
  std::size_t slot = 0;
  std::string tag;
  SingleBandModel* single = nullptr;            // 750nm, 778nm
  MosaicModel* mosaic = nullptr;                // NIR01, NIR02
  std::vector<std::pair<int, cv::Mat>> planes;  // acquisition index, radiance
  ProductionRegistration registration;
  std::exception_ptr failure;
};

// The work of one band file with the model of its band tag.
BandWork band_work(std::size_t slot, const std::string& tag, BandModels& models) {
  BandWork w;
  w.slot = slot;
  w.tag = tag;
  if (tag == "750nm") w.single = &models.single[0];
  if (tag == "778nm") w.single = &models.single[2];
  if (tag == "NIR01") w.mosaic = &models.mosaic.at(0);
  if (tag == "NIR02") w.mosaic = &models.mosaic.at(1);
  return w;
}

const char* log_text(const std::string& tag) {
  if (tag == "750nm") return "750nm配准精度过低!";
  if (tag == "778nm") return "778nm配准精度过低!";
  if (tag == "NIR01") return "VNIR01配准精度过低!";
  return "VNIR02配准精度过低!";
}

// Radiance of one band file and its registration against the group's reference. Registration does
// not depend on the fallback list except through its result, so bands run in parallel and the
// list is resolved afterwards in file order.
void compute_band(BandWork& work, const fs::path& file, const ReferenceFeatures& reference) {
  const cv::Matx33d unused_fallback = cv::Matx33d::eye();
  cv::Mat registration_image;
  if (work.single != nullptr) {
    const int acquisition = work.tag == "750nm" ? 0 : 2;
    cv::Mat radiance = KV730_cal_L(file, std::nullopt, *work.single);
    check_band_image_size(file, work.tag, radiance.size());
    registration_image = radiance;
    work.planes.emplace_back(acquisition, radiance);
  } else if (work.mosaic != nullptr) {
    const bool nir01 = work.tag == "NIR01";
    MosaicRadiance r = TR460_cal_L(file, *work.mosaic);
    registration_image = r.G;
    if (nir01) {
      work.planes = {{3, r.L1}, {4, r.L2}};
    } else {
      work.planes = {{5, r.L1}, {6, r.L2}, {7, r.L3}};
    }
  } else {
    throw Error(file, "is no band image of a capture group (band tag \"" + work.tag + "\")");
  }
  work.registration = img_registration_high(reference, registration_image, unused_fallback);
}

// [0, 1]; a value that is not a number (0/0) counts as no radiance.
double clip_unit(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

cv::Mat clipped(const cv::Mat& plane) {
  cv::Mat out;
  plane.convertTo(out, CV_64F);
  out.forEach<double>([](double& v, const int*) { v = clip_unit(v); });
  return out;
}

cv::Mat to_counts(const cv::Mat& unit_plane) {
  cv::Mat counts(unit_plane.size(), CV_16U);
  unit_plane.forEach<double>([&](const double& v, const int* pos) {
    counts.at<std::uint16_t>(pos[0], pos[1]) = static_cast<std::uint16_t>(v * kCountScale);
  });
  return counts;
}

// Writes the planes to the product's temporary; a failure names the product.
void write_product(const PendingFile& product, const std::vector<cv::Mat>& planes, StackType type) {
  try {
    write_stack(product.path(), planes, type);
  } catch (const Error& e) {
    throw Error(product.final_path(), e.reason());
  }
}

}  // namespace

int stack_plane(int acquisition_index, int channel_num) {
  return channel_num == kAllBand ? kAllBandPlane[acquisition_index]
                                 : kThreeBandPlane[acquisition_index];
}

StackStageResult cal_Image(const StackStageInputs& in, Progress& progress) {
  StackStageResult result;
  const int channel_num = in.channel_num;
  const int bands = channel_num == kAllBand ? 8 : 3;
  radcal::create_directory(in.radiance_folder);
  const fs::path log_file = in.radiance_folder / "error.log";
  if (in.reflectance_folder) radcal::create_directory(*in.reflectance_folder);
  // What runs killed outright left behind.
  remove_abandoned_temporaries(in.radiance_folder);
  if (in.reflectance_folder) remove_abandoned_temporaries(*in.reflectance_folder);
  remove_abandoned_temporaries(in.output_folder);
  if (in.reflectance_folder && (in.panel_radiance.size() < static_cast<std::size_t>(bands) ||
                                in.standard_reflectance.size() < static_cast<std::size_t>(bands))) {
    throw Error("reflectance stacks need the panel radiance and standard reflectance of all " +
                std::to_string(bands) + " bands");
  }

  const cv::Mat flat_field = read_bin(in.NU_input_path);
  const Listing listing = listing_for_mode(in.input_folder, channel_num);
  if (listing.empty()) {
    throw Error(in.input_folder, "holds no capture files of the chosen mode");
  }
  if (listing.size() % static_cast<std::size_t>(channel_num) != 0) {
    throw Error(in.input_folder, "holds " + std::to_string(listing.size()) +
                                     " capture files, not a whole number of capture groups of " +
                                     std::to_string(channel_num));
  }
  std::vector<cv::Matx33d> fallback = initial_fallbacks(channel_num);
  std::vector<std::string> fallback_source = initial_fallback_names(channel_num);
  const auto groups = capture_groups(listing, channel_num);
  // Every group before the first stack, so that a flight with a missing file leaves none.
  for (const auto& group : groups) check_capture_group(group, channel_num, "capture group");
  BandModels models = BandModels::read(groups.front(), channel_num);
  std::optional<cv::Mat> grey;
  if (in.NU_gray_path) {
    grey = grey_panel_normalisation(*in.NU_gray_path, flat_field, models.single[1],
                                    GreyPanelOrder::kDivideFirst);
  }
  StackTagger tagger(in.exiftool.exiftool_path, in.exiftool.config_path, in.exiftool_time_limit);

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    std::vector<cv::Mat> stack(static_cast<std::size_t>(bands));

    cv::Mat reference = KV730_cal_L(group[kReferenceOffset], flat_field, models.single[1]);
    if (grey) {
      reference = reference / *grey;
      // 0/0 where the undistortion border meets the normalisation: no radiance there.
      cv::patchNaNs(reference, 0.0);
    }
    stack[static_cast<std::size_t>(stack_plane(1, channel_num))] = reference;
    const ReferenceFeatures features = prepare_reference(reference);

    std::vector<BandWork> work;
    for (std::size_t slot = 0; slot < group.size(); ++slot) {
      const std::string tag = band_tag(group[slot]);
      if (tag == "761nm") continue;
      work.push_back(band_work(slot, tag, models));
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(work.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        auto& w = work[static_cast<std::size_t>(i)];
        try {
          compute_band(w, group[w.slot], features);
        } catch (...) {
          w.failure = std::current_exception();
        }
      }
    });

    CaptureGroupRegistration& record = result.groups.emplace_back();
    record.prefix = capture_prefix(group.front());
    record.files = group;
    for (auto& w : work) {
      if (w.failure) std::rethrow_exception(w.failure);
      const RegistrationReport report{w.registration.outcome, w.registration.counts};
      if (w.registration.flag == 1) {
        fallback[w.slot] = w.registration.homography;
        fallback_source[w.slot] = record.prefix;
      } else {
        write_to_log(group.front().filename().string().substr(0, 11) + log_text(w.tag), log_file);
        const std::string line =
            fallback_line(record.prefix, w.tag, report, fallback_source[w.slot]);
        write_to_log(line, log_file);
        progress.append_status("-> " + line + "\n");
        if (std::find(result.products.begin(), result.products.end(), log_file) ==
            result.products.end())
          result.products.push_back(log_file);
      }
      record.bands.push_back({w.tag, static_cast<int>(w.slot), report, fallback[w.slot],
                              w.registration.flag == 1 ? "" : fallback_source[w.slot]});
      for (const auto& [acquisition, radiance] : w.planes) {
        stack[static_cast<std::size_t>(stack_plane(acquisition, channel_num))] =
            align_to_reference(radiance, fallback[w.slot]);
      }
    }

    std::vector<cv::Mat> unit(stack.size());
    std::vector<cv::Mat> counts(stack.size());
    for (std::size_t p = 0; p < stack.size(); ++p) {
      if (stack[p].empty()) {
        throw Error(group.front(),
                    "its capture group gives no image for stack plane " + std::to_string(p));
      }
      unit[p] = clipped(stack[p]);
      counts[p] = to_counts(unit[p]);
    }
    const std::string name = band_stack_name(group.front());
    PendingFile radiance_stack(in.radiance_folder / name);
    write_product(radiance_stack, counts, StackType::kUInt16);
    const StackTagValues tags = read_stack_tag_values(group[kReferenceOffset]);
    tagger.tag(radiance_stack.path(), radiance_stack.final_path(), tags, channel_num, log_file);
    radiance_stack.commit();
    result.products.push_back(radiance_stack.final_path());

    if (in.reflectance_folder) {
      std::vector<cv::Mat> reflectance(stack.size());
      for (int acquisition = 0; acquisition < bands; ++acquisition) {
        const auto p = static_cast<std::size_t>(stack_plane(acquisition, channel_num));
        const double scale = in.standard_reflectance[static_cast<std::size_t>(acquisition)];
        const double panel = in.panel_radiance[static_cast<std::size_t>(acquisition)];
        cv::Mat plane(unit[p].size(), CV_64F);
        unit[p].forEach<double>([&](const double& v, const int* pos) {
          plane.at<double>(pos[0], pos[1]) = clip_unit(v / panel * scale);
        });
        reflectance[p] = plane;
      }
      PendingFile reflectance_stack(*in.reflectance_folder / name);
      write_product(reflectance_stack, reflectance, StackType::kFloat64);
      tagger.tag(reflectance_stack.path(), reflectance_stack.final_path(), tags, channel_num,
                 log_file);
      reflectance_stack.commit();
      result.products.push_back(reflectance_stack.final_path());
    }

    report_progress(progress, static_cast<double>(g + 1) /
                                  (static_cast<double>(listing.size()) / channel_num) * 100.0);
  }
  write_POS_txt(listing, channel_num, in.output_folder);
  result.products.push_back(in.output_folder / "gps.txt");
  return result;
}

}  // namespace radcal
