// One mouse event of an all-band review window (a drag step rebuilds the zoomed view of five
// tiles), and the contrast stretch of one panel image: what the operator waits for while
// dragging and while a group's tiles fill in.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "panel/contrast_stretch.hpp"
#include "panel/region_picking.hpp"
#include "panel/review_canvas.hpp"

namespace {

void BM_drag_event_all_band(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat canvas = radcal::make_review_canvas(5);
  cv::randu(canvas, cv::Scalar::all(0), cv::Scalar::all(256));
  radcal::ViewState view = radcal::make_view_state(canvas, "KV730_0001", 0, 5);
  radcal::RegionPicks picks = radcal::make_region_picks(1, 5);
  radcal::on_mouse(cv::EVENT_MOUSEWHEEL, 400, 300, 120 << 16, view, picks);
  radcal::on_mouse(cv::EVENT_LBUTTONDOWN, 100, 50, cv::EVENT_FLAG_LBUTTON, view, picks);
  int x = 100;
  for (auto _ : state) {
    x = x < 700 ? x + 1 : 100;
    benchmark::DoNotOptimize(
        radcal::on_mouse(cv::EVENT_MOUSEMOVE, x, 200, cv::EVENT_FLAG_LBUTTON, view, picks));
  }
}
BENCHMARK(BM_drag_event_all_band)->Unit(benchmark::kMillisecond);

void BM_contrast_stretch_panel_image(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat counts(600, 800, CV_16UC1);
  cv::randu(counts, cv::Scalar(0), cv::Scalar(65535));
  for (auto _ : state) benchmark::DoNotOptimize(radcal::contrast_stretch(counts));
}
BENCHMARK(BM_contrast_stretch_panel_image)->Unit(benchmark::kMillisecond);

}  // namespace
