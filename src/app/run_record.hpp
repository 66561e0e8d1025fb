#pragma once
// The record of one run, run.json in the output folder: what was asked, what was read, how every
// band was registered (and what it fell back to), the panel radiance, the irradiance, the wall
// time of each stage and every product written. The quality report and later tools read it; new
// fields may be added, so readers ignore what they do not know.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.hpp"

namespace radcal {

// The run record's name in the output folder.
inline constexpr const char* kRunRecordName = "run.json";

// Raised whenever a field changes meaning; adding a field keeps the version.
inline constexpr int kRunRecordVersion = 1;

struct StageTime {
  std::string stage;  // cal_gray_L, cal_DIS, cal_Image, cal_SIF
  double seconds = 0;
};

struct RunRecord {
  std::string started, finished;  // local time, "YYYY-MM-DD HH:MM:SS"
  RunOutcome outcome = RunOutcome::Failed;
  Settings settings;  // as the run found them
  Flight flight;      // as the run read it: its exposures and panel capture groups
  std::vector<std::string> status_lines;

  // Where the panel homographies came from: "registered in this run", "review windows" (picked
  // with them), or "given" (a region file's homographies).
  std::string panel_homographies_from;
  std::optional<PanelHomographies> panel_homographies;
  std::optional<PanelRegistrationReports> panel_registration;
  std::optional<PanelRadiance> panel_radiance;
  std::optional<IrradianceStageResult> irradiance;
  std::vector<CaptureGroupRegistration> captures;
  std::vector<StageTime> stages;
  std::vector<fs::path> products;
  std::vector<UntaggedStack> untagged;  // stacks kept without their tags
  // The correction factors of every exposure, when sun-corrected reflectance was asked for.
  std::optional<SunCorrectedStageResult> sun_corrected;
  // Where every exposure lay on the ground, when the run got as far as placing them.
  std::optional<FlightGeometry> georeferencing;
};

struct FallbackSummary {
  int panel_tiles = 0;  // tiles registered (with a known outcome)
  int panel_fallbacks = 0;
  int capture_bands = 0;
  int capture_fallbacks = 0;
  std::vector<std::string> lines;  // one per fallback, as in error.log
};

FallbackSummary summarise_fallbacks(const RunRecord& record);

// One line: "registration: 8 of 8 panel tiles and 48 of 48 capture bands estimated" or
// "registration fallbacks: 2 of 8 panel tiles, 0 of 48 capture bands (see error.log)".
std::string fallback_summary_line(const FallbackSummary& summary);

nlohmann::json run_record_json(const RunRecord& record);

// Writes run.json into the output folder whole, through a PendingFile. Throws Error naming the
// file when it cannot.
void write_run_record(const fs::path& output_folder, const RunRecord& record);

// A run record as read back from run.json: every field a reader of the record relies on, checked
// for presence and type. Optional members are those a record leaves null or out when the run
// did not make them.
struct RecordedRun {
  int record_version = 0;
  std::string program_version, started, finished, outcome;

  struct RecordedSettings {
    std::optional<fs::path> input_folder, output_folder, flat_field, grey_panel;
    std::string mode;
    int channel_num = 0;
    bool reflectance = false, irradiance = false, sif = false, fixed_point = false;
    bool stop_on_panel_fallback = false;
    bool sun_corrected_reflectance = false;  // false in records written before it existed
    std::vector<std::pair<int, double>> standard_reflectances;  // (band nm, value), as recorded
    std::string exiftool;
    std::optional<fs::path> dem;  // none also in records written before it existed
    bool maps = false;            // false in records written before it existed
  } settings;

  struct Registration {
    std::string outcome;
    int reference_descriptors = 0, other_descriptors = 0, good_matches = 0, inliers = 0;
  };
  struct CaptureBand {
    std::string band;
    Registration registration;
    std::optional<std::string> fallback;
  };
  struct Capture {
    std::string prefix;
    std::vector<fs::path> files;
    std::vector<CaptureBand> bands;
  };
  std::vector<Capture> captures;

  struct PanelTile {
    int tile = 0;  // index into its group's files
    std::string band;
    std::optional<Homography> homography;
    std::optional<Registration> registration;
    std::optional<std::string> fallback;
    std::optional<PanelRect> region;
    std::vector<std::array<int, 2>> found_panel;  // composite canvas points; empty when given
  };
  struct PanelGroup {
    std::string prefix;
    std::vector<fs::path> files;
    std::vector<PanelTile> tiles;
    std::optional<std::vector<double>> radiance;  // acquisition band order
  };
  struct Panel {
    std::vector<int> bands;
    std::string homographies_from;
    std::optional<std::string> regions_from;
    std::vector<PanelGroup> groups;
    std::optional<std::vector<double>> radiance_mean;
  };
  std::optional<Panel> panel;

  struct Fallbacks {
    int panel_tiles = 0, panel_fallbacks = 0, capture_bands = 0, capture_fallbacks = 0;
    std::string summary;
    std::vector<std::string> lines;
  } fallbacks;

  struct Irradiance {
    std::vector<int> bands;                   // the rows' bands, nm
    std::vector<std::vector<double>> values;  // one row per band, one column per capture group
  };
  std::optional<Irradiance> irradiance;

  // The reflectance scaled with each exposure's irradiance.
  struct SunCorrected {
    std::vector<int> bands;  // the factors' bands, nm (stack order)
    bool fluorescence_free_761 = false;
    struct Capture {
      std::string prefix;
      std::optional<std::vector<double>> factors;  // E_panel / E_exposure per band; none: refused
      std::optional<std::string> refused;
    };
    std::vector<Capture> captures;
  };
  std::optional<SunCorrected> sun_corrected;  // absent from records written before it existed

  // Where every exposure lay on the ground; none when the run did not get as far as placing them,
  // also in records written before it existed.
  std::optional<FlightGeometry> georeferencing;

  std::vector<StageTime> stages;
  std::vector<fs::path> products;  // relative to the output folder, inside it
  struct Untagged {
    fs::path product;  // relative to the output folder, inside it
    std::string reason;
  };
  std::vector<Untagged> untagged;  // absent from records written before stacks could be kept so
  std::vector<std::string> status_lines;
};

// Reads and checks the run.json of `output_folder`. Throws Error naming run.json and the field
// ("settings.mode", "products[3]") that is missing, of the wrong type, or (for a product) points
// outside the output folder. A record of another record_version is read where its fields allow,
// and the version is named when one does not.
RecordedRun read_run_record(const fs::path& output_folder);

// Adds `products` (files inside `output_folder`, made after its run: the maps `radcal maps` lays)
// to the products its run.json lists, each once, the rest of the record as it was; run.json is
// written whole again. Throws Error naming run.json when it cannot be read or written.
void add_recorded_products(const fs::path& output_folder, const std::vector<fs::path>& products);

// The program's version, as `radcal --version` shows it.
const char* program_version();

}  // namespace radcal
