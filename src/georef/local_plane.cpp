/*
 * Sets up a plane in metres about a point and converts between it and WGS 84. The constructor
 * builds an azimuthal equidistant PROJ definition centred on the point and creates transformations
 * in both directions. Both sides use longitude-first, east-first axis order. Each conversion
 * throws georef_transform_failed, naming the PROJ text or the point, when the setup or a point
 * fails.
 */
#include "georef/local_plane.hpp"

#include <ogr_spatialref.h>

#include <cstdio>
#include <locale>
#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

OGRSpatialReference wgs84() {
  OGRSpatialReference srs;
  srs.importFromEPSG(4326);
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);  // longitude first
  return srs;
}

[[noreturn]] void transform_failed(const std::string& what) {
  throw Error(Message(MessageId::georef_transform_failed, {}, what));
}

}  // namespace

LocalPlane::LocalPlane(double lon, double lat) {
  std::ostringstream proj;
  // The classic locale guarantees a '.' decimal point in the PROJ text, and 17 significant digits
  // let the centre round-trip exactly.
  proj.imbue(std::locale::classic());
  proj.precision(17);
  proj << "+proj=aeqd +lat_0=" << lat << " +lon_0=" << lon
       << " +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs";
  OGRSpatialReference plane;
  if (plane.importFromProj4(proj.str().c_str()) != OGRERR_NONE) transform_failed(proj.str());
  // Forces x to be east and y to be north, matching to_geographic's argument order.
  plane.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference geographic = wgs84();
  to_geographic_.reset(OGRCreateCoordinateTransformation(&plane, &geographic));
  to_plane_.reset(OGRCreateCoordinateTransformation(&geographic, &plane));
  if (!to_geographic_ || !to_plane_) transform_failed(proj.str());
}

LocalPlane::~LocalPlane() = default;
LocalPlane::LocalPlane(LocalPlane&&) noexcept = default;
LocalPlane& LocalPlane::operator=(LocalPlane&&) noexcept = default;

// Takes metres east and north and returns longitude first, because both sides use traditional GIS
// order.
GroundPoint LocalPlane::to_geographic(double east_m, double north_m) const {
  double x = east_m, y = north_m;
  if (!to_geographic_->Transform(1, &x, &y)) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f m E, %.3f m N", east_m, north_m);
    transform_failed(text);
  }
  return {x, y};
}

std::pair<double, double> LocalPlane::to_plane(const GroundPoint& point) const {
  double x = point.lon, y = point.lat;
  if (!to_plane_->Transform(1, &x, &y)) {
    char text[96];
    std::snprintf(text, sizeof text, "%.9f, %.9f", point.lon, point.lat);
    transform_failed(text);
  }
  return {x, y};
}

}  // namespace radcal
