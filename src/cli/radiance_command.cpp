// radcal radiance: the radiance of one capture file as a float TIFF, for operators checking a
// sensor and for checking the sensor models from outside.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/listing.hpp"
#include "cli/command.hpp"
#include "common/error.hpp"
#include "common/pending_file.hpp"
#include "formats/geotiff_stack.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"

namespace radcal::cli {

namespace {

// An empty flat_field or record_from path means that option was not given.
struct RadianceOptions {
  fs::path file;
  fs::path out;
  fs::path flat_field;
  fs::path record_from;
};

using NamedPlane = std::pair<std::string, cv::Mat>;

// One GeoTIFF band per plane, named by its description, in the planes' depth (float32 or
// float64). Whole at `out` or absent.
void write_float_tiff(const fs::path& out, const std::vector<NamedPlane>& planes) {
  std::vector<cv::Mat> bands;
  std::vector<std::string> descriptions;
  for (const auto& [description, plane] : planes) {
    descriptions.push_back(description);
    bands.push_back(plane);
  }
  // The first plane's depth decides the type for every band: CV_32F gives float32, any other depth
  // float64.
  const StackType type =
      bands.front().depth() == CV_32F ? StackType::kFloat32 : StackType::kFloat64;
  PendingFile file(out);
  try {
    write_stack(file.path(), bands, type, descriptions);
  } catch (const Error& e) {
    // An Error from write_stack is thrown again, naming out rather than the pending path.
    throw e.naming(out);
  }
  file.commit();
}

// Checks that the image and record files share a band tag, finds the sensor, then takes the mosaic
// or the single-band path; each writes one TIFF.
void run_radiance(const RadianceOptions& options) {
  const std::string tag = band_tag(options.file);
  // Calibration values may come from another capture of the same band. A 761nm FILE with a 750nm
  // --record-from stops here and names the record file.
  const fs::path record_file = options.record_from.empty() ? options.file : options.record_from;
  if (band_tag(record_file) != tag) {
    throw Error(record_file, "holds the record of a " + band_tag(record_file) +
                                 " sensor, but the image is a " + tag + " file");
  }

  const std::optional<Sensor> sensor = sensor_of_tag(tag);
  if (!sensor) {
    // The message lists every tag in kSensors, so it follows the sensor table.
    std::string tags;
    for (const SensorLayout& known : kSensors)
      tags += (tags.empty() ? "" : ", ") + std::string(known.tag);
    throw Error(options.file, "unknown band tag \"" + tag + "\" (expected one of " + tags + ")");
  }
  // Mosaic files refuse a flat field and yield four named planes from one record.
  if (is_mosaic(*sensor)) {
    if (!options.flat_field.empty()) {
      throw Error(options.flat_field, "a flat-field matrix applies to 761nm files only");
    }
    const MosaicRadiance L = TR460_cal_L(options.file, read_TR460_xmp(record_file));
    write_float_tiff(options.out, {{"L1", L.L1}, {"L2", L.L2}, {"L3", L.L3}, {"G", L.G}});
    return;
  }

  // Stays nullopt without --flat-field, and a flat field is accepted only for the reference
  // sensor.
  std::optional<cv::Mat> flat_field;
  if (!options.flat_field.empty()) {
    if (*sensor != kReferenceSensor) {
      throw Error(options.flat_field, "a flat-field matrix applies to 761nm files only");
    }
    flat_field = read_bin(options.flat_field);
  }
  const cv::Mat L = KV730_cal_L(options.file, flat_field, read_KV730_xmp(record_file, *sensor));
  write_float_tiff(options.out, {{"L", L}});
}

// Order 30 is shared with pick, so the two keep the order they registered in.
const CommandRegistration registration(30, [](CLI::App& app) {
  auto options = std::make_shared<RadianceOptions>();
  CLI::App* command = app.add_subcommand(
      "radiance",
      "Radiance of one capture file as a float TIFF: one band for a 750nm, 761nm or 778nm file "
      "(float32 with a flat-field matrix, float64 without), four float64 bands L1, L2, L3, G for "
      "a NIR01 or NIR02 file. The sensor is chosen by the file's band tag; the exposure time and "
      "gain come from the file itself.");
  command->add_option("FILE", options->file, "Capture file (KV730_NNNN_TAG.tif)")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("--out", options->out, "Output TIFF")->required();
  command
      ->add_option("--flat-field", options->flat_field,
                   "Flat-field matrix file (601 x 800 float32) for a 761nm file. Without it a "
                   "761nm file is corrected with its vignetting polynomial instead.")
      ->check(CLI::ExistingFile);
  command
      ->add_option("--record-from", options->record_from,
                   "Capture file of the same band whose calibration values to use (default: FILE "
                   "itself), as a run takes them from its first capture group")
      ->check(CLI::ExistingFile);
  command->callback([options] { run_radiance(*options); });
});

}  // namespace

}  // namespace radcal::cli
