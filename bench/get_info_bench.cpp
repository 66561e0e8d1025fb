// getInfo is called once for every value a stage needs, so one image is read many times a run.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "sim/capture_writer.hpp"

namespace {

const std::filesystem::path& fixture() {
  static const std::filesystem::path file = [] {
    const auto dir = std::filesystem::temp_directory_path() / "radcal-get-info-bench";
    std::filesystem::create_directories(dir);
    auto path = dir / "KV730_0001_NIR02.tif";
    radcal::write_capture_file(path, radcal::example_capture("NIR02"));
    return path;
  }();
  return file;
}

void BM_getInfo(benchmark::State& state) {
  const auto& file = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(radcal::getInfo(file));
}
BENCHMARK(BM_getInfo)->Unit(benchmark::kMicrosecond);

// One value the way a stage reads it: tag table, packet text, field reader.
void BM_read_one_xmp_value(benchmark::State& state) {
  const auto& file = fixture();
  for (auto _ : state) {
    const auto packet = radcal::xmp_packet(radcal::getInfo(file));
    benchmark::DoNotOptimize(radcal::read_xmp_value(packet, "<DLS:Yaw>"));
  }
}
BENCHMARK(BM_read_one_xmp_value)->Unit(benchmark::kMicrosecond);

void BM_write_capture_file(benchmark::State& state) {
  const auto capture = radcal::example_capture("NIR02");
  const auto file = fixture().parent_path() / "KV730_0002_NIR02.tif";
  for (auto _ : state) radcal::write_capture_file(file, capture);
}
BENCHMARK(BM_write_capture_file)->Unit(benchmark::kMillisecond);

}  // namespace
