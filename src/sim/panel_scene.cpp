/*
 * Paints a calibration panel and optional distracting ground into a GroundScene's texel grid, and
 * draws the random options for a series of varied panel scenes. lay_panel_scene drives the
 * painting: one sequential Random stream feeds bright soil, then the road, then the second object,
 * and a distractor takes draws only when it is enabled. The panel is painted last, so it
 * overwrites whatever lies beneath it. Shape noise comes from separate cv::RNG generators keyed by
 * the seed and a per-purpose stream value. Box, for_each_cell and Axes turn metric shapes into
 * visits of the grid's cells.
 */
#include "sim/panel_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "sim/random.hpp"

namespace radcal::sim {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Frame width in metres on each side of the reflective square, so a 3 m panel covers 3.3 m in all.
constexpr double kFrameM = 0.15;  // the panel's dark frame
constexpr float kFrameReflectance = 0.04f;

// Reflectance in texel channel order (NIR, 450, 720, 555, 660, 840 nm).
using Spectrum = std::array<float, 6>;
// At unit brightness these spectra stay under paint's 0.95 cap; kTarp serves every second object
// except the second panel, which takes the panel's own reflectance.
constexpr Spectrum kBrightSoil = {0.58f, 0.35f, 0.55f, 0.45f, 0.52f, 0.60f};  // dry sand
constexpr Spectrum kGravel = {0.45f, 0.32f, 0.43f, 0.37f, 0.41f, 0.46f};
constexpr Spectrum kTarp = {0.80f, 0.75f, 0.80f, 0.78f, 0.80f, 0.80f};  // brighter than the panel

// Stream values keep the draws of each purpose apart for one seed; the enumerators after the first
// take consecutive values.
enum Stream : std::uint64_t {
  kVariedStream = 0x9A9E1,
  kSoilStream,
  kRoadStream,
  kObjectStream,
  kTextureStream
};

// Clamping to 0.005..0.95 keeps brightness factors from producing black or saturated ground, and
// painted ground always gets zero SIF.
void paint(Texel& t, const Spectrum& s, float brightness) {
  for (int c = 0; c < 6; ++c) t[c] = std::clamp(s[c] * brightness, 0.005f, 0.95f);
  t[kSifChannel] = 0.0f;
}

// The cells of a square box round a ground point: visits (texel, point, row and column in the
// box) for every cell of the scene inside it.
struct Box {
  // Inclusive ranges; the defaults make an empty box, and size() reports 0 rather than a negative
  // extent when clamping leaves a range crossed, as happens for a shape wholly off the scene.
  int r0 = 0, r1 = -1, c0 = 0, c1 = -1;
  cv::Size size() const { return {std::max(0, c1 - c0 + 1), std::max(0, r1 - r0 + 1)}; }
};

// Rows count southward from north_max (see for_each_cell), so the northern edge gives r0; floor
// and ceil round outward to include partly covered cells before clamping to the grid.
Box box_round(const GroundScene& scene, GroundPoint centre, double half_m) {
  Box b;
  b.r0 = std::max(0, static_cast<int>(std::floor(scene.row_of(centre.north + half_m))));
  b.r1 = std::min(scene.rows - 1, static_cast<int>(std::ceil(scene.row_of(centre.north - half_m))));
  b.c0 = std::max(0, static_cast<int>(std::floor(scene.column_of(centre.east - half_m))));
  b.c1 =
      std::min(scene.cols - 1, static_cast<int>(std::ceil(scene.column_of(centre.east + half_m))));
  return b;
}

// Cell centres: row r lies at north_max - (r + 0.5) cell_m and column c at east_min + (c + 0.5)
// cell_m; the box-relative row and column index the noise fields built with box.size().
template <typename Visit>
void for_each_cell(GroundScene& scene, const Box& box, Visit visit) {
  for (int r = box.r0; r <= box.r1; ++r) {
    const double north = scene.bounds.north_max - (r + 0.5) * scene.cell_m;
    for (int c = box.c0; c <= box.c1; ++c) {
      const double east = scene.bounds.east_min + (c + 0.5) * scene.cell_m;
      visit(scene.texels[static_cast<std::size_t>(r) * scene.cols + c], GroundPoint{north, east},
            r - box.r0, c - box.c0);
    }
  }
}

// Smooth noise about -0.5..0.5 over `size` cells with features about `feature_cells` across.
cv::Mat noise_field(cv::RNG& rng, cv::Size size, double feature_cells) {
  // An empty box gives an empty Mat, and for_each_cell then visits no cell, so no .at() is
  // reached.
  if (size.empty()) return {};
  // Roughly one coarse value per feature, upsampled bicubically; the extra four samples keep small
  // boxes varied, e.g. a 100 by 40 box with 10-cell features draws a 14 by 8 grid. Bicubic
  // overshoot can take values slightly past ±0.5.
  const cv::Size coarse(static_cast<int>(size.width / feature_cells) + 4,
                        static_cast<int>(size.height / feature_cells) + 4);
  cv::Mat small(coarse, CV_32F);
  rng.fill(small, cv::RNG::UNIFORM, -0.5, 0.5);
  cv::Mat field;
  cv::resize(small, field, size, 0, 0, cv::INTER_CUBIC);
  return field;
}

// Panel axes: u along the side turned clockwise from north, v along the other side.
struct Axes {
  // u projects a point's offset onto (cos t, sin t) in (north, east) and v onto (-sin t, cos t):
  // at t = 0 u is the north offset, at t = 90 u is the east offset and v is minus the north
  // offset.
  double cos_t = 1, sin_t = 0;
  double u(GroundPoint p, GroundPoint c) const {
    return (p.north - c.north) * cos_t + (p.east - c.east) * sin_t;
  }
  double v(GroundPoint p, GroundPoint c) const {
    return -(p.north - c.north) * sin_t + (p.east - c.east) * cos_t;
  }
};

Axes axes(double rotation_deg) {
  return {std::cos(rotation_deg * kDeg), std::sin(rotation_deg * kDeg)};
}

void lay_bright_soil(GroundScene& scene, const PanelPlacement& panel, Random& random,
                     std::uint64_t seed) {
  // Radius 1.6 to 2.5 panel sides, centre shifted up to half a side in a random direction; a 3 m
  // panel gets a patch of radius 4.8 to 7.5 m.
  const double radius = panel.side_m * random.uniform(1.6, 2.5);
  const double angle = random.uniform(0.0, 2 * std::numbers::pi);
  const double shift = panel.side_m * random.uniform(0.0, 0.5);
  const GroundPoint centre{panel.centre.north + shift * std::cos(angle),
                           panel.centre.east + shift * std::sin(angle)};
  const float brightness = static_cast<float>(random.uniform(0.85, 1.15));
  // Outline noise moves the edge to between 0.65 and about 1.35 radii, so a box of 1.4 radii holds
  // the whole patch.
  const Box box = box_round(scene, centre, radius * 1.4);
  cv::RNG rng(mix_key(seed, kSoilStream));
  const double cells_per_m = 1.0 / scene.cell_m;
  const cv::Mat outline = noise_field(rng, box.size(), 0.35 * radius * cells_per_m);
  const cv::Mat clods = noise_field(rng, box.size(), 0.25 * cells_per_m);
  const cv::Mat drifts = noise_field(rng, box.size(), 1.2 * cells_per_m);
  for_each_cell(scene, box, [&](Texel& t, GroundPoint p, int r, int c) {
    const double d = std::hypot(p.north - centre.north, p.east - centre.east) / radius;
    // A cell belongs to the patch while d + 0.7 noise < 1: noise of -0.5 pushes the edge out to
    // 1.35 radii and +0.5 pulls it in to 0.65, giving a ragged outline.
    if (d + 0.7 * outline.at<float>(r, c) >= 1.0) return;
    // The factor 1 + 0.25 clods + 0.2 drifts ranges about 0.78 to 1.23, with 0.25 m clods over 1.2
    // m drifts.
    paint(t, kBrightSoil,
          brightness * (1.0f + 0.25f * clods.at<float>(r, c) + 0.2f * drifts.at<float>(r, c)));
  });
}

void lay_road(GroundScene& scene, const PanelPlacement& panel, Random& random, std::uint64_t seed) {
  // Half a turn suffices because only the road's axis matters, not a heading.
  const double width = random.uniform(3.0, 5.0);
  const double direction = random.uniform(0.0, std::numbers::pi);
  const double cos_d = std::cos(direction), sin_d = std::sin(direction);
  // How far the panel with its frame reaches across the road's direction.
  const double turn = panel.rotation_deg * kDeg - direction;
  // Panel plus frame, turned by `turn` against the road, spans (half side + frame)(|cos| + |sin|)
  // across it: 1.65 m for an aligned 3 m panel, about 2.33 m at 45 degrees.
  const double reach =
      (panel.side_m / 2 + kFrameM) * (std::abs(std::cos(turn)) + std::abs(std::sin(turn)));
  const double side = random.uniform() < 0.5 ? -1.0 : 1.0;
  // The near road edge lies 0.3 to 1.5 m beyond that span, on a random side, so the road never
  // covers the panel or its frame.
  const double offset = side * (reach + random.uniform(0.3, 1.5) + width / 2);
  const float brightness = static_cast<float>(random.uniform(0.85, 1.15));
  const double extent = 16.0;  // metres each way: beyond every view of a hover
  // Shifts along the road's normal (-sin d, cos d), the same axis that `across` measures below.
  const GroundPoint centre{panel.centre.north - offset * sin_d, panel.centre.east + offset * cos_d};
  // Centred on the panel, not on the road, so the road is painted only within 16 m of the panel
  // each way.
  const Box box = box_round(scene, panel.centre, extent);
  cv::RNG rng(mix_key(seed, kRoadStream));
  const cv::Mat gravel = noise_field(rng, box.size(), 0.15 / scene.cell_m);
  for_each_cell(scene, box, [&](Texel& t, GroundPoint p, int r, int c) {
    const double across = -(p.north - centre.north) * sin_d + (p.east - centre.east) * cos_d;
    if (std::abs(across) >= width / 2) return;
    // Two darker wheel tracks.
    const bool track = std::abs(std::abs(across) - width / 4) < 0.25;
    paint(t, kGravel, brightness * (track ? 0.8f : 1.0f) * (1.0f + 0.2f * gravel.at<float>(r, c)));
  });
}

// The panel's reflective square and its dark frame.
void paint_panel(GroundScene& scene, const PanelPlacement& placement,
                 const std::array<double, 8>& reflectance) {
  const Axes a = axes(placement.rotation_deg);
  const double h = placement.side_m / 2;
  // The half-diagonal of square plus frame bounds the box at any turn; each cell is then tested on
  // |u| and |v| in the panel's own axes.
  for_each_cell(
      scene, box_round(scene, placement.centre, (h + kFrameM) * std::sqrt(2.0)),
      [&](Texel& t, GroundPoint p, int, int) {
        const double u = std::abs(a.u(p, placement.centre)), v = std::abs(a.v(p, placement.centre));
        if (u > h + kFrameM || v > h + kFrameM) return;
        // Cells within half a side on both axes take the band reflectance; the surrounding ring,
        // kFrameM wide, takes kFrameReflectance in all eight bands.
        const bool inner = u <= h && v <= h;
        for (int b = 0; b < 8; ++b)
          t[kBandChannel[b]] = inner ? static_cast<float>(reflectance[b]) : kFrameReflectance;
        t[kSifChannel] = 0.0f;
      });
}

// Sizes the object from the panel side, records its circumradius `reach`, then places it so the
// circles round the framed panel and round the object stay 0.5 to 2 m apart. kNone returns before
// any draw, leaving the stream where it was.
void lay_second_object(GroundScene& scene, const PanelPlacement& panel, SecondObject kind,
                       double toward_rad, Random& random, const std::array<double, 8>& reflectance,
                       std::uint64_t seed) {
  const double s = panel.side_m;
  double half_long = 0, half_short = 0, radius = 0;  // strip, disc
  double triangle_side = 0;
  double half_side = 0;  // textured square, second panel
  double reach = 0;      // circumradius
  switch (kind) {
    case SecondObject::kStrip:
      // Short side 0.5 to 0.8 panel sides and long side 2.2 to 3 times that; a 3 m panel can give
      // a 1.2 by 3.0 m strip.
      half_short = s * random.uniform(0.5, 0.8) / 2;
      half_long = half_short * random.uniform(2.2, 3.0);
      reach = std::hypot(half_long, half_short);
      break;
    case SecondObject::kDisc:
      radius = s * random.uniform(0.9, 1.3) / 2;
      reach = radius;
      break;
    case SecondObject::kTriangle:
      triangle_side = s * random.uniform(1.2, 1.7);
      reach = triangle_side / std::sqrt(3.0);
      break;
    case SecondObject::kTexturedSquare:
      half_side = s * random.uniform(0.9, 1.2) / 2;
      reach = half_side * std::sqrt(2.0);
      break;
    case SecondObject::kSecondPanel:
      half_side = s / 2;
      reach = (half_side + kFrameM) * std::sqrt(2.0);
      break;
    case SecondObject::kNone:
      return;
  }
  // Within one radian either side of `toward`, so the object lies roughly between the panel and
  // the hover point.
  const double direction = toward_rad + random.uniform(-1.0, 1.0);
  // Example: 3 m panel and a disc of radius 1.5 m give 2.33 + 1.5 + 0.5..2, so 4.3 to 5.8 m
  // between centres.
  const double distance = (s / 2 + kFrameM) * std::sqrt(2.0) + reach + random.uniform(0.5, 2.0);
  const GroundPoint centre{panel.centre.north + distance * std::cos(direction),
                           panel.centre.east + distance * std::sin(direction)};
  const double turn = random.uniform(0.0, 360.0);
  // A second panel has the same side, reflectance and frame, so only its place and turn set it
  // apart.
  if (kind == SecondObject::kSecondPanel) {
    paint_panel(scene, {centre, s, turn}, reflectance);
    return;
  }
  const Axes a = axes(turn);
  const float brightness = static_cast<float>(random.uniform(0.8, 1.0));
  if (kind == SecondObject::kTexturedSquare) {
    // As bright and square as the panel, with a dark rim, but blotched like a weathered slab: a
    // finder that asks too little evenness takes it for the panel.
    const Box box = box_round(scene, centre, reach);
    cv::RNG rng(mix_key(seed, kTextureStream));
    const cv::Mat blotches = noise_field(rng, box.size(), 0.3 / scene.cell_m);
    for_each_cell(scene, box, [&](Texel& t, GroundPoint p, int r, int c) {
      const double u = std::abs(a.u(p, centre)), v = std::abs(a.v(p, centre));
      if (u > half_side + kFrameM || v > half_side + kFrameM) return;
      // The kFrameM-wide rim is painted at 0.05 of kTarp, dark like the panel's frame.
      if (u > half_side || v > half_side) {
        paint(t, kTarp, 0.05f);
        return;
      }
      // The factor 1 + 0.6 blotch ranges about 0.7 to 1.3 over 0.3 m features.
      paint(t, kTarp, 0.85f * brightness * (1.0f + 0.6f * blotches.at<float>(r, c)));
    });
    return;
  }
  for_each_cell(scene, box_round(scene, centre, reach), [&](Texel& t, GroundPoint p, int, int) {
    const double u = a.u(p, centre), v = a.v(p, centre);
    bool inside = false;
    if (kind == SecondObject::kStrip) {
      inside = std::abs(u) <= half_long && std::abs(v) <= half_short;
    } else if (kind == SecondObject::kDisc) {
      inside = u * u + v * v <= radius * radius;
    } else {
      // Equilateral, centred on its centroid, one vertex along +u.
      const double r_in = triangle_side / (2 * std::sqrt(3.0));
      inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const double angle = std::numbers::pi + k * 2 * std::numbers::pi / 3;
        inside = u * std::cos(angle) + v * std::sin(angle) <= r_in;
      }
    }
    if (inside) paint(t, kTarp, brightness);
  });
}

}  // namespace

// kNone and any value outside the enumerators give "none".
const char* second_object_name(SecondObject object) {
  switch (object) {
    case SecondObject::kStrip:
      return "strip";
    case SecondObject::kDisc:
      return "disc";
    case SecondObject::kTriangle:
      return "triangle";
    case SecondObject::kTexturedSquare:
      return "textured-square";
    case SecondObject::kSecondPanel:
      return "second-panel";
    case SecondObject::kNone:
      break;
  }
  return "none";
}

PanelSceneOptions varied_panel_scene(std::uint64_t seed, int index) {
  // Each index gets its own stream, so scene k of a series does not depend on how many scenes are
  // drawn before it.
  Random random(seed, mix_key(kVariedStream, static_cast<std::uint64_t>(index)));
  PanelSceneOptions o;
  o.side_m = random.uniform(1.5, 4.5);
  // A square looks the same after a quarter turn, so 0 to 90 degrees covers every turn.
  o.rotation_deg = random.uniform(0.0, 90.0);
  // The rig hovers within 1.5 m of the planned place (2.1 m diagonally) and sees at least 9 m to
  // each side: the panel with its frame stays 1.7 m inside the view.
  const double reach = std::max(0.0, 7.3 - 2.1 - (o.side_m / 2 + kFrameM) * std::sqrt(2.0));
  // The square root of a uniform draw spreads offsets evenly over the disc's area instead of
  // crowding them at its centre.
  const double distance = reach * std::sqrt(random.uniform());
  const double angle = random.uniform(0.0, 2 * std::numbers::pi);
  o.north_offset_m = distance * std::cos(angle);
  o.east_offset_m = distance * std::sin(angle);
  o.brightness = random.uniform(0.6, 1.4);
  o.bright_soil = random.uniform() < 0.4;
  o.road = random.uniform() < 0.4;
  const double object = random.uniform();
  // Probabilities: none 0.4, then strip, disc and triangle 0.2 each; textured square and second
  // panel are never drawn here.
  o.second_object = object < 0.4   ? SecondObject::kNone
                    : object < 0.6 ? SecondObject::kStrip
                    : object < 0.8 ? SecondObject::kDisc
                                   : SecondObject::kTriangle;
  return o;
}

std::string describe(const PanelSceneOptions& o) {
  // Without a panel nothing of the panel is painted, so only the distractors are listed.
  if (!o.panel) {
    std::string text = "no panel";
    if (o.bright_soil) text += ", bright soil";
    if (o.road) text += ", road";
    if (o.second_object != SecondObject::kNone)
      text += std::string(", ") + second_object_name(o.second_object);
    return text;
  }
  // snprintf truncates the text rather than writing past the buffer.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "side %.1f m, turned %.0f deg, off %.1f m N %.1f m E, x%.2f",
                o.side_m, o.rotation_deg, o.north_offset_m, o.east_offset_m, o.brightness);
  std::string text = buffer;
  if (o.bright_soil) text += ", bright soil";
  if (o.road) text += ", road";
  if (o.second_object != SecondObject::kNone)
    text += std::string(", ") + second_object_name(o.second_object);
  return text;
}

std::array<GroundPoint, 4> PanelPlacement::corners() const {
  const Axes a = axes(rotation_deg);
  const double h = side_m / 2;
  // (h, h), (h, -h), (-h, -h), (-h, h) go round the square in turn; each maps back to (north,
  // east) with the inverse of Axes' rotation.
  const double u[4] = {h, h, -h, -h}, v[4] = {h, -h, -h, h};
  std::array<GroundPoint, 4> out;
  for (int k = 0; k < 4; ++k) {
    out[static_cast<std::size_t>(k)] = {centre.north + u[k] * a.cos_t - v[k] * a.sin_t,
                                        centre.east + u[k] * a.sin_t + v[k] * a.cos_t};
  }
  return out;
}

void lay_panel_scene(GroundScene& scene, const PanelPlacement& placement,
                     const PanelSceneOptions& options, const std::array<double, 8>& reflectance,
                     std::uint64_t seed) {
  // One stream for every draw here: bright soil takes four, the road five, then `toward` and the
  // second object. Enabling bright soil therefore shifts every later draw and changes the road and
  // the object for the same seed.
  Random random(seed, mix_key(kObjectStream, 1));
  if (options.bright_soil) lay_bright_soil(scene, placement, random, seed);
  if (options.road) lay_road(scene, placement, random, seed);
  // The second object lies towards the hover point, so that it is seen with the panel.
  const double off = std::hypot(options.north_offset_m, options.east_offset_m);
  // atan2(-east, -north) is the bearing from the panel back to its planned place, in the north =
  // cos, east = sin convention lay_second_object uses; under 0.5 m a random bearing is drawn
  // instead.
  const double toward = off > 0.5 ? std::atan2(-options.east_offset_m, -options.north_offset_m)
                                  : random.uniform(0.0, 2 * std::numbers::pi);
  lay_second_object(scene, placement, options.second_object, toward, random, reflectance, seed);
  // Painted last, so the panel and its frame overwrite any soil beneath them.
  if (options.panel) paint_panel(scene, placement, reflectance);
}

}  // namespace radcal::sim
