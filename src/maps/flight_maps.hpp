#pragma once
// The maps of a flight: the exposures' footprints (足迹.gpkg) and the flight mosaics (地图/), made
// from each exposure's ground geometry and products.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.hpp"
#include "georef/exposure_geometry.hpp"

namespace radcal {

inline constexpr const char* kFootprintsFile = "足迹.gpkg";
inline constexpr const char* kMapFolder = "地图";
// Mosaics in the map folder that others (the quality report) look for by name.
inline constexpr const char* kSifMosaicName = "SIF.tif";
inline constexpr const char* kNdviMosaicName = "NDVI.tif";

// Which stacks the run made: the stack mosaic is named for them.
enum class StackKind { kReflectance, kRadiance };

// One exposure's products, in the order of FlightGeometry::exposures.
struct ExposureProducts {
  std::optional<std::filesystem::path> stack;  // reflectance or radiance stack
  std::optional<std::filesystem::path> sif;    // its SIF image, when the run made one
  std::optional<double> irradiance_761;        // W m-2 nm-1, when the run measured it
  std::vector<std::string> fallbacks;          // its registration fallbacks: "840nm: ..."
};

struct FlightMaps {
  std::filesystem::path footprints;
  std::vector<std::filesystem::path> mosaics;  // stack, SIF, NDVI, NDRE: those made
};

// "反射率.tif" or "辐亮度.tif", the stack mosaic's name in the map folder.
std::string stack_mosaic_name(StackKind kind);

// Writes the footprints into `output_folder` and the mosaics into its map folder (created when
// missing): the stacks' mosaic with every band, the SIF mosaic when any exposure has a SIF image,
// and NDVI and NDRE when the stacks have all the bands. Exposures left out are skipped, each with
// a status line. Each file is whole under its final name or absent. Throws Error naming the file
// at fault (a product unreadable, a mosaic not written), or the output folder when no exposure is
// left to map.
FlightMaps make_flight_maps(const FlightGeometry& flight,
                            const std::vector<ExposureProducts>& products, StackKind kind,
                            const std::filesystem::path& output_folder, Progress& progress);

}  // namespace radcal
