#include "products/band_stacks.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/core.hpp>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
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

// One band file of a group: its radiance planes (with their band indices) and the image it is
// registered with. The model is the sensor's own and keeps scratch buffers: a checked group holds
// each sensor once, so no two workers ever share one.
struct BandWork {
  std::size_t slot = 0;  // offset in the group, which is the sensor
  std::string tag;
  std::vector<std::pair<int, cv::Mat>> planes;  // band index, radiance
  ProductionRegistration registration;
  std::exception_ptr failure;
};

// The fixed error.log text of a band whose registration fell back; the modules are named
// "VNIR01" and "VNIR02" there.
std::string log_text(int sensor) {
  return std::string(is_mosaic(sensor) ? "V" : "") +
         std::string(kSensors[static_cast<std::size_t>(sensor)].tag) + "配准精度过低!";
}

// Radiance of one band file and its registration against the group's reference. Registration does
// not depend on the fallback list except through its result, so bands run in parallel and the
// list is resolved afterwards in file order.
void compute_band(BandWork& work, const fs::path& file, const ReferenceFeatures& reference,
                  BandModels& models, Mode mode) {
  const cv::Matx33d unused_fallback = cv::Matx33d::eye();
  const int sensor = static_cast<int>(work.slot);
  const std::vector<int> bands = sensor_bands(sensor, mode);
  cv::Mat registration_image;
  if (!is_mosaic(sensor)) {
    cv::Mat radiance = KV730_cal_L(file, std::nullopt, models.single_band(sensor));
    check_band_image_size(file, work.tag, radiance.size());
    registration_image = radiance;
    work.planes.emplace_back(bands.at(0), radiance);
  } else {
    MosaicRadiance r = TR460_cal_L(file, models.mosaic_module(sensor));
    registration_image = r.G;
    const cv::Mat* by_plane[] = {&r.L1, &r.L2, &r.L3};
    for (int band : bands)
      work.planes.emplace_back(band, *by_plane[kBands[static_cast<std::size_t>(band)].plane]);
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
    throw e.naming(product.final_path());
  }
}

}  // namespace

StackStageResult cal_Image(const StackStageInputs& in, Progress& progress) {
  StackStageResult result;
  const Mode mode = in.mode;
  const int group_size = sensor_count(mode);
  const int bands = band_count(mode);
  radcal::create_directory(in.radiance_folder);
  const fs::path log_file = in.radiance_folder / "error.log";
  if (in.reflectance_folder) radcal::create_directory(*in.reflectance_folder);
  // What runs killed outright left behind.
  remove_abandoned_temporaries(in.radiance_folder);
  if (in.reflectance_folder) remove_abandoned_temporaries(*in.reflectance_folder);
  remove_abandoned_temporaries(in.output_folder);
  if (in.reflectance_folder && (in.panel_radiance.size() < static_cast<std::size_t>(bands) ||
                                in.standard_reflectance.size() < static_cast<std::size_t>(bands))) {
    throw Error(Message(MessageId::reflectance_needs_all_bands, {}, std::to_string(bands)));
  }

  const cv::Mat flat_field = read_bin(in.NU_input_path);
  const Listing listing = listing_for_mode(in.input_folder, mode);
  if (listing.empty()) {
    throw Error(Message(MessageId::input_folder_no_captures, in.input_folder));
  }
  if (listing.size() % static_cast<std::size_t>(group_size) != 0) {
    throw Error(Message(MessageId::input_folder_partial_group, in.input_folder,
                        std::to_string(listing.size()) + " / " + std::to_string(group_size)));
  }
  std::vector<cv::Matx33d> fallback = initial_fallbacks(mode);
  std::vector<std::string> fallback_source = initial_fallback_names(mode);
  const auto groups = capture_groups(listing, mode);
  // Every group before the first stack, so that a flight with a missing file leaves none.
  for (const auto& group : groups) check_capture_group(group, mode, GroupKind::capture);
  BandModels models = BandModels::read(groups.front(), mode);
  std::optional<cv::Mat> grey;
  if (in.NU_gray_path) {
    grey =
        grey_panel_normalisation(*in.NU_gray_path, flat_field, models.single_band(kReferenceSensor),
                                 GreyPanelOrder::kDivideFirst);
  }
  StackTagger tagger(in.exiftool.exiftool_path, in.exiftool.config_path, in.exiftool_time_limit);

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    std::vector<cv::Mat> stack(static_cast<std::size_t>(bands));

    cv::Mat reference =
        KV730_cal_L(group[kReferenceSensor], flat_field, models.single_band(kReferenceSensor));
    if (grey) {
      reference = reference / *grey;
      // 0/0 where the undistortion border meets the normalisation: no radiance there.
      cv::patchNaNs(reference, 0.0);
    }
    for (int band : sensor_bands(kReferenceSensor, mode))
      stack[static_cast<std::size_t>(stack_plane(band, mode))] = reference;
    const ReferenceFeatures features = prepare_reference(reference);

    // A checked group holds each sensor at its offset; the reference is done.
    std::vector<BandWork> work;
    for (std::size_t slot = 0; slot < group.size(); ++slot) {
      if (static_cast<int>(slot) == kReferenceSensor) continue;
      work.push_back({slot, band_tag(group[slot]), {}, {}, nullptr});
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(work.size())), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        auto& w = work[static_cast<std::size_t>(i)];
        try {
          compute_band(w, group[w.slot], features, models, mode);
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
        write_to_log(
            group.front().filename().string().substr(0, 11) + log_text(static_cast<int>(w.slot)),
            log_file);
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
      for (const auto& [band, radiance] : w.planes) {
        stack[static_cast<std::size_t>(stack_plane(band, mode))] =
            align_to_reference(radiance, fallback[w.slot]);
      }
    }

    std::vector<cv::Mat> unit(stack.size());
    std::vector<cv::Mat> counts(stack.size());
    for (std::size_t p = 0; p < stack.size(); ++p) {
      if (stack[p].empty()) {
        throw Error(Message(MessageId::capture_group_no_plane, group.front(), std::to_string(p)));
      }
      unit[p] = clipped(stack[p]);
      counts[p] = to_counts(unit[p]);
    }
    const std::string name = band_stack_name(group.front());
    PendingFile radiance_stack(in.radiance_folder / name);
    write_product(radiance_stack, counts, StackType::kUInt16);
    const StackTagValues tags = read_stack_tag_values(group[kReferenceSensor]);
    tagger.tag(radiance_stack.path(), radiance_stack.final_path(), tags, mode, log_file);
    radiance_stack.commit();
    result.products.push_back(radiance_stack.final_path());

    if (in.reflectance_folder) {
      std::vector<cv::Mat> reflectance(stack.size());
      for (int band = 0; band < bands; ++band) {
        const auto p = static_cast<std::size_t>(stack_plane(band, mode));
        const double scale = in.standard_reflectance[static_cast<std::size_t>(band)];
        const double panel = in.panel_radiance[static_cast<std::size_t>(band)];
        cv::Mat plane(unit[p].size(), CV_64F);
        unit[p].forEach<double>([&](const double& v, const int* pos) {
          plane.at<double>(pos[0], pos[1]) = clip_unit(v / panel * scale);
        });
        reflectance[p] = plane;
      }
      PendingFile reflectance_stack(*in.reflectance_folder / name);
      write_product(reflectance_stack, reflectance, StackType::kFloat64);
      tagger.tag(reflectance_stack.path(), reflectance_stack.final_path(), tags, mode, log_file);
      reflectance_stack.commit();
      result.products.push_back(reflectance_stack.final_path());
    }

    report_progress(progress, static_cast<double>(g + 1) /
                                  (static_cast<double>(listing.size()) / group_size) * 100.0);
  }
  write_POS_txt(listing, mode, in.output_folder);
  result.products.push_back(in.output_folder / "gps.txt");
  return result;
}

}  // namespace radcal
