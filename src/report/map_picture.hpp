#pragma once
// The report's picture of a flight mosaic: the mosaic read small through GDAL's overviews,
// coloured, with the exposures' footprints and the flight track drawn over it, north up, a scale
// bar and a north arrow in its corners; and its colour bar. Each is returned as PNG bytes.

#include <filesystem>
#include <optional>
#include <string>

namespace radcal::report {

namespace fs = std::filesystem;

// The longer side of a map picture, pixels: the mosaic is read at this size, whatever its own.
inline constexpr int kMapPictureSide = 800;

// How a mosaic is coloured: SIF as the SIF thumbnails are; a vegetation index from brown through
// yellow to green.
enum class MapColours { kSif, kIndex };

struct MapPicture {
  std::string png;            // the mosaic's whole extent, its first band
  int width = 0, height = 0;  // of png, pixels
  std::string colour_bar_png;
  double low = 0, high = 0;  // the colour scale's ends, round numbers, in the mosaic's unit
  double ground_width_m = 0, ground_height_m = 0;  // what the picture covers
};

// `mosaic` (a north-up GeoTIFF of the map folder) read through GDAL at most kMapPictureSide
// pixels on its longer side, coloured from `low` to `high` (round numbers just outside the 2nd
// and 98th percentiles of its finite pixels), no-data grey; over it, when `footprints` is given,
// the outlines of its footprint layer in white and its track layer in magenta, taken into the
// mosaic's coordinate system by OGR. Throws Error report_map_unreadable naming the mosaic or the
// GeoPackage that cannot be read.
MapPicture map_picture(const fs::path& mosaic, const std::optional<fs::path>& footprints,
                       MapColours colours);

}  // namespace radcal::report
