#pragma once
// Ground control points of an image: where chosen pixels lie on the ground, in WGS 84. GDAL places
// an image by them (gdalinfo reports the coordinate system, gdalwarp warps it without more input).

#include <vector>

namespace radcal {

struct ControlPoint {
  // GDAL pixel/line coordinates: the centre of pixel (x, y) is (x + 0.5, y + 0.5).
  double pixel = 0, line = 0;
  double lon = 0, lat = 0;  // WGS 84 degrees, east and north positive
  double height = 0;        // ellipsoidal or DEM height of the ground point, m
};

using GroundControl = std::vector<ControlPoint>;

}  // namespace radcal
