// The measuring half of bench/maps_bench.py (run by hand, not in CI).
//
//   maps_stage OUTPUT [REPEATS [lines|along]]
//     The maps of a finished run's output folder: its reflectance stacks and SIF images laid on a
//     made-up survey (north-south lines of six exposures flown both ways, 70 % forward and 30 %
//     side overlap, a ground sample distance of 5 cm), REPEATS times over so that the flight grows
//     while the products stay the same files: in more lines ("lines", the default) or in lines
//     REPEATS times as long ("along"). Prints one JSON object: the exposures mapped, the mosaics
//     made, wall seconds and peak resident megabytes.

#include <gdal_priv.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "common/progress.hpp"
#include "maps/flight_maps.hpp"

namespace fs = std::filesystem;
using namespace radcal;

namespace {

constexpr double kLon0 = 116.0, kLat0 = 40.0;
constexpr double kEarthRadius = 6371000.0;
constexpr double kGsd = 0.05;                          // m per pixel
constexpr double kForwardStep = 0.3, kSideStep = 0.7;  // of the frame's length and width
constexpr int kExposuresPerLine = 6;

GroundPoint at(double east, double north) {
  return {kLon0 + east / (kEarthRadius * std::cos(kLat0 * M_PI / 180)) * 180 / M_PI,
          kLat0 + north / kEarthRadius * 180 / M_PI};
}

// A frame centred at (east, north) heading north (or south when `back`): its columns run east
// (west) and its rows south (north).
ExposureGeometry frame(const std::string& prefix, double east, double north, bool back, int width,
                       int height) {
  ExposureGeometry e;
  e.prefix = prefix;
  e.yaw_deg = back ? 180 : 0;
  e.height_m = 100;
  e.position = e.nadir = at(east, north);
  const double sign = back ? -1 : 1;
  auto ground = [&](double pixel, double line) {
    return at(east + sign * (pixel - width / 2.0) * kGsd,
              north - sign * (line - height / 2.0) * kGsd);
  };
  for (int j = 0; j <= 4; ++j) {
    for (int i = 0; i <= 4; ++i) {
      const double pixel = width * i / 4.0, line = height * j / 4.0;
      const GroundPoint g = ground(pixel, line);
      e.control.push_back({pixel, line, g.lon, g.lat, 0});
    }
  }
  for (const auto& [p, l] :
       std::vector<std::pair<double, double>>{{0, 0}, {width, 0}, {width, height}, {0, height}}) {
    e.outline.push_back(ground(p, l));
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: maps_stage OUTPUT [REPEATS]\n";
    return 2;
  }
  const fs::path output = argv[1];
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 1;
  const bool along = argc > 3 && std::string(argv[3]) == "along";
  const int per_line = kExposuresPerLine * (along ? repeats : 1);
  std::vector<fs::path> stacks;
  for (const auto& entry : fs::directory_iterator(output / kReflectanceFolder)) {
    if (entry.path().extension() == ".tif") stacks.push_back(entry.path());
  }
  std::sort(stacks.begin(), stacks.end());
  if (stacks.empty()) {
    std::cerr << "no reflectance stacks in " << output << "\n";
    return 1;
  }
  // Every stack of a run has the size of the undistorted 761 nm frame.
  GDALAllRegister();
  GDALDataset* first = GDALDataset::Open(stacks[0].c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (first == nullptr) {
    std::cerr << "cannot open " << stacks[0] << "\n";
    return 1;
  }
  const int width = first->GetRasterXSize(), height = first->GetRasterYSize();
  GDALClose(first);

  FlightGeometry flight;
  std::vector<ExposureProducts> products;
  const std::size_t count = stacks.size() * static_cast<std::size_t>(repeats);
  for (std::size_t k = 0; k < count; ++k) {
    const fs::path& stack = stacks[k % stacks.size()];
    const int line = static_cast<int>(k) / per_line, place = static_cast<int>(k) % per_line;
    const bool back = line % 2 == 1;
    const double step = kForwardStep * height * kGsd;
    const double north = (back ? per_line - 1 - place : place) * step;
    ExposureGeometry e = frame(stack.stem().string() + "_" + std::to_string(k),
                               line * kSideStep * width * kGsd, north, back, width, height);
    e.line = line;
    flight.exposures.push_back(e);
    ExposureProducts p;
    p.stack = stack;
    std::string name = stack.filename().string();
    name = name.substr(0, name.size() - std::string("Multi.tif").size());
    if (!name.empty() && name.back() == '_') name.pop_back();
    const fs::path sif = output / kSifFolder / (name + "_SIF.tif");
    if (fs::exists(sif)) p.sif = sif;
    products.push_back(p);
  }

  NullProgress progress;
  const fs::path maps_folder = output / "maps-bench";
  fs::create_directories(maps_folder);
  const auto start = std::chrono::steady_clock::now();
  const FlightMaps maps =
      make_flight_maps(flight, products, StackKind::kReflectance, maps_folder, progress);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  nlohmann::json out{{"exposures", count},
                     {"mosaics", maps.mosaics.size()},
                     {"wall_s", wall},
                     {"peak_mb", usage.ru_maxrss / 1024.0}};
  std::cout << out.dump() << "\n";
  return 0;
}
