/*
 * Registers the options of a simulated KV730 flight on a CLI11 command and runs the simulator with
 * a terminal progress bar. Most options bind straight to fields of SimulateOptions, so those
 * fields' initial values are the defaults help shows; --mode binds to a caller's string that the
 * caller converts after parsing. --dls-yaw-bias and --origin use their own callbacks, which check
 * the values and set the field only when every check passes, and --far-red-sif sets the SIF shape
 * through a flag callback. The command and every bound object must outlive parsing, since CLI11
 * writes through the references.
 */
#include "cli/simulate_options.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "cli/terminal_progress.hpp"

namespace radcal::cli {

namespace {

// Camera:STD is read as a scalar: at most 19 characters before the closing tag.
const CLI::Validator kStdText(
    [](std::string& value) -> std::string {
      // An empty return means valid, as CLI11 validators signal; any other text is the error
      // shown.
      if (value.empty() || value.size() > 19) return "must have 1 to 19 characters";
      // Accepts only 0x21 to 0x7E, printable ASCII without the space, and refuses the three
      // characters that XML markup reserves.
      for (char c : value)
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>' || c == '&')
          return "must be printable ASCII without blanks, <, > or &";
      return "";
    },
    "TEXT");

}  // namespace

void add_flight_options(CLI::App& command, sim::SimulateOptions& options, std::string& mode) {
  command.add_option("--captures", options.captures, "Number of exposures")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  command.add_option("--mode", mode, "all: five sensors per exposure; three: 750/761/778 nm")
      ->capture_default_str()
      ->check(CLI::IsMember({"all", "three"}));
  command.add_option("--panel-groups", options.panel_groups, "Capture groups over the panel")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  command.add_option("--lines", options.lines, "Parallel flight lines")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  command.add_option("--seed", options.seed, "Random seed; the same seed gives the same flight")
      ->capture_default_str();
  command
      .add_option("--std", options.std_value, "Camera:STD value: bas (heading correction) or other")
      ->capture_default_str()
      ->check(kStdText);
  command.add_flag("--long-names", options.long_names,
                   "Name files KV730_NNNN_(YYYY-MM-DD)_TAG.tif");
  command
      .add_option("--drift", options.irradiance_drift_pct_per_min,
                  "The sun's drift in percent per minute, compounded from the flight's start (the "
                  "panel groups hover ten minutes before it); 0: a steady sun")
      ->capture_default_str()
      ->check(CLI::Range(-20.0, 20.0));
  command.add_flag(
      "--far-red-sif", [&options](std::int64_t) { options.sif_shape = sim::kFarRedSif; },
      "SIF at 750 and 778 nm as a canopy emits it (1.25 and 0.6 times that at 761 nm) instead "
      "of equal to it");
  command
      .add_option("--gps-noise", options.gps_noise_m,
                  "Sigma of Gaussian noise on the written GPS position, north and east, metres")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 100.0));
  command
      .add_option(
          "--dls-yaw-bias",
          [&options](const CLI::results_t& r) {
            double v = 0;
            // Needs exactly one value, parsed as a double and strictly between -180 and 180: 180
            // itself is refused, and so is NaN, for which the negated test is true. Returning
            // false makes CLI11 refuse the value, and dls_yaw_bias_deg is then left untouched.
            if (r.size() != 1 || !CLI::detail::lexical_cast(r[0], v) || !(v > -180 && v < 180))
              return false;
            options.dls_yaw_bias_deg = v;
            return true;
          },
          "The DLS compass's yaw offset from the true heading, degrees (-180 to 180); 2.5 "
          "without it")
      ->type_name("FLOAT");
  command
      .add_option("--dls-attitude-noise", options.dls_attitude_noise_deg,
                  "Sigma of Gaussian noise on the written DLS pitch and roll, degrees")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 30.0));
  command
      .add_option(
          "--origin",
          [&options](const CLI::results_t& r) {
            double latitude = 0, longitude = 0;
            // Both values must parse, with latitude within ±80 and longitude within ±180, both
            // ends included: "--origin 30.5 114.3" sets {30.5, 114.3}, while "--origin 81 0" is
            // refused.
            if (r.size() != 2 || !CLI::detail::lexical_cast(r[0], latitude) ||
                !CLI::detail::lexical_cast(r[1], longitude) || !(std::abs(latitude) <= 80) ||
                !(std::abs(longitude) <= 180))
              return false;
            options.origin = std::array<double, 2>{latitude, longitude};
            return true;
          },
          "WGS 84 latitude and longitude (degrees, -80 to 80 and -180 to 180) of the point the "
          "flight is laid out from; 30.5 114.3 without it")
      ->type_name("LAT LON")
      ->expected(2);
  command.add_flag("--poor-nir-panel-texture", options.poor_nir_panel_texture,
                   "The NIR01 and NIR02 modules see no texture round the panel, so their panel "
                   "images cannot be registered (to try the fallback reports)");
}

// The progress bar lives only for this call; its destructor ends the bar's line before the summary
// is returned.
sim::SimulationSummary run_simulation(const sim::SimulateOptions& options) {
  TerminalProgress progress("simulating ");
  return sim::simulate_flight(options, progress);
}

}  // namespace radcal::cli
