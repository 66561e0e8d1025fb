// HLD1 on a full TR460 mosaic against the plain filter2D-per-kernel version, on one core.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "radiometry/demosaic.hpp"
#include "support/hld1_reference.hpp"

namespace {

// Seeded with the same value on every call, so the fast benchmark, the reference benchmark and the
// comparison all work on identical input: 1280 rows by 1080 columns of doubles, uniform between 0
// and 4000.
cv::Mat tr460_mosaic() {
  cv::Mat mosaic(1280, 1080, CV_64F);
  cv::RNG rng(3);
  rng.fill(mosaic, cv::RNG::UNIFORM, 0.0, 4000.0);
  return mosaic;
}

void BM_HLD1(benchmark::State& state) {
  // One OpenCV thread, so the two timings compare single-core work.
  cv::setNumThreads(1);
  const cv::Mat mosaic = tr460_mosaic();
  for (auto _ : state) benchmark::DoNotOptimize(radcal::HLD1(mosaic));
}
BENCHMARK(BM_HLD1)->Unit(benchmark::kMillisecond);

void BM_HLD1_filter_per_kernel(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat mosaic = tr460_mosaic();
  for (auto _ : state) benchmark::DoNotOptimize(radcal::testing::hld1_reference(mosaic));
}
BENCHMARK(BM_HLD1_filter_per_kernel)->Unit(benchmark::kMillisecond);

// The largest difference of the two, relative to the largest value, as a counter.
void BM_HLD1_max_relative_difference(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat mosaic = tr460_mosaic();
  double worst = 0;
  for (auto _ : state) {
    const radcal::DemosaicPlanes fast = radcal::HLD1(mosaic);
    const radcal::DemosaicPlanes slow = radcal::testing::hld1_reference(mosaic);
    for (const auto& [a, b] :
         {std::pair{&fast.B, &slow.B}, std::pair{&fast.G, &slow.G}, std::pair{&fast.R, &slow.R}}) {
      // For each plane, the largest absolute difference is divided by the reference plane's
      // largest value. For example, 0.4 against 4000 gives 1e-4. The worst of the three planes is
      // kept.
      worst = std::max(worst, cv::norm(*a, *b, cv::NORM_INF) / cv::norm(*b, cv::NORM_INF));
    }
  }
  state.counters["max_rel_diff"] = worst;
}
// One iteration is enough because the counter measures agreement, not speed.
BENCHMARK(BM_HLD1_max_relative_difference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
