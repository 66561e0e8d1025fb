/*
 * Generates a procedural ground scene on a north-east grid of eight-channel texels, six of them
 * reflectances and one of them SIF. make_layout first draws parcels, trees and buildings once per
 * cell of three jittered grids, each cell keyed by seed, stream and cell index, and it also draws
 * two roads. ground_texel combines these objects with fractal noise and spots at a texel centre.
 * make_ground_scene computes every row in parallel, and sample reads the grid back bilinearly.
 * flatten_mosaic_channels and add_panel then edit the finished texels in place.
 */
#include "sim/scene.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>

#include "sim/random.hpp"

namespace radcal::sim {

namespace {

// Reflectance spectra in texel channel order (NIR, 450, 720, 555, 660, 840 nm).
using Spectrum = std::array<float, 6>;
// Fixed reflectances in the texel channel order above. make_texel later scales them by brightness
// and clamps each channel to 0.005..0.8.
constexpr Spectrum kSoil = {0.27f, 0.10f, 0.25f, 0.15f, 0.20f, 0.29f};
constexpr Spectrum kStraw = {0.36f, 0.13f, 0.33f, 0.22f, 0.27f, 0.38f};
constexpr Spectrum kAsphalt = {0.11f, 0.07f, 0.10f, 0.08f, 0.09f, 0.11f};
constexpr Spectrum kConcrete = {0.36f, 0.28f, 0.35f, 0.32f, 0.34f, 0.37f};
constexpr Spectrum kRedRoof = {0.42f, 0.08f, 0.40f, 0.12f, 0.34f, 0.44f};
constexpr Spectrum kPaint = {0.40f, 0.38f, 0.40f, 0.39f, 0.40f, 0.40f};

// Green vegetation; vigour 0..1 raises the red edge and NIR and deepens the red well.
Spectrum vegetation(float vigour) {
  // At vigour 0 this is (0.30, 0.045, 0.22, 0.12, 0.08, 0.32). At vigour 1 it is (0.50, 0.033,
  // 0.32, 0.09, 0.035, 0.52), so the 660 nm channel falls to under half.
  return {0.30f + 0.20f * vigour, 0.045f - 0.012f * vigour, 0.22f + 0.10f * vigour,
          0.12f - 0.03f * vigour, 0.08f - 0.045f * vigour,  0.32f + 0.20f * vigour};
}

// SIF of a full canopy, W m-2 sr-1 nm-1.
float canopy_sif(float vigour) {
  // Runs from 0.0012 at vigour 0 to 0.003 at vigour 1; ground_texel scales it by cover.
  return 0.0012f + 0.0018f * vigour;
}

// Sub-streams for mix_key. Each object kind and each noise field draws from its own, so extra
// draws in one leave the others unchanged. The three spot scales use kSpotStream, kSpotStream + 1
// and kSpotStream + 2.
enum Stream : std::uint64_t {
  kParcelStream = 11,
  kTreeStream,
  kBuildingStream,
  kRoadStream,
  kNoiseVigour,
  kNoiseBright,
  kNoiseCover,
  kNoiseGrain,
  kSpotStream,  // one sub-stream per spot scale follows
};

double lattice(std::uint64_t key, std::int64_t i, std::int64_t j) {
  // Gives a repeatable pseudo-random value for each lattice point, the same for the same key and
  // (i, j). Negative indices wrap through the unsigned cast.
  return unit_from_bits(splitmix64(key ^ static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full));
}

// Value noise in [0, 1] with features about `scale_m` across.
double value_noise(std::uint64_t key, double north, double east, double scale_m) {
  // East is x and north is y, so i steps eastwards across the lattice.
  const double x = east / scale_m, y = north / scale_m;
  const double fx = std::floor(x), fy = std::floor(y);
  const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
  double tx = x - fx, ty = y - fy;
  // Smoothstep 3t^2 - 2t^3 has zero slope at lattice points, so cell edges show no creases; for
  // example t = 0.25 becomes 0.15625.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = lattice(key, i, j), b = lattice(key, i + 1, j);
  const double c = lattice(key, i, j + 1), d = lattice(key, i + 1, j + 1);
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Sum of octaves from `coarse_m` down to `fine_m`, centred on 0, about -0.5..0.5.
double fractal_noise(std::uint64_t key, double north, double east, double coarse_m, double fine_m) {
  double sum = 0, weight = 0, amplitude = 1;
  int octave = 0;
  // Scales shrink by 2.5 and amplitudes by 0.6 for each octave. From 20 m down to 0.25 m that
  // gives 20, 8, 3.2, 1.28 and 0.512 m, five octaves, because the next scale, 0.2048, is below
  // fine_m. Each octave offsets the key, so each octave reads a different lattice.
  for (double scale = coarse_m; scale >= fine_m; scale /= 2.5, amplitude *= 0.6, ++octave) {
    sum +=
        amplitude * (value_noise(key + 0x632BE59BD9B4E019ull * octave, north, east, scale) - 0.5);
    weight += amplitude;
  }
  // Dividing by the summed amplitudes keeps the result within -0.8..0.8, whatever the number of
  // octaves.
  return sum / weight * 1.6;
}

// Spots: stones, clods, tufts, leaves and litter, each a little brighter or darker than what lies
// around it. Real ground is full of them at every scale, and they are what feature detectors
// find; smooth noise alone gives a tenth of the features of a real scene. One jittered spot per
// grid cell and scale; each cell holds a spot with the given chance.
struct SpotScale {
  double grid_m;
  double min_radius_m, max_radius_m;
  double chance;
};
constexpr SpotScale kSpotScales[] = {
    {2.2, 0.35, 0.8, 0.7},    // bushes, puddles, bare patches: seen from flight height
    {0.9, 0.14, 0.32, 0.75},  // stones, clods, tufts
    {0.32, 0.05, 0.12, 0.8},  // pebbles and leaves: seen from panel height
};

// Brightness factor of the spots at a ground point. Spots smaller than `finest_m` are left out:
// a grid of that cell size cannot hold them, and sampled on it they would only alias into noise.
double spot_factor(std::uint64_t seed, double north, double east, double finest_m) {
  double factor = 1.0;
  std::uint64_t stream = kSpotStream;
  for (const SpotScale& scale : kSpotScales) {
    // The key is taken before the skip, so each scale keeps the same stream whether or not any
    // scale is dropped.
    const std::uint64_t key = mix_key(seed, stream++);
    // With 0.1 m texels the pebble scale, whose smallest spot is 0.05 m, is dropped. With 0.04 m
    // texels all three scales are used.
    if (scale.min_radius_m < finest_m) continue;
    const double x = east / scale.grid_m, y = north / scale.grid_m;
    const auto i0 = static_cast<std::int64_t>(std::floor(x));
    const auto j0 = static_cast<std::int64_t>(std::floor(y));
    // A spot's centre lies inside its own cell, and its radius stays under 0.4 cell (0.8 / 2.2,
    // 0.32 / 0.9, 0.12 / 0.32). Only the 3 x 3 cells around the point can therefore reach it.
    for (std::int64_t j = j0 - 1; j <= j0 + 1; ++j)
      for (std::int64_t i = i0 - 1; i <= i0 + 1; ++i) {
        std::uint64_t h = splitmix64(key ^ static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
        // The first hash decides whether the cell holds a spot. Each later hash chains from the
        // previous one to give the x offset, y offset, radius and contrast.
        if (unit_from_bits(h) >= scale.chance) continue;
        h = splitmix64(h);
        const double sx = i + unit_from_bits(h);
        h = splitmix64(h);
        const double sy = j + unit_from_bits(h);
        h = splitmix64(h);
        const double radius =
            (scale.min_radius_m + (scale.max_radius_m - scale.min_radius_m) * unit_from_bits(h)) /
            scale.grid_m;
        const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
        if (d2 >= radius * radius) continue;
        h = splitmix64(h);
        // Darker or brighter by up to about a half; the edge softened over a fifth of the radius.
        const double u = unit_from_bits(h);
        // u below 0.5 darkens the spot to 0.45..0.65; u above 0.5 brightens it to 1.25..1.6.
        const double contrast = u < 0.5 ? 0.45 + 0.4 * u : 1.25 + 0.7 * (u - 0.5);
        // edge is 1 inside 80 % of the radius and falls to 0 at the rim. At 90 % of the radius it
        // is 0.5, so the texel gets half the spot's contrast.
        const double edge = std::clamp((radius - std::sqrt(d2)) / (0.2 * radius), 0.0, 1.0);
        // Overlapping spots, of the same scale or of different scales, multiply their factors.
        factor *= 1.0 + (contrast - 1.0) * edge;
      }
  }
  return factor;
}

struct Parcel {
  double north = 0, east = 0;  // the parcel's jittered grid point
  int type = 0;                // 0 row crop, 1 bare soil, 2 meadow, 3 stubble
  float vigour = 0, cover = 0, row_period = 1, brightness = 1;
  double row_cos = 1, row_sin = 0;
};

struct Tree {
  bool present = false;
  double north = 0, east = 0, radius = 0;
  float vigour = 0;
};

struct Building {
  bool present = false;
  double north = 0, east = 0, half_length = 0, half_width = 0, cos_a = 1, sin_a = 0;
  bool red = false;
  bool contains(double n, double e) const {
    const double a = (n - north) * cos_a + (e - east) * sin_a;
    const double b = -(n - north) * sin_a + (e - east) * cos_a;
    return std::abs(a) < half_length && std::abs(b) < half_width;
  }
};

struct Road {
  double cos_a = 1, sin_a = 0, offset = 0, width = 6;
};

// Grid cell sizes in metres. ground_texel looks only at the 3 x 3 cells around a point in each
// grid.
constexpr double kParcelGrid = 32.0;  // m
constexpr double kTreeGrid = 11.0;
constexpr double kBuildingGrid = 45.0;

std::uint64_t cell_index(std::int64_t gi, std::int64_t gj) {
  // Folds the two cell indices into the per-cell stream of Random. Negative indices wrap through
  // the unsigned cast.
  return static_cast<std::uint64_t>(gi) * 0x9E3779B1ull ^ (static_cast<std::uint64_t>(gj) << 32);
}

// Objects laid out on a jittered grid: one draw per grid cell, kept for the cells that cover
// the scene, so that a texel only looks up its neighbourhood.
template <typename T>
struct CellGrid {
  double grid = 1;
  std::int64_t i0 = 0, j0 = 0, rows = 0, cols = 0;
  std::vector<T> cells;
  // Row-major lookup. (gi, gj) must lie within the cells kept, or the index leaves the vector.
  const T& at(std::int64_t gi, std::int64_t gj) const {
    return cells[static_cast<std::size_t>((gi - i0) * cols + (gj - j0))];
  }
};

template <typename T, typename Make>
CellGrid<T> make_cells(const GroundBounds& b, double grid, Make make) {
  CellGrid<T> g;
  g.grid = grid;
  // Keeps two cells below the lowest cell of the bounds and two above the highest, so the ±1
  // neighbourhood of any point in the bounds stays in the grid. For example, north 0..100 on the
  // 32 m grid gives i0 = -2 and rows = 3 + 3 + 2 = 8, which covers cells -2..5.
  g.i0 = static_cast<std::int64_t>(std::floor(b.north_min / grid)) - 2;
  g.j0 = static_cast<std::int64_t>(std::floor(b.east_min / grid)) - 2;
  g.rows = static_cast<std::int64_t>(std::floor(b.north_max / grid)) + 3 - g.i0;
  g.cols = static_cast<std::int64_t>(std::floor(b.east_max / grid)) + 3 - g.j0;
  g.cells.reserve(static_cast<std::size_t>(g.rows * g.cols));
  for (std::int64_t i = 0; i < g.rows; ++i)
    for (std::int64_t j = 0; j < g.cols; ++j) g.cells.push_back(make(g.i0 + i, g.j0 + j));
  return g;
}

struct Layout {
  std::uint64_t seed = 0;
  double finest_spot_m = 0;  // the grid's cell size
  CellGrid<Parcel> parcels;
  CellGrid<Tree> trees;
  CellGrid<Building> buildings;
  std::array<Road, 2> roads;
};

Layout make_layout(std::uint64_t seed, const GroundBounds& bounds) {
  Layout layout;
  layout.seed = seed;
  layout.parcels = make_cells<Parcel>(bounds, kParcelGrid, [&](std::int64_t gi, std::int64_t gj) {
    Random r(mix_key(seed, kParcelStream), cell_index(gi, gj));
    Parcel p;
    // The jitter keeps each point at least 15 % of a cell away from its cell's edges.
    p.north = (gi + r.uniform(0.15, 0.85)) * kParcelGrid;
    p.east = (gj + r.uniform(0.15, 0.85)) * kParcelGrid;
    const double t = r.uniform();
    // One uniform draw picks the type: 55 % row crop, 20 % bare soil, 15 % meadow and 10 %
    // stubble.
    p.type = t < 0.55 ? 0 : t < 0.75 ? 1 : t < 0.9 ? 2 : 3;
    p.vigour = static_cast<float>(r.uniform(0.3, 1.0));
    p.cover = static_cast<float>(r.uniform(0.45, 0.9));
    const double angle = r.uniform(0.0, std::numbers::pi);
    p.row_cos = std::cos(angle), p.row_sin = std::sin(angle);
    p.row_period = static_cast<float>(r.uniform(1.2, 2.6));
    p.brightness = static_cast<float>(r.uniform(0.85, 1.15));
    return p;
  });
  layout.trees = make_cells<Tree>(bounds, kTreeGrid, [&](std::int64_t gi, std::int64_t gj) {
    Random r(mix_key(seed, kTreeStream), cell_index(gi, gj));
    Tree t;
    t.north = (gi + r.uniform(0.15, 0.85)) * kTreeGrid;
    t.east = (gj + r.uniform(0.15, 0.85)) * kTreeGrid;
    // Every cell draws all its values whether or not the tree is present, so the order of the
    // draws stays fixed.
    t.present = r.uniform() < 0.22;
    t.radius = r.uniform(1.5, 4.0);
    t.vigour = static_cast<float>(r.uniform(0.6, 1.0));
    return t;
  });
  layout.buildings =
      make_cells<Building>(bounds, kBuildingGrid, [&](std::int64_t gi, std::int64_t gj) {
        Random r(mix_key(seed, kBuildingStream), cell_index(gi, gj));
        Building b;
        b.north = (gi + r.uniform(0.15, 0.85)) * kBuildingGrid;
        b.east = (gj + r.uniform(0.15, 0.85)) * kBuildingGrid;
        b.present = r.uniform() < 0.3;
        b.half_length = r.uniform(3.0, 8.0), b.half_width = r.uniform(2.5, 5.0);
        const double angle = r.uniform(0.0, std::numbers::pi);
        b.cos_a = std::cos(angle), b.sin_a = std::sin(angle);
        b.red = r.uniform() < 0.5;
        return b;
      });
  for (int k = 0; k < 2; ++k) {
    Random r(mix_key(seed, kRoadStream), static_cast<std::uint64_t>(k));
    // The second road is turned a further 1.3 rad. Each road is a straight line set up to 60 m
    // across its direction from the origin, 5 to 7 m wide.
    const double angle = r.uniform(0.0, std::numbers::pi) + k * 1.3;
    layout.roads[k] = {std::cos(angle), std::sin(angle), r.uniform(-60.0, 60.0),
                       r.uniform(5.0, 7.0)};
  }
  return layout;
}

Texel make_texel(const Spectrum& s, float brightness, float sif) {
  Texel t{};
  // Any channel that is neither a reflectance nor SIF keeps the zero from value-initialisation.
  for (int c = 0; c < 6; ++c) t[c] = std::clamp(s[c] * brightness, 0.005f, 0.8f);
  t[kSifChannel] = sif;
  return t;
}

Spectrum mix(const Spectrum& a, const Spectrum& b, float fraction_a) {
  Spectrum m;
  // Linear blend of fraction_a parts of a and the rest of b. ground_texel passes vegetation as a
  // and cover as the fraction.
  for (int c = 0; c < 6; ++c) m[c] = fraction_a * a[c] + (1 - fraction_a) * b[c];
  return m;
}

// Shadows fall towards the west-north-west of a mid-morning sun.
constexpr double kShadowNorth = 0.25, kShadowEast = -0.97;

Texel ground_texel(const Layout& layout, double north, double east) {
  const std::uint64_t seed = layout.seed;
  // Field parcels: nearest and second-nearest grid points give the parcel and its margin.
  const auto gi = static_cast<std::int64_t>(std::floor(north / kParcelGrid));
  const auto gj = static_cast<std::int64_t>(std::floor(east / kParcelGrid));
  // Tracks the squared distances to the nearest and second-nearest parcel points among the 3 x 3
  // cells around the point.
  double d1 = 1e30, d2 = 1e30;
  const Parcel* parcel = nullptr;
  for (int di = -1; di <= 1; ++di)
    for (int dj = -1; dj <= 1; ++dj) {
      const Parcel& p = layout.parcels.at(gi + di, gj + dj);
      const double d = (north - p.north) * (north - p.north) + (east - p.east) * (east - p.east);
      if (d < d1) {
        d2 = d1, d1 = d, parcel = &p;
      } else if (d < d2) {
        d2 = d;
      }
    }
  // Three noise fields, each within ±0.8: brightness from 20 m down to 0.25 m, vigour from 12 to
  // 0.6 m, and cover from 6 to 0.4 m.
  const double bright_noise = fractal_noise(mix_key(seed, kNoiseBright), north, east, 20.0, 0.25);
  const double vigour_noise = fractal_noise(mix_key(seed, kNoiseVigour), north, east, 12.0, 0.6);
  const double cover_noise = fractal_noise(mix_key(seed, kNoiseCover), north, east, 6.0, 0.4);
  // Brightness varies by up to ±17.6 % (0.22 x 0.8) within a parcel. Vigour shifts by up to ±0.4
  // before it is clamped to 0..1.
  float brightness = parcel->brightness * static_cast<float>(1.0 + 0.22 * bright_noise);
  const float vigour =
      std::clamp(parcel->vigour + static_cast<float>(0.5 * vigour_noise), 0.0f, 1.0f);
  float cover = 0.0f;
  Spectrum ground = kSoil;
  switch (parcel->type) {
    case 0: {  // crop rows
      const double along = north * parcel->row_cos + east * parcel->row_sin;
      // wave runs from 0 to 1 with period row_period along the direction (row_cos, row_sin), so
      // cover swings between 0.35 and 1.25 times the parcel's cover before the noise term is
      // added.
      const double wave = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * along / parcel->row_period);
      cover = std::clamp(
          static_cast<float>(parcel->cover * (0.35 + 0.9 * wave) + 0.4 * cover_noise), 0.0f, 1.0f);
      break;
    }
    case 1:  // bare soil with clods and wheel tracks
      // Cover stays zero wherever the noise is below 0.25, which leaves only sparse patches of
      // growth.
      cover = std::clamp(static_cast<float>(0.6 * cover_noise - 0.15), 0.0f, 1.0f);
      break;
    case 2:  // meadow
      cover = std::clamp(static_cast<float>(0.8 + 0.5 * cover_noise), 0.0f, 1.0f);
      break;
    default:  // stubble
      ground = kStraw;
      cover = std::clamp(static_cast<float>(0.15 + 0.5 * cover_noise), 0.0f, 1.0f);
      break;
  }
  d1 = std::sqrt(d1), d2 = std::sqrt(d2);
  // Within 1.6 m of the bisector between two parcel points, the texel becomes a soil margin with
  // cover at most 0.1. For example, d1 = 10 m and d2 = 11 m is margin.
  if (d2 - d1 < 1.6) cover = std::min(cover, 0.1f), ground = kSoil;

  // Roads: asphalt with a dashed centre line.
  bool road = false;
  // A road replaces the parcel's ground, cover and brightness. A road later in the list wins where
  // roads cross. The centre line is 0.4 m wide, painted over 3.5 m of every 7 m along the road.
  for (const Road& r : layout.roads) {
    const double across = -north * r.sin_a + east * r.cos_a - r.offset;
    if (std::abs(across) >= r.width / 2) continue;
    road = true;
    ground = kAsphalt;
    cover = 0.0f;
    brightness = static_cast<float>(1.0 + 0.1 * bright_noise);
    const double along = north * r.cos_a + east * r.sin_a;
    if (std::abs(across) < 0.2 && std::fmod(std::abs(along), 7.0) < 3.5) ground = kPaint;
  }

  Spectrum spectrum = mix(vegetation(vigour), ground, cover);
  float sif = cover * canopy_sif(vigour);

  // Trees: round crowns, each casting a shadow; a crown hides whatever lies below it.
  bool in_shadow = false;
  // Trees are skipped on roads. The search stops at the first crown, so no later shadow darkens
  // it. A crown does clear a shadow found earlier in the search.
  if (!road) {
    const auto ti = static_cast<std::int64_t>(std::floor(north / kTreeGrid));
    const auto tj = static_cast<std::int64_t>(std::floor(east / kTreeGrid));
    bool crown = false;
    for (int di = -1; di <= 1 && !crown; ++di)
      for (int dj = -1; dj <= 1 && !crown; ++dj) {
        const Tree& t = layout.trees.at(ti + di, tj + dj);
        if (!t.present) continue;
        const double dn = north - t.north, de = east - t.east;
        const double d2t = dn * dn + de * de;
        // sqrt(7.3), about 2.7 r, lies just past the far edge of the shadow disc.
        if (d2t >= 7.3 * t.radius * t.radius) continue;  // beyond crown and shadow (2.6 r)
        const double d = std::sqrt(d2t);
        if (d < t.radius) {
          // Crown brightness falls from 1.05 at the centre to 0.70 at the edge.
          const float shade = static_cast<float>(1.05 - 0.35 * (d / t.radius));
          spectrum = vegetation(t.vigour);
          brightness = shade * static_cast<float>(1.0 + 0.15 * bright_noise);
          sif = canopy_sif(t.vigour);
          crown = true;
          in_shadow = false;
        } else if (std::hypot(north - t.north - kShadowNorth * t.radius * 1.6,
                              east - t.east - kShadowEast * t.radius * 1.6) < t.radius) {
          // The shadow is a disc of radius r, centred 1.6 r from the crown along the shadow
          // direction.
          in_shadow = true;
        }
      }
  }

  // Buildings: flat roofs and their shadows.
  const auto bi = static_cast<std::int64_t>(std::floor(north / kBuildingGrid));
  const auto bj = static_cast<std::int64_t>(std::floor(east / kBuildingGrid));
  // Buildings are tested after trees and also on roads, so a roof replaces a crown and clears any
  // shadow found so far. A building visited later can still shade it.
  for (int di = -1; di <= 1; ++di)
    for (int dj = -1; dj <= 1; ++dj) {
      const Building& b = layout.buildings.at(bi + di, bj + dj);
      if (!b.present) continue;
      if (b.contains(north, east)) {
        spectrum = b.red ? kRedRoof : kConcrete;
        brightness = static_cast<float>(1.0 + 0.05 * bright_noise);
        sif = 0.0f;
        in_shadow = false;
      } else if (b.contains(north - kShadowNorth * 5.0, east - kShadowEast * 5.0)) {
        // A point is in shadow when it lies inside the building's outline moved 5 m along the
        // shadow direction.
        in_shadow = true;
      }
    }
  // Grain: clods, stones and tufts a few decimetres across, so that even a bare field seen from
  // low over the panel has features to match.
  const double grain = fractal_noise(mix_key(seed, kNoiseGrain), north, east, 1.6, 0.1);
  // Grain and spots scale the final brightness of every texel, roofs and roads included. The grain
  // term alone stays within 1 ± 0.24.
  brightness *= static_cast<float>((1.0 + 0.3 * grain) *
                                   spot_factor(seed, north, east, layout.finest_spot_m));
  // Shadow keeps 45 % of the brightness but 80 % of the SIF.
  if (in_shadow) brightness *= 0.45f, sif *= 0.8f;
  return make_texel(spectrum, brightness, sif);
}

}  // namespace

Texel GroundScene::sample(double column, double row) const {
  // Coordinates are in texels, 0 at the centre of the first texel. Points outside are clamped to
  // the edge values. The base cell is held at cols - 2 or rows - 2, so the last column or row is
  // reached with fc or fr = 1 and no read goes past the end.
  column = std::clamp(column, 0.0, cols - 1.0);
  row = std::clamp(row, 0.0, rows - 1.0);
  const int c0 = std::min(static_cast<int>(column), cols - 2 < 0 ? 0 : cols - 2);
  const int r0 = std::min(static_cast<int>(row), rows - 2 < 0 ? 0 : rows - 2);
  const float fc = static_cast<float>(column - c0), fr = static_cast<float>(row - r0);
  const Texel& a = texels[static_cast<std::size_t>(r0) * cols + c0];
  const Texel& b = texels[static_cast<std::size_t>(r0) * cols + c0 + 1];
  const Texel& c = texels[static_cast<std::size_t>(r0 + 1) * cols + c0];
  const Texel& d = texels[static_cast<std::size_t>(r0 + 1) * cols + c0 + 1];
  Texel t;
  // All eight channels are interpolated, SIF included.
  for (int k = 0; k < 8; ++k)
    t[k] = (a[k] * (1 - fc) + b[k] * fc) * (1 - fr) + (c[k] * (1 - fc) + d[k] * fc) * fr;
  return t;
}

GroundScene make_ground_scene(std::uint64_t seed, const GroundBounds& bounds, double cell_m) {
  GroundScene scene;
  scene.bounds = bounds;
  scene.cell_m = cell_m;
  // Sizes round up and are at least 2 x 2, so sample always has a cell to interpolate in. For
  // example, 100 m east at 0.3 m cells gives 334 columns.
  scene.cols =
      std::max(2, static_cast<int>(std::ceil((bounds.east_max - bounds.east_min) / cell_m)));
  scene.rows =
      std::max(2, static_cast<int>(std::ceil((bounds.north_max - bounds.north_min) / cell_m)));
  // east_min and north_max stay fixed, and the opposite edges move out to whole cells: 334 x 0.3 =
  // 100.2 m moves east_max 0.2 m further east.
  scene.bounds.east_max = bounds.east_min + scene.cols * cell_m;
  scene.bounds.north_min = bounds.north_max - scene.rows * cell_m;
  scene.texels.resize(static_cast<std::size_t>(scene.rows) * scene.cols);
  Layout layout = make_layout(seed, scene.bounds);
  // Set after make_layout, which leaves it at 0, so spots smaller than a texel are left out.
  layout.finest_spot_m = cell_m;
  // Each texel depends only on the layout, which ground_texel reads through a const reference, so
  // parallel row ranges write disjoint texels.
  cv::parallel_for_(cv::Range(0, scene.rows), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      // Row 0 lies along the northern edge, so north falls as the row grows, while columns run
      // east.
      const double north = scene.bounds.north_max - (r + 0.5) * cell_m;
      for (int c = 0; c < scene.cols; ++c)
        scene.texels[static_cast<std::size_t>(r) * scene.cols + c] =
            ground_texel(layout, north, scene.bounds.east_min + (c + 0.5) * cell_m);
    }
  });
  return scene;
}

void flatten_mosaic_channels(GroundScene& scene) {
  // The means are summed in double over every texel. Each channel except NIR and SIF is then
  // replaced by its scene-wide mean, so only those two keep any texture.
  std::array<double, 8> mean{};
  for (const Texel& t : scene.texels)
    for (int c = 0; c < 8; ++c) mean[c] += t[c];
  for (Texel& t : scene.texels)
    for (int c = 0; c < 8; ++c)
      if (c != kNirChannel && c != kSifChannel)
        t[c] = static_cast<float>(mean[c] / static_cast<double>(scene.texels.size()));
}

void add_panel(GroundScene& scene, double north, double east, double side_m,
               const std::array<double, 8>& reflectance) {
  // Writes a square of side side_m centred on (north, east), with each band's reflectance through
  // kBandChannel, inside a 0.15 m frame of 0.04, and zeroes SIF over both. Texel centres decide
  // membership, so the edges snap to whole texels. When flatten_mosaic_channels is also used, the
  // panel goes in afterwards, or its flattened channels would be replaced by the means.
  const double frame_m = 0.15;
  const double half = side_m / 2 + frame_m;
  for (int r = 0; r < scene.rows; ++r) {
    const double n = scene.bounds.north_max - (r + 0.5) * scene.cell_m;
    if (std::abs(n - north) > half) continue;
    for (int c = 0; c < scene.cols; ++c) {
      const double e = scene.bounds.east_min + (c + 0.5) * scene.cell_m;
      if (std::abs(e - east) > half) continue;
      Texel& t = scene.texels[static_cast<std::size_t>(r) * scene.cols + c];
      const bool inner = std::abs(n - north) <= side_m / 2 && std::abs(e - east) <= side_m / 2;
      for (int b = 0; b < 8; ++b)
        t[kBandChannel[b]] = inner ? static_cast<float>(reflectance[b]) : 0.04f;
      t[kSifChannel] = 0.0f;
    }
  }
}

}  // namespace radcal::sim
