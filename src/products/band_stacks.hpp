#pragma once
// The stack stage: every capture group of the input folder becomes one registered band stack of
// radiance (16-bit counts), and optionally one of reflectance (64-bit floats), tagged from the
// group's 761 nm file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <string>

#include "capture/band_layout.hpp"
#include "capture/capture_group.hpp"
#include "common/progress.hpp"
#include "formats/ground_control.hpp"
#include "products/exiftool_placement.hpp"
#include "products/exiftool_process.hpp"
#include "registration/registration_report.hpp"

namespace radcal {

namespace fs = std::filesystem;

// What reflectance stacks are made with.
struct ReflectanceInputs {
  fs::path folder;  // created when missing
  // Acquisition band order, at least the mode's bands.
  std::vector<double> panel_radiance;
  std::vector<double> standard_reflectances;
};

struct StackStageInputs {
  std::vector<CaptureGroup> captures;            // the flight's exposures, read
  fs::path radiance_folder;                      // created when missing; holds error.log
  std::optional<ReflectanceInputs> reflectance;  // none: no reflectance stacks
  fs::path flat_field;                           // flat-field matrix file
  std::optional<fs::path> grey_panel;            // grey-panel image
  Mode mode = Mode::kThreeBand;
  fs::path output_folder;  // receives gps.txt
  ExifToolLocations exiftool;
  std::chrono::milliseconds exiftool_time_limit = kExifToolTimeLimit;  // per ExifTool command
  // The ground control points of each capture, in capture order: a capture without any (a run
  // that georeferenced nothing, an exposure left out) gives a stack not placed on the ground.
  std::vector<GroundControl> control;
};

// How one band file of a capture group was registered and what it was aligned with.
struct BandRegistration {
  std::string band;                // band tag of the file
  Sensor sensor = Sensor::k750nm;  // the sensor of the file
  RegistrationReport report;
  cv::Matx33d homography;  // the homography the band was aligned with
  // Empty when estimated; else the slot entry used: "Default A", "Default C", or the capture
  // prefix of the group whose estimate it kept.
  std::string fallback;
};

struct CaptureGroupRegistration {
  std::string prefix;  // capture prefix of the group's first file
  std::vector<fs::path> files;
  std::vector<BandRegistration> bands;  // in file order, the 761 nm file left out
};

// A stack kept without its tags: ExifTool was lost on it and could not tag it after a restart.
struct UntaggedStack {
  fs::path product;
  std::string reason;  // what ExifTool said, or how it ended
};

struct StackStageResult {
  std::vector<CaptureGroupRegistration> groups;
  std::vector<fs::path> products;       // stacks, gps.txt and error.log, in the order written
  std::vector<UntaggedStack> untagged;  // in the order written
};

// The stack stage. Writes the stacks group by group (an interrupted run keeps the finished ones),
// the error log lines of bands that fall back to an earlier homography (the fixed text, then one
// naming the outcome and its counts, which is also a status line), and gps.txt at the end. Progress
// after every group. Each stack is written and tagged under a temporary name and takes its final
// name only when whole, so a failure or an interrupt leaves no partial stack. A stack ExifTool
// cannot tag even after a restart is kept untagged, with an error log line and a status line,
// and the stage goes on. Throws Error for an input folder without whole capture groups and for
// anything that cannot be read or written.
StackStageResult cal_Image(const StackStageInputs& inputs, Progress& progress);

}  // namespace radcal
