// Registration of one all-band capture group: a 600 x 800 reference and four 1280 x 1080 band
// images of one textured scene, each seen through a default homography. CPU time is that of the
// whole process, OpenCV's worker threads included; per_image is CPU time per band image.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "registration/default_homographies.hpp"
#include "registration/img_registration.hpp"
#include "registration/img_registration_high.hpp"
#include "support/textured_scene.hpp"

namespace {

using namespace radcal;

struct Group {
  cv::Mat reference;               // 761 nm radiance, 600 x 800, 64-bit floats
  std::vector<cv::Mat> others;     // 750, 778, NIR01 G, NIR02 G: 1280 x 1080, 64-bit floats
  std::vector<cv::Matx33d> truth;  // band position -> rotated reference position
  std::vector<cv::Matx33d> fallback;
};

const Group& group() {
  static const Group built = [] {
    // The band images reach past the frame, so the scene is larger than the rotated reference.
    const cv::Mat scene = testing::textured_scene(cv::Size(900, 1100), 3);
    const cv::Point2d origin(150, 150);
    Group g;
    cv::Mat rotated;
    testing::view_of_scene(scene, cv::Matx33d::eye(), cv::Size(600, 800), origin)
        .convertTo(rotated, CV_64F, 0.08);
    cv::rotate(rotated, g.reference, cv::ROTATE_90_CLOCKWISE);
    const cv::Matx33d nudge1(1, 0, 3, 0, 1, -2, 0, 0, 1);
    const cv::Matx33d nudge2(1, 0, -2, 0, 1, 4, 0, 0, 1);
    g.truth = {kDefaultA, kDefaultC, nudge1 * kDefaultC, nudge2 * kDefaultC};
    g.fallback = {kDefaultA, kDefaultC, kDefaultC, kDefaultC};
    for (const auto& homography : g.truth) {
      cv::Mat band;
      testing::view_of_scene(scene, homography, cv::Size(1080, 1280), origin)
          .convertTo(band, CV_64F, 0.05);
      g.others.push_back(band);
    }
    return g;
  }();
  return built;
}

void report_per_image(benchmark::State& state, int images) {
  state.counters["per_image"] =
      benchmark::Counter(static_cast<double>(images) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The production path of a run: reference features once, then the four bands.
void BM_RegisterGroup(benchmark::State& state) {
  const Group& g = group();
  int registered = 0;
  for (auto _ : state) {
    const ReferenceFeatures reference = prepare_reference(g.reference);
    for (std::size_t i = 0; i < g.others.size(); ++i) {
      const ProductionRegistration found =
          img_registration_high(reference, g.others[i], g.fallback[i]);
      registered += found.flag;
      benchmark::DoNotOptimize(found);
    }
  }
  if (registered != static_cast<int>(4 * state.iterations())) state.SkipWithError("fell back");
  report_per_image(state, 4);
}
BENCHMARK(BM_RegisterGroup)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(3.0);

// The same with the reference detected again for every band: what reuse saves.
void BM_RegisterGroupDetectingReferenceEachTime(benchmark::State& state) {
  const Group& g = group();
  for (auto _ : state) {
    for (std::size_t i = 0; i < g.others.size(); ++i)
      benchmark::DoNotOptimize(img_registration_high(g.reference, g.others[i], g.fallback[i]));
  }
  report_per_image(state, 4);
}
BENCHMARK(BM_RegisterGroupDetectingReferenceEachTime)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

void BM_PrepareReference(benchmark::State& state) {
  const Group& g = group();
  for (auto _ : state) benchmark::DoNotOptimize(prepare_reference(g.reference));
}
BENCHMARK(BM_PrepareReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A panel capture group: raw counts, the aligned tiles returned.
void BM_RegisterPanelGroup(benchmark::State& state) {
  const Group& g = group();
  cv::Mat reference;
  g.reference.convertTo(reference, CV_16U, 4000);
  std::vector<cv::Mat> others;
  for (const auto& band : g.others) {
    cv::Mat counts;
    band.convertTo(counts, CV_16U, 4000);
    others.push_back(counts);
  }
  for (auto _ : state) {
    const ReferenceFeatures prepared = prepare_reference(reference);
    for (const auto& other : others) benchmark::DoNotOptimize(img_registration(prepared, other));
  }
  report_per_image(state, 4);
}
BENCHMARK(BM_RegisterPanelGroup)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

}  // namespace
