// Radiance per image with the vignetting factor and undistortion maps prepared once per band, as
// a stage processes a flight: the models on in-memory counts, and the file-level calls that also
// decode the image and read its exposure. One core.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/core.hpp>

#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "sim/capture_writer.hpp"
#include "support/example_records.hpp"

namespace {

using radcal::Exposure;

// Fixed t0, g0, DN_black, a0, k and distortion terms. Only the centres x0, y0, the C_pixel value
// and the principal point cx, cy come from the caller, so each benchmark can match its frame size.
radcal::SingleBandRecord single_band_record(double x0, double y0, double C_pixel, double cx,
                                            double cy) {
  radcal::SingleBandRecord r;
  r.t0 = 2.0;
  r.g0 = 1.0;
  r.DN_black = 256;
  r.a0 = 131072.5;
  r.x0 = x0;
  r.y0 = y0;
  r.k = {1.0, 0.0, 1.2e-6, 0.0, 2.0e-12, 0.0, 0.0};
  r.C_pixel = C_pixel;
  r.cx = cx;
  r.cy = cy;
  r.k1_pixel = -0.08;
  r.k2_pixel = 0.02;
  r.p1_pixel = 0.0005;
  r.p2_pixel = -0.0003;
  return r;
}

// The example module with the lens distortion of the fixtures, so the benchmark includes the remap.
radcal::MosaicRecord mosaic_record() {
  radcal::MosaicRecord r = radcal::testing::example_mosaic_record();
  r.k1_pixel = -0.08;
  r.k2_pixel = 0.02;
  r.p1_pixel = 0.0005;
  r.p2_pixel = -0.0003;
  return r;
}

// Seed 5 gives the same 16-bit counts, between 200 and 5000, on every call of the same size.
cv::Mat random_counts(int rows, int cols) {
  cv::Mat counts(rows, cols, CV_16U);
  cv::RNG rng(5);
  rng.fill(counts, cv::RNG::UNIFORM, 200, 5000);
  return counts;
}

void BM_KV730_761nm_flat_field(benchmark::State& state) {
  // Pinned to one thread so every figure in this file is single-core.
  cv::setNumThreads(1);
  // Centre 400.5, 300.5 and principal point 400, 300 sit at the middle of the 600 by 800 counts.
  // The flat field has the same size and a uniform 0.9.
  radcal::SingleBandModel model(single_band_record(400.5, 300.5, 1000.0, 400.0, 300.0));
  const cv::Mat counts = random_counts(600, 800);
  const cv::Mat flat_field(600, 800, CV_32F, cv::Scalar(0.9f));
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.radiance(counts, Exposure{1.5, 1.0}, &flat_field, "761nm"));
  }
}
BENCHMARK(BM_KV730_761nm_flat_field)->Unit(benchmark::kMillisecond);

void BM_KV730_750nm_vignetting(benchmark::State& state) {
  cv::setNumThreads(1);
  // The quotients work out to C_pixel ≈ 1555.6 and a principal point of 540, 640. That is the
  // middle of the 1280 by 1080 counts, just as x0 and y0 sit 0.5 beyond it.
  radcal::SingleBandModel model(
      single_band_record(540.5, 640.5, 4.2 / 0.0027, 1.458 / 0.0027, 1.728 / 0.0027));
  const cv::Mat counts = random_counts(1280, 1080);
  for (auto _ : state) {
    // With no flat field, the model goes through its own vignetting path.
    benchmark::DoNotOptimize(model.radiance(counts, Exposure{1.5, 1.0}, nullptr, "750nm"));
  }
}
BENCHMARK(BM_KV730_750nm_vignetting)->Unit(benchmark::kMillisecond);

void BM_TR460(benchmark::State& state) {
  cv::setNumThreads(1);
  // The model is built once, outside the loop, so its map preparation is not timed. The
  // prepare-and-first-image benchmark below measures that cost.
  radcal::MosaicModel model(mosaic_record());
  const cv::Mat counts = random_counts(1280, 1080);
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.radiance(counts, Exposure{1.5, 1.0}, "NIR01"));
  }
}
BENCHMARK(BM_TR460)->Unit(benchmark::kMillisecond);

// The file-level calls on capture files written once.
class CaptureFiles {
 public:
  // Writes three capture files. Each keeps its example capture's size, but its counts are replaced
  // with seeded random ones.
  CaptureFiles() : folder_(std::filesystem::temp_directory_path() / "radcal-radiometry-bench") {
    std::filesystem::create_directories(folder_);
    for (const char* band : {"761nm", "750nm", "NIR01"}) {
      radcal::CaptureFile capture = radcal::example_capture(band);
      capture.counts = random_counts(capture.counts.rows, capture.counts.cols);
      radcal::write_capture_file(path(band), capture);
    }
  }
  // Runs at program exit through the static in capture_files, removing every written file.
  ~CaptureFiles() { std::filesystem::remove_all(folder_); }
  std::filesystem::path path(const std::string& band) const {
    return folder_ / ("KV730_0001_" + band + ".tif");
  }

 private:
  std::filesystem::path folder_;
};

const CaptureFiles& capture_files() {
  // Built on first use, so the files are written once per process and shared by all three file
  // benchmarks.
  static const CaptureFiles files;
  return files;
}

void BM_KV730_cal_L_761nm_file(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto path = capture_files().path("761nm");
  // The model is read from the file's own XMP, so the record matches what KV730_cal_L decodes.
  radcal::SingleBandModel model(radcal::read_KV730_xmp(path, radcal::Sensor::k761nm));
  const std::optional<cv::Mat> flat_field = cv::Mat(600, 800, CV_32F, cv::Scalar(0.9f));
  for (auto _ : state) benchmark::DoNotOptimize(radcal::KV730_cal_L(path, flat_field, model));
}
BENCHMARK(BM_KV730_cal_L_761nm_file)->Unit(benchmark::kMillisecond);

void BM_KV730_cal_L_750nm_file(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto path = capture_files().path("750nm");
  radcal::SingleBandModel model(radcal::read_KV730_xmp(path, radcal::Sensor::k750nm));
  // No flat field is given, so only the model's own correction applies.
  for (auto _ : state) benchmark::DoNotOptimize(radcal::KV730_cal_L(path, std::nullopt, model));
}
BENCHMARK(BM_KV730_cal_L_750nm_file)->Unit(benchmark::kMillisecond);

void BM_TR460_cal_L_file(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto path = capture_files().path("NIR01");
  radcal::MosaicModel model(radcal::read_TR460_xmp(path));
  for (auto _ : state) benchmark::DoNotOptimize(radcal::TR460_cal_L(path, model));
}
BENCHMARK(BM_TR460_cal_L_file)->Unit(benchmark::kMillisecond);

// What the cache saves: preparing a record's maps at the first image.
void BM_TR460_prepare_and_first_image(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat counts = random_counts(1280, 1080);
  for (auto _ : state) {
    // Building the model inside the loop makes each iteration pay for preparing the maps. Its time
    // minus BM_TR460's is what the cache saves.
    radcal::MosaicModel model(mosaic_record());
    benchmark::DoNotOptimize(model.radiance(counts, Exposure{1.5, 1.0}, "NIR01"));
  }
}
BENCHMARK(BM_TR460_prepare_and_first_image)->Unit(benchmark::kMillisecond);

}  // namespace
