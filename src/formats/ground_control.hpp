#pragma once
// Ground control points of an image: where chosen pixels lie on the ground, in WGS 84. GDAL places
// an image by them (gdalinfo reports the coordinate system, gdalwarp warps it without more input).

#include <vector>

#include "formats/tiff_directory.hpp"

namespace radcal {

struct ControlPoint {
  // GDAL pixel/line coordinates: the centre of pixel (x, y) is (x + 0.5, y + 0.5).
  double pixel = 0, line = 0;
  double lon = 0, lat = 0;  // WGS 84 degrees, east and north positive
  double height = 0;        // ellipsoidal or DEM height of the ground point, m
};

using GroundControl = std::vector<ControlPoint>;

// The GeoTIFF tags that carry ground control points in WGS 84 (EPSG:4326) in a TIFF written by
// hand: one model tie point per point (pixel, line, 0, lon, lat, height) and the key directory
// of a geographic model with pixel-is-area rasters. Empty for no point.
std::vector<TiffEntry> geotiff_control_entries(const GroundControl& control);

}  // namespace radcal
