// radcal register: registers one capture file onto a 761 nm file and prints what decided it.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>

#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "cli/command.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "panel/panel_registration.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "registration/alignment.hpp"
#include "registration/default_homographies.hpp"
#include "registration/img_registration_high.hpp"

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

// Empty flat_field and aligned strings mean those options were not given; panel chooses which of
// the two registrations runs.
struct RegisterOptions {
  fs::path reference;
  fs::path other;
  bool panel = false;
  std::string flat_field;
  std::string aligned;
};

// The sensor of a band file, which picks its model and its default fallback; the reference
// sensor is none of them.
Sensor sensor_to_register(const fs::path& file) {
  // Accepts only a tag that names a sensor other than the reference. The refusal lists the others
  // from kAllSensors, so it follows the sensor table.
  const std::string tag = band_tag(file);
  const std::optional<Sensor> sensor = sensor_of_tag(tag);
  if (!sensor || *sensor == kReferenceSensor) {
    std::string others;
    for (Sensor s : kAllSensors)
      if (s != kReferenceSensor)
        others += (others.empty() ? "" : ", ") + std::string(kSensors[s].tag);
    throw Error(file, "band tag \"" + tag + "\" is not one of " + others + ": nothing to register");
  }
  return *sensor;
}

// What a run registers: radiance, or the demosaiced G plane of the mosaic radiance model.
cv::Mat production_image(const fs::path& file, Sensor sensor) {
  // Mosaic files give the G plane of their radiance, and single-band files get no flat field; only
  // the reference is flat-fielded.
  if (is_mosaic(sensor)) return TR460_cal_L(file, read_TR460_xmp(file)).G;
  return KV730_cal_L(file, std::nullopt, read_KV730_xmp(file, sensor));
}

// Whole under its final name or absent.
void write_aligned(const fs::path& path, const cv::Mat& aligned) {
  // The image goes to the pending path and reaches path only after commit.
  PendingFile file(path);
  bool written = false;
  try {
    // imwrite can throw or return false, so both are turned into an Error that names the path.
    written = cv::imwrite(file.path().string(), aligned);
  } catch (const cv::Exception& e) {
    throw Error(path, std::string("cannot be written: ") + e.what());
  }
  if (!written) throw Error(path, "cannot be written");
  file.commit();
}

// Three rows of three numbers in row-major order, e.g. the identity gives
// [[1,0,0],[0,1,0],[0,0,1]].
nlohmann::ordered_json homography_json(const cv::Matx33d& homography) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int r = 0; r < 3; ++r)
    rows.push_back({homography(r, 0), homography(r, 1), homography(r, 2)});
  return rows;
}

// ordered_json keeps these keys in the order written here.
nlohmann::ordered_json counts_json(const RegistrationCounts& counts) {
  return {{"reference_descriptors", counts.reference_descriptors},
          {"other_descriptors", counts.other_descriptors},
          {"good_matches", counts.good_matches},
          {"inliers", counts.inliers}};
}

// Both registrations work on the 761 nm grid; name the file when it is something else.
void require_frame(const fs::path& file, const cv::Mat& image) {
  // Checked on the reference before any registration work, so a wrong-sized file is named instead
  // of failing later.
  if (image.rows != kFrameRows || image.cols != kFrameCols)
    throw Error(file, "is " + std::to_string(image.rows) + " x " + std::to_string(image.cols) +
                          ", not a 600 x 800 image of the 761 nm sensor");
}

// Builds a report that starts with the inputs and the chosen registration, fills in homography,
// outcome and counts from whichever branch runs, and prints it as indented JSON only after any
// aligned file has been written.
void run_register(const RegisterOptions& options) {
  nlohmann::ordered_json report = {{"reference", options.reference.string()},
                                   {"other", options.other.string()},
                                   {"registration", options.panel ? "panel" : "production"}};
  cv::Mat aligned;
  // The reference is read as raw panel counts rather than radiance, and the other file goes by
  // path to register_panel_tile; the aligned image always comes back but is written only with
  // --aligned.
  if (options.panel) {
    // The panel stage's own registration of one tile.
    const cv::Mat reference = read_raw_panel_image(options.reference);
    require_frame(options.reference, reference);
    const PanelTileRegistration found =
        register_panel_tile(reference, options.other, sensor_to_register(options.other));
    report["homography"] = homography_json(to_matx(found.homography));
    report["outcome"] = outcome_name(found.report.outcome);
    report["counts"] = counts_json(found.report.counts);
    aligned = found.aligned;
  } else {
    // Checked before any file is read.
    if (options.flat_field.empty())
      throw Error("register: --flat-field is needed to compute radiance (or give --panel)");
    // Refuses a band it cannot register, before any work.
    const Sensor sensor = sensor_to_register(options.other);
    const cv::Mat reference = KV730_cal_L(options.reference, read_bin(options.flat_field),
                                          read_KV730_xmp(options.reference, kReferenceSensor));
    require_frame(options.reference, reference);
    const cv::Mat other = production_image(options.other, sensor);
    // The fallback comes from the all-band defaults at the sensor's offset, whatever mode the
    // capture was taken in.
    const cv::Matx33d fallback = initial_fallbacks(Mode::kAllBand).at(sensor_offset(sensor));
    // Both images are in radiance here: a flat-fielded reference and the production image of the
    // other band.
    const ProductionRegistration found = img_registration_high(reference, other, fallback);
    report["homography"] = homography_json(found.homography);
    report["flag"] = found.flag;
    report["outcome"] = outcome_name(found.outcome);
    report["counts"] = counts_json(found.counts);
    // The image is warped onto the reference frame only when an output path was given.
    if (!options.aligned.empty()) aligned = align_to_reference(other, found.homography);
  }
  // A failed write throws before the report is printed, so a printed report with an aligned key
  // means the file exists.
  if (!options.aligned.empty()) {
    write_aligned(options.aligned, aligned);
    report["aligned"] = options.aligned;
  }
  fmt::print("{}\n", report.dump(2));
}

// Order 40 places register after the order-30 commands in --help.
const CommandRegistration registration{
    40, [](CLI::App& app) {
      // Held by the callback, so the option targets outlive this setup lambda.
      auto options = std::make_shared<RegisterOptions>();
      CLI::App* command = app.add_subcommand(
          "register",
          "Register one capture file (750nm, 778nm, NIR01, NIR02) onto a 761 nm file and print the "
          "homography, the success flag and the counts that decided it, as JSON.");
      command->add_option("REFERENCE", options->reference, "the 761 nm capture file")->required();
      command->add_option("OTHER", options->other, "the capture file to register")->required();
      command->add_flag("--panel", options->panel,
                        "register the raw counts as panel picking does (G plane of the demosaiced "
                        "mosaic for NIR files), with the panel registration");
      command->add_option("--flat-field", options->flat_field,
                          "flat-field matrix of the 761 nm sensor (needed without --panel)");
      command->add_option(
          "--aligned", options->aligned,
          "write the registered image, aligned onto the 761 nm frame, to this TIFF");
      command->callback([options] { run_register(*options); });
    }};

}  // namespace

}  // namespace radcal::cli
