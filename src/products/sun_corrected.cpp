/*
 * Writes the sun-corrected reflectance stacks. cal_sun_f averages the panel irradiance per band
 * first. For each capture group it then either records why the exposure is refused
 * (irradiance_refusal) or scales every reflectance plane by E_panel over the exposure's irradiance
 * (sun_corrected_plane). When SIF images are given, it replaces the 761 nm plane with
 * fluorescence_free_reflectance. Each stack is written under a PendingFile, tagged by one
 * StackTagger shared by all groups, and then committed. Refusals and untagged stacks go to
 * error.log in the radiance folder and to the status text, and the log joins the products only
 * once.
 */
#include "products/sun_corrected.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "formats/geotiff_stack.hpp"
#include "products/error_log.hpp"
#include "products/stack_georeferencing.hpp"
#include "products/stack_tagger.hpp"
#include "products/stack_tags.hpp"

namespace radcal {

namespace {

// Turns a 16-bit count into W m-2 sr-1 nm-1: a count of 32768 gives about 0.50001.
constexpr double kCountScale = 65535.0;
// The full-scale count is read as saturated, and such a pixel becomes NaN.
constexpr std::uint16_t kSaturatedCount = 65535;
// SIF images hold mW m-2 sr-1 nm-1, radiance planes W m-2 sr-1 nm-1.
constexpr double kSifPerRadiance = 1000.0;
constexpr int kFluorescenceBandNm = 761;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string band_label(int band) {
  // A band whose wavelength_nm is 761 gives "761nm".
  return std::to_string(wavelength_nm(band)) + "nm";
}

std::string number_text(double v) {
  // Uses the stream's default formatting, six significant digits, so 0.5 prints as "0.5".
  std::ostringstream text;
  text << v;
  return text.str();
}

// Why an exposure's irradiance cannot scale its reflectance, or none when it can.
std::optional<Message> irradiance_refusal(const SunCorrectedStageInputs& in, std::size_t k) {
  // Every refusal names the group's first file.
  const fs::path& file = in.captures[k].first_file();
  const int bands = band_count(in.mode);
  // The irradiance table needs at least the mode's band count of rows and a gain for exposure k.
  // Every row, not only the mode's bands, must then reach column k.
  if (static_cast<int>(in.irradiance.size()) < bands || k >= in.dls_gains.size())
    return Message(MessageId::sun_correction_no_irradiance, file);
  for (const auto& row : in.irradiance)
    if (k >= row.size()) return Message(MessageId::sun_correction_no_irradiance, file);
  // A saturated or silent DLS gives no irradiance to trust, whatever the matrix holds.
  if (in.dls_gains[k] != 1.0)
    return Message(MessageId::sun_correction_dls_gain, file, number_text(in.dls_gains[k]));
  // b runs in acquisition order, while the irradiance rows are in stack order, hence stack_plane.
  // The first failing band is the one reported.
  for (int b = 0; b < bands; ++b) {
    const double e = in.irradiance[static_cast<std::size_t>(stack_plane(b, in.mode))][k];
    // Written as a negation so that NaN, whose comparisons are all false, is refused along with
    // infinities, zero and negatives.
    if (!(std::isfinite(e) && e > 0.0)) {
      return Message(MessageId::sun_correction_irradiance_unusable, file, number_text(e),
                     band_label(b));
    }
  }
  return std::nullopt;
}

// The run's SIF image of a group, checked against the size of its stack.
cv::Mat read_sif_image(const fs::path& path, cv::Size size) {
  cv::Mat sif;
  try {
    // IMREAD_UNCHANGED keeps a float32 image as stored, so the type check below sees its real
    // depth.
    sif = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception& e) {
    throw Error(Message(MessageId::file_not_read, path, e.what()));
  }
  if (sif.empty() || sif.type() != CV_32FC1) throw Error(Message(MessageId::sif_unreadable, path));
  // The expected size is that of the counts plane the SIF will be subtracted from.
  if (sif.size() != size) {
    throw Error(Message(MessageId::sun_correction_sif_wrong_size, path,
                        std::to_string(sif.rows) + " x " + std::to_string(sif.cols)));
  }
  return sif;
}

}  // namespace

// Sums the first band_count values of each panel group and ignores any extra values. A shorter row
// throws with its 1-based index. Two-band example: rows [2, 4] and [4, 6] give [3, 5].
std::vector<double> panel_irradiance_mean(const std::vector<std::vector<double>>& panel,
                                          Mode mode) {
  const int bands = band_count(mode);
  if (panel.empty()) throw Error(Message(MessageId::no_panel_group));
  std::vector<double> mean(static_cast<std::size_t>(bands), 0.0);
  for (std::size_t a = 0; a < panel.size(); ++a) {
    if (panel[a].size() < mean.size()) {
      throw Error(Message(MessageId::panel_radiance_band_count, {},
                          std::to_string(panel[a].size()) + " / " + std::to_string(bands), {},
                          static_cast<int>(a) + 1));
    }
    for (std::size_t b = 0; b < mean.size(); ++b) mean[b] += panel[a][b];
  }
  for (std::size_t b = 0; b < mean.size(); ++b) {
    // The mean is divided before the check, so a zero, negative or NaN mean throws with its
    // acquisition-order band label.
    mean[b] /= static_cast<double>(panel.size());
    if (!(std::isfinite(mean[b]) && mean[b] > 0.0)) {
      throw Error(Message(MessageId::sun_correction_panel_unusable, {}, number_text(mean[b]),
                          band_label(static_cast<int>(b))));
    }
  }
  return mean;
}

// Example with factor 1.2: 0.4 gives 0.48, 0.9 gives 1.0 after the clamp, and 1.0 gives NaN
// because it was already clipped.
cv::Mat sun_corrected_plane(const cv::Mat& reflectance, double factor) {
  CV_Assert(reflectance.type() == CV_64FC1);
  cv::Mat out(reflectance.size(), CV_64FC1);
  for (int r = 0; r < reflectance.rows; ++r) {
    const double* in = reflectance.ptr<double>(r);
    double* o = out.ptr<double>(r);
    for (int c = 0; c < reflectance.cols; ++c)
      o[c] = in[c] >= 1.0 || std::isnan(in[c]) ? kNaN : std::clamp(in[c] * factor, 0.0, 1.0);
  }
  return out;
}

cv::Mat fluorescence_free_reflectance(const cv::Mat& counts761, const cv::Mat& sif_mw,
                                      double e761) {
  CV_Assert(counts761.type() == CV_16UC1 && sif_mw.type() == CV_32FC1 &&
            counts761.size() == sif_mw.size());
  cv::Mat out(counts761.size(), CV_64FC1);
  // Computed once per plane. cal_sun_f only passes an e761 that irradiance_refusal accepted as
  // finite and positive.
  const double scale = std::numbers::pi / e761;
  for (int r = 0; r < out.rows; ++r) {
    const auto* count = counts761.ptr<std::uint16_t>(r);
    const float* sif = sif_mw.ptr<float>(r);
    double* o = out.ptr<double>(r);
    for (int c = 0; c < out.cols; ++c) {
      // Otherwise the result is clamped. With count 32768, SIF 5 and e761 2: (0.50001 - 0.005) x
      // pi / 2 ≈ 0.7776. A SIF larger than the radiance gives 0.
      if (std::isnan(sif[c]) || count[c] == kSaturatedCount) {
        o[c] = kNaN;
        continue;
      }
      const double radiance = count[c] / kCountScale;
      o[c] = std::clamp((radiance - sif[c] / kSifPerRadiance) * scale, 0.0, 1.0);
    }
  }
  return out;
}

SunCorrectedStageResult cal_sun_f(const SunCorrectedStageInputs& in, Progress& progress) {
  SunCorrectedStageResult result;
  const Mode mode = in.mode;
  const int bands = band_count(mode);
  const std::vector<CaptureGroup>& groups = in.captures;
  if (groups.empty()) throw Error(Message(MessageId::input_folder_no_captures));
  // The panel mean is computed before any folder is touched, so an unusable panel throws with
  // nothing created.
  result.panel_irradiance = panel_irradiance_mean(in.panel_irradiance, mode);
  result.fluorescence_free_761 = in.sif_folder.has_value();

  radcal::create_directory(in.folder);
  check_product_folder(in.folder);
  // What runs killed outright left behind.
  remove_abandoned_temporaries(in.folder);
  const fs::path log_file = in.radiance_folder / "error.log";
  // Appends to error.log, echoes the line to the status with "-> ", and adds the log to the
  // products only the first time.
  const auto log = [&](const Message& message) {
    const std::string line = message_text(message);
    write_to_log(line, log_file);
    progress.append_status("-> " + line + "\n");
    if (std::find(result.products.begin(), result.products.end(), log_file) ==
        result.products.end())
      result.products.push_back(log_file);
  };

  const int plane761 = stack_plane(*band_of_wavelength(kFluorescenceBandNm), mode);
  StackTagger tagger(in.exiftool.exiftool_path, in.exiftool.config_path, in.exiftool_time_limit);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const CaptureGroup& group = groups[k];
    // Every group gets an entry, refused or not, so captures stays index-aligned with the groups.
    SunCorrection& correction = result.captures.emplace_back();
    correction.prefix = group.prefix;
    // The assignment stores the refusal. A refused group is logged and gets no stack, and the loop
    // goes on.
    if ((correction.refused = irradiance_refusal(in, k))) {
      log(*correction.refused);
    } else {
      correction.factors.resize(static_cast<std::size_t>(bands));
      for (int b = 0; b < bands; ++b) {
        // Factors are indexed by stack plane, and the panel mean by acquisition band b. A panel of
        // 1.2 over an exposure of 1.0 gives a factor of 1.2.
        const auto p = static_cast<std::size_t>(stack_plane(b, mode));
        correction.factors[p] = result.panel_irradiance[static_cast<std::size_t>(b)] /
                                static_cast<double>(in.irradiance[p][k]);
      }

      const fs::path source = in.reflectance_folder / group.names.stack;
      std::vector<cv::Mat> planes = read_stack_reflectance(source);
      // Unlike a refusal, a wrong plane count stops the whole stage.
      if (static_cast<int>(planes.size()) != bands) {
        throw Error(Message(MessageId::stack_too_few_bands, source, std::to_string(planes.size())));
      }
      for (std::size_t p = 0; p < planes.size(); ++p)
        planes[p] = sun_corrected_plane(planes[p], correction.factors[p]);
      // The 761 nm plane scaled above is overwritten, so its factor does not reach the written
      // stack. The counts come from the radiance stack of the same name.
      if (in.sif_folder) {
        const fs::path radiance = in.radiance_folder / group.names.stack;
        const std::vector<cv::Mat> counts = read_stack_counts(radiance);
        if (static_cast<int>(counts.size()) <= plane761) {
          throw Error(
              Message(MessageId::stack_too_few_bands, radiance, std::to_string(counts.size())));
        }
        const auto p = static_cast<std::size_t>(plane761);
        const cv::Mat sif =
            read_sif_image(*in.sif_folder / group.names.sif_image, counts[p].size());
        // Uses the exposure's own 761 nm irradiance, not the panel's.
        planes[p] = fluorescence_free_reflectance(counts[p], sif, in.irradiance[p][k]);
      }

      PendingFile stack(in.folder / group.names.stack);
      try {
        write_stack(stack.path(), planes, StackType::kFloat64, {},
                    stack_georeferencing(mode, control_of(in.control, k)));
      } catch (const Error& e) {
        // The rethrown error names the final path rather than the temporary one.
        throw e.naming(stack.final_path());
      }
      // Returns text only when tagging failed. The tags come from the group's reference-sensor
      // file.
      const std::optional<std::string> untagged =
          tagger.tag(stack.path(), stack.final_path(),
                     read_stack_tag_values(group.file(kReferenceSensor)), mode, log_file);
      // Its pixels are whole either way: ExifTool rewrites a file through a copy.
      stack.commit();
      correction.product = stack.final_path();
      result.products.push_back(stack.final_path());
      // An untagged stack is still committed and listed among the products.
      if (untagged) {
        log(Message(MessageId::stack_left_untagged, stack.final_path(), *untagged));
        result.untagged.push_back({stack.final_path(), *untagged});
      }
    }
    // Reported after every group, refused or not: group 1 of 4 reports 25.
    report_progress(progress,
                    static_cast<double>(k + 1) / static_cast<double>(groups.size()) * 100.0);
  }
  return result;
}

}  // namespace radcal
