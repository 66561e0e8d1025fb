#include "products/band_stacks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <opencv2/core.hpp>
#include <thread>

#include "capture/listing.hpp"
#include "common/bounded_queue.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "common/stop_request.hpp"
#include "products/error_log.hpp"
#include "products/position_file.hpp"
#include "products/stack_file.hpp"
#include "products/stack_tags.hpp"
#include "radiometry/band_models.hpp"
#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"
#include "registration/img_registration_high.hpp"
#include "registration/kept_buffers.hpp"

namespace radcal {

namespace {

constexpr double kCountScale = 65535.0;
constexpr int kReferenceOffset = 1;
constexpr int kReferenceAcquisition = 1;  // 761 nm

// Stack planes by acquisition index (750, 761, 778, 450, 720, 555, 660, 840).
constexpr int kAllBandPlane[] = {4, 5, 6, 0, 3, 1, 2, 7};
constexpr int kThreeBandPlane[] = {0, 1, 2};

// Groups in flight at once: one being written while the next is computed.
constexpr std::size_t kGroupsInFlight = 2;

const char* log_text(const std::string& tag) {
  if (tag == "750nm") return "750nm配准精度过低!";
  if (tag == "778nm") return "778nm配准精度过低!";
  if (tag == "NIR01") return "VNIR01配准精度过低!";
  return "VNIR02配准精度过低!";
}

// [0, 1]; a value that is not a number (0/0) counts as no radiance.
double clip_unit(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// What the computation of one capture group leaves for writing. Its buffers go from the computing
// side to the writing side and back, and are reused group after group.
struct GroupProducts {
  std::size_t index = 0;
  CaptureGroupRegistration record;
  struct Fallback {
    std::string fixed_text;  // "KV730_0002_750nm配准精度过低!"
    std::string line;        // outcome and counts; also a status line
  };
  std::vector<Fallback> fallbacks;   // in file order
  std::vector<cv::Mat> counts;       // stack planes, CV_16U
  std::vector<cv::Mat> reflectance;  // stack planes, CV_64F; none without reflectance stacks
  // Set when the group could not be computed: the stage stops there, after the fallbacks of the
  // bands before the failure.
  std::exception_ptr failure;
};

// Thrown inside the computation when the writing side has stopped: nothing more is wanted.
struct ComputationAbandoned {};

// The computing side of the stage: radiance, registration and alignment of every capture group,
// in order. It alone uses the band models and the fallback list, and it keeps every full-size
// buffer from one band and group to the next, so that the stage does not touch fresh pages for
// every image.
class GroupComputer {
 public:
  GroupComputer(const StackStageInputs& in, BandModels& models, const cv::Mat& flat_field,
                const std::optional<cv::Mat>& grey)
      : in_(in),
        models_(models),
        flat_field_(flat_field),
        grey_(grey),
        bands_(in.channel_num == kAllBand ? 8 : 3),
        fallback_(initial_fallbacks(in.channel_num)),
        fallback_source_(initial_fallback_names(in.channel_num)) {}

  // Fills `out` for `group`; throws what the group's computation throws, and
  // ComputationAbandoned between its steps once `abandoned` is set.
  void compute(std::size_t index, const std::vector<fs::path>& group, GroupProducts& out,
               const std::atomic<bool>& abandoned) {
    const auto step = [&] {
      if (abandoned.load()) throw ComputationAbandoned{};
      throw_if_stop_requested();
    };
    out.index = index;
    out.record = {capture_prefix(group.front()), group, {}};
    out.fallbacks.clear();
    out.failure = nullptr;
    out.counts.resize(static_cast<std::size_t>(bands_));
    out.reflectance.resize(in_.reflectance_folder ? static_cast<std::size_t>(bands_) : 0);
    placed_.assign(static_cast<std::size_t>(bands_), false);

    step();
    KV730_cal_L(group[kReferenceOffset], flat_field_, models_.single[1], reference_,
                reference_scratch_);
    if (grey_) {
      cv::divide(reference_, *grey_, reference_);
      // 0/0 where the undistortion border meets the normalisation: no radiance there.
      cv::patchNaNs(reference_, 0.0);
    }
    place(kReferenceAcquisition, reference_, out);
    const ReferenceFeatures features = prepare_reference(reference_);

    for (std::size_t slot = 0; slot < group.size(); ++slot) {
      const std::string tag = band_tag(group[slot]);
      if (tag == "761nm") continue;
      step();
      const fs::path& file = group[slot];
      // Single-band radiance goes into L1 of the band buffers.
      const cv::Mat* registration_image = &band_.L1;
      std::vector<std::pair<int, const cv::Mat*>> planes;  // acquisition index, radiance
      if (tag == "750nm" || tag == "778nm") {
        const bool b750 = tag == "750nm";
        KV730_cal_L(file, std::nullopt, models_.single[b750 ? 0 : 2], band_.L1, scratch_);
        check_band_image_size(file, tag, band_.L1.size());
        planes = {{b750 ? 0 : 2, &band_.L1}};
      } else if (tag == "NIR01" || tag == "NIR02") {
        const bool nir01 = tag == "NIR01";
        TR460_cal_L(file, models_.mosaic.at(nir01 ? 0 : 1), band_, scratch_);
        registration_image = &band_.G;
        if (nir01) {
          planes = {{3, &band_.L1}, {4, &band_.L2}};
        } else {
          planes = {{5, &band_.L1}, {6, &band_.L2}, {7, &band_.L3}};
        }
      } else {
        throw Error(file, "is no band image of a capture group (band tag \"" + tag + "\")");
      }
      // The registration is estimated without the fallback list and resolved with it here.
      to_8bit_copy(*registration_image, eight_bit_);
      step();
      const ProductionRegistration found =
          img_registration_high(features, detect_features(eight_bit_), cv::Matx33d::eye());
      const RegistrationReport report{found.outcome, found.counts};
      if (found.flag == 1) {
        fallback_[slot] = found.homography;
        fallback_source_[slot] = out.record.prefix;
      } else {
        out.fallbacks.push_back(
            {group.front().filename().string().substr(0, 11) + log_text(tag),
             fallback_line(out.record.prefix, tag, report, fallback_source_[slot])});
      }
      out.record.bands.push_back({tag, static_cast<int>(slot), report, fallback_[slot],
                                  found.flag == 1 ? "" : fallback_source_[slot]});
      for (const auto& [acquisition, radiance] : planes) {
        align_to_reference(*radiance, fallback_[slot], aligned_, canvas_);
        place(acquisition, aligned_, out);
      }
    }
    for (int p = 0; p < bands_; ++p) {
      if (!placed_[static_cast<std::size_t>(p)]) {
        throw Error(group.front(),
                    "its capture group gives no image for stack plane " + std::to_string(p));
      }
    }
  }

 private:
  // The plane of acquisition band `acquisition`, clipped to [0, 1], as counts and, with a
  // reflectance folder, as reflectance.
  void place(int acquisition, const cv::Mat& plane, GroupProducts& out) {
    const auto p = static_cast<std::size_t>(stack_plane(acquisition, in_.channel_num));
    placed_[p] = true;
    cv::Mat& counts = out.counts[p];
    counts.create(plane.size(), CV_16U);
    cv::Mat* reflectance = nullptr;
    double panel = 1, scale = 1;
    if (in_.reflectance_folder) {
      reflectance = &out.reflectance[p];
      reflectance->create(plane.size(), CV_64F);
      panel = in_.panel_radiance[static_cast<std::size_t>(acquisition)];
      scale = in_.standard_reflectance[static_cast<std::size_t>(acquisition)];
    }
    if (plane.depth() == CV_32F) {
      place_rows<float>(plane, counts, reflectance, panel, scale);
    } else {
      place_rows<double>(plane, counts, reflectance, panel, scale);
    }
  }

  template <typename T>
  static void place_rows(const cv::Mat& plane, cv::Mat& counts, cv::Mat* reflectance, double panel,
                         double scale) {
    for (int r = 0; r < plane.rows; ++r) {
      const T* in = plane.ptr<T>(r);
      auto* count = counts.ptr<std::uint16_t>(r);
      double* f = reflectance ? reflectance->ptr<double>(r) : nullptr;
      for (int c = 0; c < plane.cols; ++c) {
        const double unit = clip_unit(static_cast<double>(in[c]));
        count[c] = static_cast<std::uint16_t>(unit * kCountScale);
        if (f) f[c] = clip_unit(unit / panel * scale);
      }
    }
  }

  const StackStageInputs& in_;
  BandModels& models_;
  const cv::Mat& flat_field_;
  const std::optional<cv::Mat>& grey_;
  const int bands_;
  std::vector<cv::Matx33d> fallback_;
  std::vector<std::string> fallback_source_;
  std::vector<bool> placed_;
  // Buffers kept from image to image.
  cv::Mat scratch_;            // radiance before undistortion, or the corrected mosaic
  cv::Mat reference_;          // 761 nm radiance
  cv::Mat reference_scratch_;  // its radiance before undistortion
  MosaicRadiance band_;        // the band file's radiance planes and G plane
  cv::Mat eight_bit_;          // the registration image's 8-bit copy
  cv::Mat canvas_;             // a plane warped, before it is turned
  cv::Mat aligned_;            // a plane on the reference frame
};

// Writes the planes to the product's temporary; a failure names the product.
void write_product(const PendingFile& product, const std::vector<cv::Mat>& planes, StackType type) {
  try {
    write_stack(product.path(), planes, type);
  } catch (const Error& e) {
    throw Error(product.final_path(), e.reason());
  }
}

// The writing side: the fallback lines, the stacks and their tags, progress; in group order.
class GroupWriter {
 public:
  GroupWriter(const StackStageInputs& in, std::size_t groups, const fs::path& log_file,
              Progress& progress, StackStageResult& result)
      : in_(in),
        groups_(groups),
        log_file_(log_file),
        progress_(progress),
        result_(result),
        tagger_(in.exiftool.exiftool_path, in.exiftool.config_path, in.exiftool_time_limit) {}

  void write(const std::vector<fs::path>& group, const GroupProducts& products) {
    for (const auto& fallback : products.fallbacks) {
      write_to_log(fallback.fixed_text, log_file_);
      write_to_log(fallback.line, log_file_);
      progress_.append_status("-> " + fallback.line + "\n");
      if (std::find(result_.products.begin(), result_.products.end(), log_file_) ==
          result_.products.end())
        result_.products.push_back(log_file_);
    }
    if (products.failure) std::rethrow_exception(products.failure);
    result_.groups.push_back(products.record);

    const std::string name = band_stack_name(group.front());
    PendingFile radiance_stack(in_.radiance_folder / name);
    write_product(radiance_stack, products.counts, StackType::kUInt16);
    const StackTagValues tags = read_stack_tag_values(group[kReferenceOffset]);
    tagger_.tag(radiance_stack.path(), radiance_stack.final_path(), tags, in_.channel_num,
                log_file_);
    radiance_stack.commit();
    result_.products.push_back(radiance_stack.final_path());

    if (in_.reflectance_folder) {
      PendingFile reflectance_stack(*in_.reflectance_folder / name);
      write_product(reflectance_stack, products.reflectance, StackType::kFloat64);
      tagger_.tag(reflectance_stack.path(), reflectance_stack.final_path(), tags, in_.channel_num,
                  log_file_);
      reflectance_stack.commit();
      result_.products.push_back(reflectance_stack.final_path());
    }

    report_progress(progress_,
                    static_cast<double>(products.index + 1) / static_cast<double>(groups_) * 100.0);
  }

 private:
  const StackStageInputs& in_;
  std::size_t groups_;
  fs::path log_file_;
  Progress& progress_;
  StackStageResult& result_;
  StackTagger tagger_;
};

// Computes group k + 1 on a thread of its own while the caller's thread writes and tags group k.
// Groups reach the writer in order, a failure in its place; when the writer stops (a failure, a
// stop request, the operator leaving), the computation is abandoned at its next step.
void compute_while_writing(const std::vector<std::vector<fs::path>>& groups,
                           GroupComputer& computer, GroupWriter& writer) {
  BoundedQueue<GroupProducts> computed(1);
  BoundedQueue<GroupProducts> spare(kGroupsInFlight);
  for (std::size_t k = 0; k < kGroupsInFlight; ++k) spare.push(GroupProducts{});
  std::atomic<bool> abandoned{false};

  std::thread worker([&] {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::optional<GroupProducts> products = spare.pop();
      if (!products) return;
      try {
        computer.compute(g, groups[g], *products, abandoned);
      } catch (const ComputationAbandoned&) {
        return;
      } catch (...) {
        products->failure = std::current_exception();
      }
      const bool failed = products->failure != nullptr;
      if (!computed.push(std::move(*products)) || failed) break;
    }
    computed.close();
  });
  struct Join {
    std::thread& worker;
    std::atomic<bool>& abandoned;
    BoundedQueue<GroupProducts>& computed;
    BoundedQueue<GroupProducts>& spare;
    ~Join() {
      abandoned.store(true);
      computed.shut();
      spare.shut();
      worker.join();
    }
  } join{worker, abandoned, computed, spare};

  while (std::optional<GroupProducts> products = computed.pop()) {
    writer.write(groups[products->index], *products);
    spare.push(std::move(*products));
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

  // SIFT's pyramids, and every other large array of the stage, reuse the pages of the last pass.
  const KeptImageBuffers kept_buffers;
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
  const auto groups = capture_groups(listing, channel_num);
  // Every group before the first stack, so that a flight with a missing file leaves none.
  for (const auto& group : groups) check_capture_group(group, channel_num, "capture group");
  BandModels models = BandModels::read(groups.front(), channel_num);
  std::optional<cv::Mat> grey;
  if (in.NU_gray_path) {
    grey = grey_panel_normalisation(*in.NU_gray_path, flat_field, models.single[1],
                                    GreyPanelOrder::kDivideFirst);
  }

  GroupComputer computer(in, models, flat_field, grey);
  GroupWriter writer(in, groups.size(), log_file, progress, result);
  if (cv::getNumThreads() > 1) {
    compute_while_writing(groups, computer, writer);
  } else {
    // One thread: every group computed and written in turn.
    const std::atomic<bool> never{false};
    GroupProducts products;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      try {
        computer.compute(g, groups[g], products, never);
      } catch (...) {
        products.failure = std::current_exception();
      }
      writer.write(groups[g], products);
    }
  }
  write_POS_txt(listing, channel_num, in.output_folder);
  result.products.push_back(in.output_folder / "gps.txt");
  return result;
}

}  // namespace radcal
