// Makes the maps of a small made-up flight into a folder, for the check that a GIS client opens
// them (qgis_check.py): two lines of four north-up exposures over a field of striped plots, each
// with an all-band reflectance stack and a SIF image carrying its ground control points.
//
//   example_flight_maps FOLDER

#include <gdal_priv.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/progress.hpp"
#include "maps/flight_maps.hpp"
#include "support/frame_gcps.hpp"

namespace fs = std::filesystem;
using namespace radcal;

namespace {

// Origin of the made-up field: every ground position is given in metres east and north of this
// point and turned into degrees by at().
constexpr double kLon0 = 116.3, kLat0 = 40.0;
constexpr double kEarthRadius = 6371000.0;
constexpr int kWidth = 160, kHeight = 120;
constexpr double kGsd = 0.5;  // m per pixel
// One wavelength per stack band; write() indexes this by band, so a stack may have at most eight
// bands.
const std::vector<int> kStackNm{450, 555, 660, 720, 750, 761, 778, 840};

GroundPoint at(double east, double north) {
  // Flat-earth conversion: metres over the earth radius give radians, and east is scaled by
  // 1/cos(latitude) as meridians converge; e.g. 100 m north adds about 0.000899 degrees of
  // latitude.
  return {kLon0 + east / (kEarthRadius * std::cos(kLat0 * M_PI / 180)) * 180 / M_PI,
          kLat0 + north / kEarthRadius * 180 / M_PI};
}

// Plots 20 m wide running north, their vegetation vigour varying from plot to plot.
double vigour(double east, double north) {
  // floor(east / 20) numbers the plot, so vigour changes in steps every 20 m east and smoothly
  // with north; it stays within 0.1 to 0.9.
  return 0.5 + 0.4 * std::sin(std::floor(east / 20) * 1.7) * std::cos(north / 60);
}

double reflectance(int nm, double vigour) {
  const double soil = 0.05 + nm * 1e-4;
  const double leaf = nm < 700 ? 0.04 : 0.45;
  // Blends soil towards leaf by vigour; e.g. 840 nm at vigour 0.5: soil 0.134, leaf 0.45, giving
  // 0.292.
  return soil + vigour * (leaf - soil);
}

// Throws Error naming the file when GDAL does not write it.
void write(const fs::path& path, int bands, GDALDataType type, const GroundControl& control,
           double east, double north, bool sif) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* dataset = gtiff->Create(path.c_str(), kWidth, kHeight, bands, type, nullptr);
  if (dataset == nullptr) throw Error(path, CPLGetLastErrorMsg());
  // Failures are collected in `written` rather than thrown at once, so the dataset is still closed
  // before the Error is raised.
  bool written = testing::set_frame_gcps(*dataset, control) == CE_None;
  for (int b = 0; b < bands; ++b) {
    std::vector<double> plane(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Offset of the pixel centre from the frame centre, in metres; rows run south, hence the
        // minus; e.g. x = 0 lies 39.75 m west of centre.
        const double v = vigour(east + (x + 0.5 - kWidth / 2.0) * kGsd,
                                north - (y + 0.5 - kHeight / 2.0) * kGsd);
        plane[static_cast<std::size_t>(y) * kWidth + x] =
            sif ? 0.5 + 2 * v : reflectance(kStackNm[static_cast<std::size_t>(b)], v);
      }
    }
    GDALRasterBand* band = dataset->GetRasterBand(b + 1);
    if (!sif)
      band->SetDescription((std::to_string(kStackNm[static_cast<std::size_t>(b)]) + " nm").c_str());
    written = written && band->RasterIO(GF_Write, 0, 0, kWidth, kHeight, plane.data(), kWidth,
                                        kHeight, GDT_Float64, 0, 0) == CE_None;
  }
  GDALClose(dataset);
  if (!written) throw Error(path, CPLGetLastErrorMsg());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: example_flight_maps FOLDER\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder / "products");
  // Drivers must be registered before write() looks up GTiff.
  GDALAllRegister();
  FlightGeometry flight;
  std::vector<ExposureProducts> products;
  try {
    for (int line = 0; line < 2; ++line) {
      for (int k = 0; k < 4; ++k) {
        // Lines lie 56 m apart and frames are 80 m wide, so neighbouring lines overlap by 24 m;
        // exposures step 24 m north over 60 m tall frames.
        const double east = line * 0.7 * kWidth * kGsd, north = k * 0.4 * kHeight * kGsd;
        ExposureGeometry e;
        e.prefix = "KV730_000" + std::to_string(line * 4 + k + 1);
        e.time = "2026:06:21 10:15:" + std::to_string(10 + line * 4 + k);
        e.line = line;
        e.height_m = 100;
        e.position = e.nadir = at(east, north);
        // A 5 x 5 grid of control points at quarter steps, corners included, using the same
        // pixel-to-ground mapping as write().
        for (int j = 0; j <= 4; ++j) {
          for (int i = 0; i <= 4; ++i) {
            const double pixel = kWidth * i / 4.0, line_px = kHeight * j / 4.0;
            const GroundPoint g =
                at(east + (pixel - kWidth / 2.0) * kGsd, north - (line_px - kHeight / 2.0) * kGsd);
            e.control.push_back({pixel, line_px, g.lon, g.lat, 0});
          }
        }
        // Outline corners in order: north-west, north-east, south-east, south-west.
        for (const auto& [p, l] : std::vector<std::pair<double, double>>{
                 {0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}}) {
          e.outline.push_back(
              at(east + (p - kWidth / 2.0) * kGsd, north - (l - kHeight / 2.0) * kGsd));
        }
        ExposureProducts p;
        p.stack = folder / "products" / (e.prefix + "_Multi.tif");
        p.sif = folder / "products" / (e.prefix + "_SIF.tif");
        write(*p.stack, 8, GDT_Float64, e.control, east, north, false);
        write(*p.sif, 1, GDT_Float32, e.control, east, north, true);
        p.irradiance_761 = 1.2;
        flight.exposures.push_back(e);
        products.push_back(p);
      }
    }
    // The panel capture lies 40 m west and 30 m south of the origin, outside every frame.
    flight.panel_captures = {at(-40, -30)};
    NullProgress progress;
    make_flight_maps(flight, products, StackKind::kReflectance, folder, progress);
  } catch (const Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
