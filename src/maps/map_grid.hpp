#pragma once
// The ground grid every mosaic of a flight shares: the UTM zone of the flight's centre, a square
// pixel of the median ground sample distance of the exposures, and the extent of their frames.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "georef/exposure_geometry.hpp"

namespace radcal {

struct MapPoint {
  double x = 0, y = 0;  // UTM easting and northing, m
};

struct MapBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // UTM, m

  bool overlaps(const MapBox& other) const {
    return min_x < other.max_x && other.min_x < max_x && min_y < other.max_y && other.min_y < max_y;
  }
};

// An exposure that goes into the mosaics, on the grid's projection.
struct MappedExposure {
  std::size_t index = 0;  // into FlightGeometry::exposures
  MapPoint nadir;
  MapBox box;        // around its outline and ground control points
  double gsd_m = 0;  // its ground sample distance: ground metres per frame pixel
};

struct MapGrid {
  int epsg = 0;           // WGS 84 / UTM zone: 326zz north, 327zz south
  double x0 = 0, y0 = 0;  // the grid's top-left corner, m
  double pixel_m = 0;     // square pixel
  int width = 0, height = 0;
  std::vector<MappedExposure> exposures;

  // The ground point at the centre of grid pixel (column, row).
  MapPoint centre(int column, int row) const {
    return {x0 + (column + 0.5) * pixel_m, y0 - (row + 0.5) * pixel_m};
  }
};

// The EPSG code of the WGS 84 / UTM zone holding (lon, lat), degrees: the standard 6-degree zones.
int utm_epsg(double lon, double lat);

// The grid over the exposures `mapped` (indices into flight.exposures, each with at least three
// ground control points). Throws Error naming `folder` when the grid would be too large to write,
// and naming an exposure whose control points are fewer than three.
MapGrid map_grid(const FlightGeometry& flight, const std::vector<std::size_t>& mapped,
                 const std::filesystem::path& folder);

}  // namespace radcal
