// Automatic panel finding over many simulated all-band panel capture groups of varied kinds (panel
// size, turn, place and brightness; bright soil, a road, a second bright object that is not
// square) and a few without a panel, each registered as the review window does; in every fifth
// the NIR modules see no texture round the panel (and no soil or road is laid), so that their
// tiles fall back. Prints one line
// per group (what lay on the ground, and per tile whether the region lies on the true panel and
// what share of it it covers), then the figures; the counters carry them too.
//
// Run by hand, it takes minutes: build/bench/panel_finder_bench. RADCAL_PANEL_GROUPS (default 50)
// sets the number of groups with a panel, RADCAL_BARE_GROUPS (default 5) those without.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_group.hpp"
#include "common/error.hpp"
#include "panel/panel_finder.hpp"
#include "panel/panel_registration.hpp"
#include "sim/simulator.hpp"
#include "support/panel_truth.hpp"

namespace {

namespace fs = std::filesystem;

int from_environment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::max(0, std::atoi(value)) : fallback;
}

struct Group {
  radcal::sim::PanelSceneOptions scene;
  bool poor_nir_texture = false;
  radcal::sim::PanelGroupTruth truth;
};

// Simulated once for every run of the benchmark.
const std::vector<Group>& groups() {
  static const std::vector<Group> all = [] {
    const int with_panel = from_environment("RADCAL_PANEL_GROUPS", 50);
    const int bare = from_environment("RADCAL_BARE_GROUPS", 5);
    const fs::path root =
        fs::temp_directory_path() / ("radcal_panel_finder_bench_" + std::to_string(getpid()));
    std::vector<Group> out;
    for (int i = 0; i < with_panel + bare; ++i) {
      radcal::sim::PanelGroupOptions o;
      o.folder = root / std::to_string(i);
      o.seed = 1000 + static_cast<std::uint64_t>(i);
      o.sequence = i + 1;
      o.scene = radcal::sim::varied_panel_scene(2024, i);
      o.scene.panel = i < with_panel;
      o.poor_nir_panel_texture = i % 5 == 4;
      if (o.poor_nir_panel_texture) o.scene.bright_soil = o.scene.road = false;
      std::fprintf(stderr, "\rsimulating group %d of %d", i + 1, with_panel + bare);
      out.push_back({o.scene, o.poor_nir_panel_texture, radcal::sim::simulate_panel_group(o)});
    }
    std::fprintf(stderr, "\n");
    return out;
  }();
  return all;
}

void BM_find_panel_in_varied_groups(benchmark::State& state) {
  const auto& all = groups();
  std::vector<double> coverage;
  int outside = 0, not_found = 0, bare = 0, bare_refused = 0, fallbacks = 0;
  for (auto _ : state) {
    coverage.clear();
    outside = not_found = bare = bare_refused = fallbacks = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Group& g = all[i];
      std::string line = "group " + std::to_string(i + 1) + " (" + describe(g.scene) +
                         (g.poor_nir_texture ? ", poor NIR texture" : "") + "):";
      try {
        const radcal::AutoPanelPicks picks = radcal::find_panel_regions(
            radcal::read_panel_groups(g.truth.files, radcal::Mode::kAllBand));
        if (!g.truth.corners) {
          ++bare;
          line += " a panel found where there is none";
        } else {
          for (int t = 0; t < 5; ++t) {
            const auto panel = radcal::testing::corners_on_tile(
                (*g.truth.corners)[static_cast<std::size_t>(t)], t,
                picks.homography_gray[0][static_cast<std::size_t>(t)]);
            const auto on = radcal::testing::region_on_panel(
                picks.gray_area[0][static_cast<std::size_t>(t)], t, panel);
            coverage.push_back(on.coverage);
            outside += on.inside ? 0 : 1;
            const auto& report = picks.registration[0][static_cast<std::size_t>(t)];
            const bool fell_back = report && !report->estimated();
            fallbacks += fell_back ? 1 : 0;
            char cell[48];
            std::snprintf(cell, sizeof cell, " %s %.3f%s", on.inside ? "in" : "OUT", on.coverage,
                          fell_back ? " (fallback)" : "");
            line += cell;
          }
        }
      } catch (const radcal::Error& e) {
        if (g.truth.corners) {
          ++not_found;
        } else {
          ++bare, ++bare_refused;
        }
        line += std::string(" refused: ") + e.reason();
      }
      std::printf("%s\n", line.c_str());
    }
  }
  std::sort(coverage.begin(), coverage.end());
  const double min = coverage.empty() ? 0 : coverage.front();
  const double median = coverage.empty() ? 0 : coverage[coverage.size() / 2];
  std::printf(
      "%zu tiles with a region (%d of them registered by the fallback): coverage min %.3f, "
      "median %.3f; %d regions not wholly on the panel; %d groups with a panel not found; %d of "
      "%d groups without a panel refused\n",
      coverage.size(), fallbacks, min, median, outside, not_found, bare_refused, bare);
  state.counters["tiles"] = static_cast<double>(coverage.size());
  state.counters["coverage_min"] = min;
  state.counters["coverage_median"] = median;
  state.counters["regions_off_panel"] = outside;
  state.counters["fallback_tiles"] = fallbacks;
  state.counters["groups_not_found"] = not_found;
  state.counters["bare_groups_refused"] = bare_refused;
  state.counters["bare_groups"] = bare;
  if (!all.empty()) fs::remove_all(all.front().truth.files.front().parent_path().parent_path());
}
BENCHMARK(BM_find_panel_in_varied_groups)->Iterations(1)->Unit(benchmark::kSecond);

// The search alone on one tile, as the review window runs it on every tile of its group before
// it waits for the key: on a simulated group's 761 nm image, with a panel and without one.
void BM_find_panel_in_one_tile(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("radcal_panel_tile_bench_" + std::to_string(getpid()));
  radcal::sim::PanelGroupOptions o;
  o.folder = folder;
  o.mode = radcal::Mode::kThreeBand;
  o.seed = 77;
  o.scene.panel = state.range(0) != 0;
  const radcal::sim::PanelGroupTruth truth = radcal::sim::simulate_panel_group(o);
  const cv::Mat tile =
      radcal::read_raw_panel_image(truth.files[radcal::sensor_offset(radcal::kReferenceSensor)]);
  fs::remove_all(folder);
  for (auto _ : state) benchmark::DoNotOptimize(radcal::find_panel_in_tile(tile));
}
BENCHMARK(BM_find_panel_in_one_tile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
