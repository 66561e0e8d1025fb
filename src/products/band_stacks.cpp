#include "products/band_stacks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <opencv2/core.hpp>
#include <thread>

#include "capture/listing.hpp"
#include "common/bounded_queue.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "common/stop_request.hpp"
#include "formats/geotiff_stack.hpp"
#include "products/error_log.hpp"
#include "products/position_file.hpp"
#include "products/stack_georeferencing.hpp"
#include "products/stack_tagger.hpp"
#include "products/stack_tags.hpp"
#include "radiometry/band_models.hpp"
#include "radiometry/image_file.hpp"
#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"
#include "registration/img_registration_high.hpp"
#include "registration/kept_buffers.hpp"

namespace radcal {

namespace {

constexpr double kCountScale = 65535.0;

// Groups in flight at once: one being written while the next is computed.
constexpr std::size_t kGroupsInFlight = 2;

// The fixed error.log text of a band whose registration fell back; the modules are named
// "VNIR01" and "VNIR02" there.
std::string log_text(Sensor sensor) {
  return std::string(is_mosaic(sensor) ? "V" : "") + std::string(kSensors[sensor].tag) +
         "配准精度过低!";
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
  std::vector<std::string> notices;  // calibration lists unlike the run's, in file order
  std::vector<Fallback> fallbacks;   // in file order
  std::vector<cv::Mat> counts;       // stack planes, CV_16U
  std::vector<cv::Mat> reflectance;  // stack planes, CV_64F; none without reflectance stacks
  // Set when the group could not be computed: the stage stops there, after the fallbacks of the
  // bands before the failure.
  std::exception_ptr failure;
};

// Thrown inside the computation when the writing side has stopped: nothing more is wanted.
struct ComputationAbandoned {};

// Throws ComputationAbandoned once `abandoned` is set, and StopRequested once a stop is requested:
// the points between the steps of a band where the computation may end.
void step(const std::atomic<bool>& abandoned) {
  if (abandoned.load()) throw ComputationAbandoned{};
  throw_if_stop_requested();
}

// The full-size buffers of one file on its way from preparation to registration. They are kept
// and reused file after file.
struct BandBuffers {
  cv::Mat L1, L2, L3;  // single-band radiance in L1; the planes of a mosaic
  cv::Mat reference;   // the reference sensor's radiance
  cv::Mat eight_bit;   // what SIFT detects on: the 8-bit copy, turned for the reference
};

// One file of a capture group, read and converted to radiance.
struct PreparedBand {
  std::size_t group = 0;
  Sensor sensor = Sensor::k750nm;
  std::string tag;
  BandBuffers* buffers = nullptr;
  std::vector<std::pair<int, cv::Mat>> planes;  // band index, radiance (in `buffers`)
  std::optional<Message> calibration_notice;    // its calibration list is not the run's
  std::exception_ptr failure;  // the file could not be prepared: its group stops here
};

// The order in which the files of a group are prepared and registered: the reference first, whose
// features every other file is matched with, then the others in file order.
std::vector<Sensor> band_order(Mode mode) {
  std::vector<Sensor> order{kReferenceSensor};
  for (Sensor sensor : mode_sensors(mode)) {
    if (sensor != kReferenceSensor) order.push_back(sensor);
  }
  return order;
}

// Reading and radiance of every file, and the 8-bit copies registration detects on. It alone uses
// the band models.
class BandPreparer {
 public:
  BandPreparer(BandModels& models, Mode mode, const cv::Mat& flat_field,
               const std::optional<cv::Mat>& grey)
      : models_(models), mode_(mode), flat_field_(flat_field), grey_(grey) {}

  void prepare(const CaptureGroup& group, Sensor sensor, PreparedBand& out) {
    BandBuffers& b = *out.buffers;
    out.sensor = sensor;
    const fs::path& file = group.file(sensor);
    out.tag = band_tag(file);
    out.planes.clear();
    out.failure = nullptr;
    const std::vector<int> bands = sensor_bands(sensor, mode_);
    out.calibration_notice = models_.calibration_notice(file, sensor);
    if (sensor == kReferenceSensor) {
      KV730_cal_L(file, flat_field_, models_.single_band(sensor), b.reference, reference_scratch_);
      if (grey_) {
        cv::divide(b.reference, *grey_, b.reference);
        // 0/0 where the undistortion border meets the normalisation: no radiance there.
        cv::patchNaNs(b.reference, 0.0);
      }
      check_reference(b.reference);
      for (int band : bands) out.planes.emplace_back(band, b.reference);
      to_8bit_copy(b.reference, copy_);
      if (copy_.empty()) {
        b.eight_bit.release();
      } else {
        cv::rotate(copy_, b.eight_bit, cv::ROTATE_90_COUNTERCLOCKWISE);
      }
      return;
    }
    const cv::Mat* registration_image = &b.L1;
    if (!is_mosaic(sensor)) {
      // Before decoding: a header may claim any size.
      check_header_size(file, band_image_size(out.tag));
      KV730_cal_L(file, std::nullopt, models_.single_band(sensor), b.L1, scratch_);
      check_band_image_size(file, out.tag, b.L1.size());
      out.planes.emplace_back(bands.at(0), b.L1);
    } else {
      // The G plane is needed only for the 8-bit copy, so one buffer serves every file.
      MosaicRadiance r{b.L1, b.L2, b.L3, green_};
      TR460_cal_L(file, models_.mosaic_module(sensor), r, scratch_);
      b.L1 = r.L1;
      b.L2 = r.L2;
      b.L3 = r.L3;
      green_ = r.G;
      registration_image = &green_;
      const cv::Mat* by_plane[] = {&b.L1, &b.L2, &b.L3};
      for (int band : bands)
        out.planes.emplace_back(band, *by_plane[kBands[static_cast<std::size_t>(band)].plane]);
    }
    to_8bit_copy(*registration_image, b.eight_bit);
  }

 private:
  static void check_reference(const cv::Mat& reference) {
    if (reference.rows != kFrameRows || reference.cols != kFrameCols)
      throw Error(Message(MessageId::registration_reference_wrong_size, {},
                          std::to_string(reference.rows) + " x " + std::to_string(reference.cols)));
  }

  BandModels& models_;
  const Mode mode_;
  const cv::Mat& flat_field_;
  const std::optional<cv::Mat>& grey_;
  cv::Mat scratch_;            // radiance before undistortion, or the corrected mosaic
  cv::Mat reference_scratch_;  // the reference radiance before undistortion
  cv::Mat green_;              // the demosaiced G plane of a mosaic
  cv::Mat copy_;               // the reference's 8-bit copy before it is turned
};

// SIFT, matching and the estimate of every file after the reference, the fallback list, and the
// planes put onto the reference frame as counts (and reflectance). It alone uses the fallback
// list.
class GroupRegistrar {
 public:
  explicit GroupRegistrar(const StackStageInputs& in)
      : in_(in),
        bands_(band_count(in.mode)),
        fallback_(initial_fallbacks(in.mode)),
        fallback_source_(initial_fallback_names(in.mode)) {}

  void begin(std::size_t index, const CaptureGroup& group, GroupProducts& out) {
    out.index = index;
    out.record = {group.prefix, group.files(), {}};
    out.notices.clear();
    out.fallbacks.clear();
    out.failure = nullptr;
    out.counts.resize(static_cast<std::size_t>(bands_));
    out.reflectance.resize(in_.reflectance ? static_cast<std::size_t>(bands_) : 0);
    placed_.assign(static_cast<std::size_t>(bands_), false);
  }

  void take(const CaptureGroup& group, const PreparedBand& band, GroupProducts& out,
            const std::atomic<bool>& abandoned) {
    if (band.calibration_notice) out.notices.push_back(message_text(*band.calibration_notice));
    if (band.sensor == kReferenceSensor) {
      for (const auto& [index, radiance] : band.planes) place(index, radiance, out);
      step(abandoned);
      features_ = ReferenceFeatures{detect_features(band.buffers->eight_bit)};
      return;
    }
    step(abandoned);
    // The registration is estimated without the fallback list and resolved with it here.
    const ProductionRegistration found = img_registration_high(
        features_, detect_features(band.buffers->eight_bit), cv::Matx33d::eye());
    const RegistrationReport report{found.outcome, found.counts};
    const std::size_t slot = sensor_offset(band.sensor);
    if (found.flag == 1) {
      fallback_[slot] = found.homography;
      fallback_source_[slot] = out.record.prefix;
    } else {
      out.fallbacks.push_back(
          {group.first_file().filename().string().substr(0, 11) + log_text(band.sensor),
           fallback_line(out.record.prefix, band.tag, report, fallback_source_[slot])});
    }
    out.record.bands.push_back({band.tag, band.sensor, report, fallback_[slot],
                                found.flag == 1 ? "" : fallback_source_[slot]});
    for (const auto& [index, radiance] : band.planes) {
      align_to_reference(radiance, fallback_[slot], aligned_, canvas_);
      place(index, aligned_, out);
    }
  }

  void finish(const CaptureGroup& group) const {
    for (int p = 0; p < bands_; ++p) {
      if (!placed_[static_cast<std::size_t>(p)]) {
        throw Error(
            Message(MessageId::capture_group_no_plane, group.first_file(), std::to_string(p)));
      }
    }
  }

 private:
  // The plane of band `band` (acquisition index), clipped to [0, 1], as counts and, with a
  // reflectance folder, as reflectance.
  void place(int band, const cv::Mat& plane, GroupProducts& out) {
    const auto p = static_cast<std::size_t>(stack_plane(band, in_.mode));
    placed_[p] = true;
    cv::Mat& counts = out.counts[p];
    counts.create(plane.size(), CV_16U);
    cv::Mat* reflectance = nullptr;
    double panel = 1, scale = 1;
    if (in_.reflectance) {
      reflectance = &out.reflectance[p];
      reflectance->create(plane.size(), CV_64F);
      panel = in_.reflectance->panel_radiance[static_cast<std::size_t>(band)];
      scale = in_.reflectance->standard_reflectances[static_cast<std::size_t>(band)];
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
  const int bands_;
  std::vector<cv::Matx33d> fallback_;
  std::vector<std::string> fallback_source_;
  std::vector<bool> placed_;
  ReferenceFeatures features_;  // of the group's reference
  cv::Mat canvas_;              // a plane warped, before it is turned
  cv::Mat aligned_;             // a plane on the reference frame
};

// Writes the planes to the product's temporary; a failure names the product.
void write_product(const PendingFile& product, const std::vector<cv::Mat>& planes, StackType type,
                   const StackGeoreferencing& georef) {
  try {
    write_stack(product.path(), planes, type, {}, georef);
  } catch (const Error& e) {
    throw e.naming(product.final_path());
  }
}

// The writing side: the fallback lines, the stacks and their tags, progress; in group order.
class GroupWriter {
 public:
  GroupWriter(const StackStageInputs& in, const fs::path& log_file, Progress& progress,
              StackStageResult& result)
      : in_(in),
        log_file_(log_file),
        progress_(progress),
        result_(result),
        tagger_(in.exiftool.exiftool_path, in.exiftool.config_path, in.exiftool_time_limit) {}

  void write(const CaptureGroup& group, const GroupProducts& products) {
    for (const std::string& notice : products.notices) log(notice);
    for (const auto& fallback : products.fallbacks) {
      write_to_log(fallback.fixed_text, log_file_);
      log(fallback.line);
    }
    if (products.failure) std::rethrow_exception(products.failure);
    result_.groups.push_back(products.record);

    const std::string& name = group.names.stack;
    PendingFile radiance_stack(in_.radiance_folder / name);
    const StackGeoreferencing georef =
        stack_georeferencing(in_.mode, control_of(in_.control, products.index));
    write_product(radiance_stack, products.counts, StackType::kUInt16, georef);
    const StackTagValues tags = read_stack_tag_values(group.file(kReferenceSensor));
    keep(radiance_stack, tagger_.tag(radiance_stack.path(), radiance_stack.final_path(), tags,
                                     in_.mode, log_file_));

    if (in_.reflectance) {
      PendingFile reflectance_stack(in_.reflectance->folder / name);
      write_product(reflectance_stack, products.reflectance, StackType::kFloat64, georef);
      keep(reflectance_stack, tagger_.tag(reflectance_stack.path(), reflectance_stack.final_path(),
                                          tags, in_.mode, log_file_));
    }

    report_progress(progress_, static_cast<double>(products.index + 1) /
                                   static_cast<double>(in_.captures.size()) * 100.0);
  }

 private:
  // A line of error.log that is also a status line.
  void log(const std::string& line) {
    write_to_log(line, log_file_);
    progress_.append_status("-> " + line + "\n");
    if (std::find(result_.products.begin(), result_.products.end(), log_file_) ==
        result_.products.end())
      result_.products.push_back(log_file_);
  }

  // The stack takes its final name tagged or not: its pixels are whole either way (ExifTool
  // rewrites a file through a copy), and one that stays untagged is named as such.
  void keep(PendingFile& stack, const std::optional<std::string>& untagged) {
    stack.commit();
    result_.products.push_back(stack.final_path());
    if (!untagged) return;
    log(message_text(Message(MessageId::stack_left_untagged, stack.final_path(), *untagged)));
    result_.untagged.push_back({stack.final_path(), *untagged});
  }

  const StackStageInputs& in_;
  fs::path log_file_;
  Progress& progress_;
  StackStageResult& result_;
  StackTagger tagger_;
};

// Every group in turn on the caller's thread: one file prepared and registered after another.
void compute_and_write_in_turn(const std::vector<CaptureGroup>& groups, BandPreparer& preparer,
                               GroupRegistrar& registrar, GroupWriter& writer) {
  const std::atomic<bool> never{false};
  BandBuffers buffers;
  PreparedBand band;
  band.buffers = &buffers;
  GroupProducts products;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    try {
      registrar.begin(g, groups[g], products);
      for (const Sensor sensor : band_order(groups[g].mode)) {
        step(never);
        preparer.prepare(groups[g], sensor, band);
        registrar.take(groups[g], band, products, never);
      }
      registrar.finish(groups[g]);
    } catch (...) {
      products.failure = std::current_exception();
    }
    writer.write(groups[g], products);
  }
}

// Three threads, each keeping its order: one prepares the next file (reading, radiance, 8-bit
// copy) while another registers the one before and puts its planes onto the frame, and the
// caller's thread writes and tags the group before that. Preparation is light beside SIFT and
// matching and fills the time they leave a core idle. A failure reaches the writer in its place;
// when the writer stops (a failure, a stop request, the operator leaving), the other two are
// abandoned at their next step.
void compute_while_writing(const std::vector<CaptureGroup>& groups, BandPreparer& preparer,
                           GroupRegistrar& registrar, GroupWriter& writer) {
  // Two sets of band buffers: one being prepared while the other is registered.
  std::array<BandBuffers, 2> buffers;
  BoundedQueue<BandBuffers*> free_buffers(buffers.size());
  for (BandBuffers& b : buffers) free_buffers.push(&b);
  BoundedQueue<PreparedBand> prepared(1);
  BoundedQueue<GroupProducts> spare(kGroupsInFlight);
  for (std::size_t k = 0; k < kGroupsInFlight; ++k) spare.push(GroupProducts{});
  BoundedQueue<GroupProducts> computed(1);
  std::atomic<bool> abandoned{false};
  std::thread preparing, registering;
  // However the writer leaves, the other two are told to stop and are waited for.
  struct OnExit {
    std::function<void()> call;
    ~OnExit() { call(); }
  } stop_and_join{[&] {
    abandoned.store(true);
    free_buffers.shut();
    prepared.shut();
    spare.shut();
    computed.shut();
    if (preparing.joinable()) preparing.join();
    if (registering.joinable()) registering.join();
  }};

  preparing = std::thread([&] {
    // Its arrays run alongside SIFT passes and have sizes of their own.
    const KeptImageBuffers::NotOnThisThread own_arrays;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const Sensor sensor : band_order(groups[g].mode)) {
        const std::optional<BandBuffers*> b = free_buffers.pop();
        if (!b) return;
        PreparedBand band;
        band.group = g;
        band.buffers = *b;
        try {
          step(abandoned);
          preparer.prepare(groups[g], sensor, band);
        } catch (const ComputationAbandoned&) {
          return;
        } catch (...) {
          band.failure = std::current_exception();
        }
        const bool failed = band.failure != nullptr;
        if (!prepared.push(std::move(band)) || failed) {
          prepared.close();
          return;
        }
      }
    }
    prepared.close();
  });

  registering = std::thread([&] {
    std::optional<GroupProducts> products;
    std::size_t taken = 0;  // files of the current group
    while (std::optional<PreparedBand> band = prepared.pop()) {
      const auto& group = groups[band->group];
      const std::size_t group_files = static_cast<std::size_t>(sensor_count(group.mode));
      if (taken == 0) {
        products = spare.pop();
        if (!products) return;
      }
      try {
        if (taken == 0) registrar.begin(band->group, group, *products);
        if (band->failure) std::rethrow_exception(band->failure);
        registrar.take(group, *band, *products, abandoned);
        free_buffers.push(band->buffers);
        if (++taken == group_files) registrar.finish(group);
      } catch (const ComputationAbandoned&) {
        return;
      } catch (...) {
        products->failure = std::current_exception();
      }
      if (taken == group_files || products->failure) {
        const bool failed = products->failure != nullptr;
        taken = 0;
        if (!computed.push(std::move(*products)) || failed) break;
      }
    }
    computed.close();
  });

  while (std::optional<GroupProducts> products = computed.pop()) {
    writer.write(groups[products->index], *products);
    spare.push(std::move(*products));
  }
}

}  // namespace

StackStageResult cal_Image(const StackStageInputs& in, Progress& progress) {
  StackStageResult result;
  const Mode mode = in.mode;
  const int bands = band_count(mode);
  const std::vector<CaptureGroup>& groups = in.captures;
  if (groups.empty()) throw Error(Message(MessageId::input_folder_no_captures));
  if (in.reflectance &&
      (in.reflectance->panel_radiance.size() < static_cast<std::size_t>(bands) ||
       in.reflectance->standard_reflectances.size() < static_cast<std::size_t>(bands))) {
    throw Error(Message(MessageId::reflectance_needs_all_bands, {}, std::to_string(bands)));
  }
  std::vector<fs::path> folders{in.radiance_folder, in.output_folder};
  if (in.reflectance) folders.push_back(in.reflectance->folder);
  for (const fs::path& folder : folders) {
    radcal::create_directory(folder);
    check_product_folder(folder);
  }
  const fs::path log_file = in.radiance_folder / "error.log";
  // What runs killed outright left behind.
  for (const fs::path& folder : folders) remove_abandoned_temporaries(folder);

  // SIFT's pyramids, and every other large array of the stage, reuse the pages of the last pass.
  const KeptImageBuffers kept_buffers;
  const cv::Mat flat_field = read_bin(in.flat_field);
  BandModels models = BandModels::read(groups.front().files(), mode);
  std::optional<cv::Mat> grey;
  if (in.grey_panel) {
    grey =
        grey_panel_normalisation(*in.grey_panel, flat_field, models.single_band(kReferenceSensor),
                                 GreyPanelOrder::kDivideFirst);
  }

  BandPreparer preparer(models, mode, flat_field, grey);
  GroupRegistrar registrar(in);
  GroupWriter writer(in, log_file, progress, result);
  if (cv::getNumThreads() > 1) {
    compute_while_writing(groups, preparer, registrar, writer);
  } else {
    compute_and_write_in_turn(groups, preparer, registrar, writer);
  }
  write_POS_txt(groups, in.output_folder);
  result.products.push_back(in.output_folder / "gps.txt");
  return result;
}

}  // namespace radcal
