#pragma once
// The ground round the calibration panel while the rig hovers over it: the panel (its size, turn,
// place and brightness may vary) and, on request, ground that a panel finder could take for it:
// a patch of bright soil under the panel, a pale gravel road past it, and a second bright object:
// one that is not square, a bright square whose surface is textured, or a second panel alike.

#include <array>
#include <cstdint>
#include <string>

#include "sim/scene.hpp"

namespace radcal::sim {

enum class SecondObject { kNone, kStrip, kDisc, kTriangle, kTexturedSquare, kSecondPanel };

// "none", "strip", "disc", "triangle", "textured-square", "second-panel".
const char* second_object_name(SecondObject object);

// The defaults lay the flight's usual panel: 3 m, sides along north and east, no distractors.
struct PanelSceneOptions {
  bool panel = true;          // false: nothing on the ground is the panel
  double side_m = 3.0;        // side of the panel's reflective square
  double rotation_deg = 0.0;  // turn of its sides from north and east, clockwise seen from above
  // Where the panel lies from its planned place, metres; the rig hovers over the planned place,
  // so this moves the panel in the images.
  double north_offset_m = 0.0, east_offset_m = 0.0;
  double brightness = 1.0;  // multiplies the panel's reflectance in every band
  bool bright_soil = false;
  bool road = false;
  SecondObject second_object = SecondObject::kNone;
};

// One varied scene of a series, drawn from (seed, index): side 1.5 to 4.5 m, any turn, placed up
// to a few metres off the hover point, brightness 0.6 to 1.4, and each kind of distracting
// ground with a fair chance. Every panel stays whole inside every band's view.
PanelSceneOptions varied_panel_scene(std::uint64_t seed, int index);

// A short description for logs: "side 2.4 m, turned 37 deg, ..., road, disc".
std::string describe(const PanelSceneOptions& options);

struct GroundPoint {
  double north = 0, east = 0;  // metres
};

// The reflective square of the panel on the ground.
struct PanelPlacement {
  GroundPoint centre;
  double side_m = 3.0;
  double rotation_deg = 0.0;

  // The four corners of the reflective square, in order round it.
  std::array<GroundPoint, 4> corners() const;
};

// Paints the distracting ground the options ask for round the placement, then the panel with its
// thin dark frame (unless the options say there is none), onto the scene. `reflectance` is the
// panel's reflectance per acquisition band, brightness already applied. `seed` varies the
// distractors' shapes and places.
void lay_panel_scene(GroundScene& scene, const PanelPlacement& placement,
                     const PanelSceneOptions& options, const std::array<double, 8>& reflectance,
                     std::uint64_t seed);

}  // namespace radcal::sim
