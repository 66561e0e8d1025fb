// `radcal simulate`: writes a synthetic KV730 flight with its ground truth.

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/simulate_options.hpp"
#include "sim/simulator.hpp"

namespace radcal::cli {

namespace {

// The panel the panel groups look at, and the ground round it.
void add_panel_scene_options(CLI::App& command, sim::PanelSceneOptions& scene,
                             std::vector<double>& offset, std::string& second_object) {
  // Bound straight to the scene fields, so the default shown in help is the value
  // PanelSceneOptions starts with; the side must lie within 0.5 to 10 metres.
  command.add_option("--panel-side", scene.side_m, "Side of the panel's reflective square, metres")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 10.0));
  command
      .add_option("--panel-rotation", scene.rotation_deg,
                  "Turn of the panel's sides from north, degrees clockwise")
      ->capture_default_str();
  // Takes exactly two numbers split at the comma: "--panel-offset 3,-2" fills the vector with 3
  // and -2, which the callback copies to north and east.
  command
      .add_option("--panel-offset", offset,
                  "NORTH,EAST: metres the panel lies from the place the rig hovers over")
      ->expected(2)
      ->delimiter(',');
  command
      .add_option("--panel-brightness", scene.brightness,
                  "Factor on the panel's reflectance in every band (and so on the standard "
                  "reflectances the truth gives)")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 1.9));
  command.add_flag("--bright-soil", scene.bright_soil, "Lay the panel on a patch of bright soil");
  command.add_flag("--road", scene.road, "A pale gravel road runs past the panel");
  // Kept as text and turned into a SecondObject by second_object_of once parsing is done.
  command
      .add_option("--second-object", second_object,
                  "A second bright object beside the panel: one that is not square, a square "
                  "with a blotched surface, or a second panel alike")
      ->capture_default_str()
      ->check(
          CLI::IsMember({"none", "strip", "disc", "triangle", "textured-square", "second-panel"}));
  // The flag's callback clears scene.panel; the count CLI11 passes is ignored.
  command.add_flag(
      "--no-panel", [&scene](std::int64_t) { scene.panel = false; },
      "No panel on the ground (panel finding must say so); no panel-regions.json");
}

// Compares the name with second_object_name of each value other than kNone; "none" and any name
// matching none of them give kNone.
sim::SecondObject second_object_of(const std::string& name) {
  for (const auto object :
       {sim::SecondObject::kStrip, sim::SecondObject::kDisc, sim::SecondObject::kTriangle,
        sim::SecondObject::kTexturedSquare, sim::SecondObject::kSecondPanel}) {
    if (name == sim::second_object_name(object)) return object;
  }
  return sim::SecondObject::kNone;
}

const CommandRegistration kSimulate(40, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "simulate",
      "Write a synthetic KV730 flight (captures, panel groups, flat-field, grey panel, panel "
      "regions) and its ground truth into a folder");
  // The parse targets live in shared_ptrs captured by the callback, which runs after this lambda
  // has returned.
  auto options = std::make_shared<sim::SimulateOptions>();
  auto mode = std::make_shared<std::string>("all");
  auto offset = std::make_shared<std::vector<double>>();
  auto second_object = std::make_shared<std::string>("none");
  command->add_option("--out", options->out, "Folder to write the flight into")->required();
  add_flight_options(*command, *options, *mode);
  add_panel_scene_options(*command, options->panel_scene, *offset, *second_object);
  command->callback([options, mode, offset, second_object] {
    // mode and second_object are converted here because CLI11 only fills them during parsing,
    // after registration.
    options->mode = *mode_named(*mode);
    // There are two values only when --panel-offset was given; otherwise the scene keeps its own
    // offsets.
    if (offset->size() == 2) {
      options->panel_scene.north_offset_m = (*offset)[0];
      options->panel_scene.east_offset_m = (*offset)[1];
    }
    options->panel_scene.second_object = second_object_of(*second_object);
    // Its summary gives the file counts printed below.
    const auto summary = run_simulation(*options);
    fmt::print("Simulated flight written to {}\n", options->out.string());
    fmt::print("  {} capture files in input/, {} panel files in panel/, truth in truth/\n",
               summary.capture_files, summary.panel_files);
  });
});

}  // namespace

}  // namespace radcal::cli
