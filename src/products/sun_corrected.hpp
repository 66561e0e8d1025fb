#pragma once
// Reflectance that follows the sun. The reflectance stacks scale every exposure with the panel's
// radiance, measured once at the panel shots; when the sun drifts between those shots and an
// exposure, the stack is off by the same ratio. This stage writes the reflectance stacks once
// more, each band multiplied by the irradiance at the panel over the irradiance at the exposure,
// and, given the run's SIF images, the 761 nm plane free of fluorescence.

#include <chrono>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "common/messages.hpp"
#include "common/progress.hpp"
#include "formats/ground_control.hpp"
#include "products/band_stacks.hpp"
#include "products/exiftool_placement.hpp"
#include "products/exiftool_process.hpp"

namespace radcal {

namespace fs = std::filesystem;

struct SunCorrectedStageInputs {
  std::vector<CaptureGroup> captures;  // the flight's exposures: names and tag sources
  fs::path reflectance_folder;         // the run's reflectance stacks
  fs::path radiance_folder;            // the run's radiance stacks; holds error.log
  fs::path folder;                     // created when missing: the corrected stacks
  // The run's SIF images: the 761 nm plane becomes (L - SIF) pi / E. None: it is scaled like
  // the others, fluorescence included.
  std::optional<fs::path> sif_folder;
  Mode mode = Mode::kThreeBand;
  // The irradiance stage's results: bands in stack order x capture groups, panel capture groups x
  // bands in acquisition order, both W m-2 nm-1; and the DLS gain of every capture group.
  std::vector<std::vector<float>> irradiance;
  std::vector<std::vector<double>> panel_irradiance;
  std::vector<double> dls_gains;
  ExifToolLocations exiftool;
  std::chrono::milliseconds exiftool_time_limit = kExifToolTimeLimit;  // per ExifTool command
  // The ground control points of each capture, in capture order (see StackStageInputs).
  std::vector<GroundControl> control;
};

// One exposure's correction.
struct SunCorrection {
  std::string prefix;  // capture prefix of the group
  // E_panel / E_exposure per stack plane; empty when the exposure's irradiance was refused.
  std::vector<double> factors;
  std::optional<Message> refused;  // why the exposure has no corrected stack
  fs::path product;                // the corrected stack; empty when none was written
};

struct SunCorrectedStageResult {
  bool fluorescence_free_761 = false;    // the 761 nm planes were computed with the SIF images
  std::vector<double> panel_irradiance;  // E_panel per band, acquisition order, W m-2 nm-1
  std::vector<SunCorrection> captures;   // one per capture group, in capture order
  std::vector<fs::path> products;        // corrected stacks, and error.log once a line went in
  std::vector<UntaggedStack> untagged;
};

// E_panel per band in acquisition order: the mean over the panel capture groups of the panel
// irradiance, as the workbook's panel sheet holds it. Throws Error for a band whose mean is not a
// positive number or a table without the mode's bands.
std::vector<double> panel_irradiance_mean(const std::vector<std::vector<double>>& panel, Mode mode);

// A reflectance plane (CV_64F) times `factor`, clipped to [0, 1] as the reflectance stacks are.
// A pixel the reflectance stack holds clipped at 1 is NaN: its value before the clip is unknown.
cv::Mat sun_corrected_plane(const cv::Mat& reflectance, double factor);

// The 761 nm reflectance free of fluorescence, (L - SIF / 1000) pi / E761, clipped to [0, 1]
// (CV_64F): L = count / 65535 in W m-2 sr-1 nm-1, SIF in mW m-2 sr-1 nm-1 (CV_32F), E761 in
// W m-2 nm-1. NaN where the SIF is NaN (no data) and where the count is saturated.
cv::Mat fluorescence_free_reflectance(const cv::Mat& counts761, const cv::Mat& sif_mw, double e761);

// The stage, after the stack and SIF stages: one stack per capture group, under the name of its
// reflectance stack, with the same planes and tags. An exposure whose irradiance is missing or
// refused (not a positive number in some band, or a DLS gain other than 1) gets no stack, a status
// line and an error.log line, and the others go on. Each stack is written and tagged under a
// temporary name and takes its final name only when whole; one ExifTool cannot tag is kept
// untagged, as the stack stage keeps it. Throws Error for a panel irradiance that cannot scale
// anything and for a stack or SIF image that cannot be read.
SunCorrectedStageResult cal_sun_f(const SunCorrectedStageInputs& inputs, Progress& progress);

}  // namespace radcal
