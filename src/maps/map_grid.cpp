/*
 * Builds the shared UTM grid for a set of exposures in two passes. The first pass checks that each
 * exposure has enough control points and gathers their lon/lat bounds to choose a single zone. The
 * second pass projects each exposure's nadir, control points and outline with ToUtm, boxes them,
 * and measures each exposure's ground sample distance. The grid's pixel is the median of those
 * distances, and its corner is snapped to whole pixels from the projection origin.
 */
#include "maps/map_grid.hpp"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "maps/gdal_session.hpp"

namespace radcal {

namespace {

// A mosaic above this many pixels is a geometry gone wrong (an outline far off), not a flight.
constexpr double kMaxGridPixels = 4.0e9;

struct TransformDeleter {
  void operator()(OGRCoordinateTransformation* t) const {
    OGRCoordinateTransformation::DestroyCT(t);
  }
};

class ToUtm {
 public:
  explicit ToUtm(int epsg) {
    wgs84_.importFromEPSG(4326);
    // Traditional GIS order makes Transform take longitude as x and latitude as y, which is the
    // order operator() passes them in.
    wgs84_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm_.importFromEPSG(epsg);
    utm_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    transform_.reset(OGRCreateCoordinateTransformation(&wgs84_, &utm_));
    if (!transform_) {
      throw Error(Message(MessageId::maps_no_utm, {}, "WGS 84 -> EPSG:" + std::to_string(epsg)));
    }
  }

  MapPoint operator()(double lon, double lat) const {
    double x = lon, y = lat;
    if (!transform_->Transform(1, &x, &y)) {
      throw Error(
          Message(MessageId::maps_no_utm, {}, std::to_string(lon) + ", " + std::to_string(lat)));
    }
    return {x, y};
  }

 private:
  OGRSpatialReference wgs84_, utm_;
  std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> transform_;
};

// The vector is taken by copy and sorted. For example, {3, 1, 2, 4} becomes 1, 2, 3, 4, and the
// median is 2.5. Callers only pass non-empty vectors.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Ground metres per frame pixel between control points next to each other on a row or a column of
// the control grid; their median, so that a stretched edge of a tilted frame does not decide it.
double ground_sample_distance(const GroundControl& control, const std::vector<MapPoint>& ground) {
  std::vector<double> ratios;
  // For each control point a, this finds its nearest neighbour to the right on the same line and
  // its nearest neighbour below in the same pixel column. It then adds ground distance over frame
  // distance for each, so 100 pixels spanning 50 m gives 0.5.
  for (std::size_t a = 0; a < control.size(); ++a) {
    std::size_t along_row = a, along_column = a;
    for (std::size_t b = 0; b < control.size(); ++b) {
      const double dp = control[b].pixel - control[a].pixel;
      const double dl = control[b].line - control[a].line;
      if (dl == 0 && dp > 0 &&
          (along_row == a || dp < control[along_row].pixel - control[a].pixel)) {
        along_row = b;
      }
      if (dp == 0 && dl > 0 &&
          (along_column == a || dl < control[along_column].line - control[a].line)) {
        along_column = b;
      }
    }
    for (const std::size_t b : {along_row, along_column}) {
      if (b == a) continue;
      const double frame =
          std::hypot(control[b].pixel - control[a].pixel, control[b].line - control[a].line);
      ratios.push_back(std::hypot(ground[b].x - ground[a].x, ground[b].y - ground[a].y) / frame);
    }
  }
  // The result is zero when no two points share a row or a column, and map_grid rejects that as
  // missing control.
  return ratios.empty() ? 0.0 : median(ratios);
}

}  // namespace

int utm_epsg(double lon, double lat) {
  // Longitude is wrapped into [-180, 180) first. For example, 190 becomes -170, which gives zone
  // floor(10 / 6) + 1 = 2, so the code is 32602 north.
  const double wrapped = lon - 360.0 * std::floor((lon + 180.0) / 360.0);
  const int zone = std::clamp(static_cast<int>(std::floor((wrapped + 180.0) / 6.0)) + 1, 1, 60);
  return (lat >= 0 ? 32600 : 32700) + zone;
}

MapGrid map_grid(const FlightGeometry& flight, const std::vector<std::size_t>& mapped,
                 const std::filesystem::path& folder) {
  register_map_drivers();
  // An empty selection is rejected before any bounds are taken, since the infinite seeds would
  // otherwise reach utm_epsg.
  if (mapped.empty()) throw Error(Message(MessageId::maps_no_exposure, folder));
  double min_lon = std::numeric_limits<double>::infinity(), max_lon = -min_lon;
  double min_lat = min_lon, max_lat = -min_lon;
  for (const std::size_t i : mapped) {
    const ExposureGeometry& e = flight.exposures.at(i);
    if (e.control.size() < 3)
      throw Error(Message(MessageId::maps_exposure_no_control, {}, e.prefix));
    for (const ControlPoint& p : e.control) {
      min_lon = std::min(min_lon, p.lon), max_lon = std::max(max_lon, p.lon);
      min_lat = std::min(min_lat, p.lat), max_lat = std::max(max_lat, p.lat);
    }
  }

  MapGrid grid;
  // The zone comes from the centre of the control points' lon/lat box, and every exposure is
  // projected into this one zone, even one lying in a neighbouring zone.
  grid.epsg = utm_epsg(0.5 * (min_lon + max_lon), 0.5 * (min_lat + max_lat));
  const ToUtm to_utm(grid.epsg);
  MapBox all{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  std::vector<double> gsds;
  for (const std::size_t i : mapped) {
    const ExposureGeometry& e = flight.exposures[i];
    MappedExposure m;
    m.index = i;
    m.nadir = to_utm(e.nadir.lon, e.nadir.lat);
    std::vector<MapPoint> ground;
    for (const ControlPoint& p : e.control) ground.push_back(to_utm(p.lon, p.lat));
    std::vector<MapPoint> around = ground;
    for (const GroundPoint& p : e.outline) around.push_back(to_utm(p.lon, p.lat));
    // The box is seeded with the first point. The list is never empty here because every exposure
    // has at least three control points.
    m.box = {around[0].x, around[0].y, around[0].x, around[0].y};
    for (const MapPoint& p : around) {
      m.box.min_x = std::min(m.box.min_x, p.x), m.box.max_x = std::max(m.box.max_x, p.x);
      m.box.min_y = std::min(m.box.min_y, p.y), m.box.max_y = std::max(m.box.max_y, p.y);
    }
    all.min_x = std::min(all.min_x, m.box.min_x), all.max_x = std::max(all.max_x, m.box.max_x);
    all.min_y = std::min(all.min_y, m.box.min_y), all.max_y = std::max(all.max_y, m.box.max_y);
    m.gsd_m = ground_sample_distance(e.control, ground);
    // The negated comparison also rejects NaN.
    if (!(m.gsd_m > 0)) throw Error(Message(MessageId::maps_exposure_no_control, {}, e.prefix));
    gsds.push_back(m.gsd_m);
    grid.exposures.push_back(m);
  }

  grid.pixel_m = median(gsds);
  // Whole pixels from the origin of the projection, so that mosaics of one zone line up.
  grid.x0 = std::floor(all.min_x / grid.pixel_m) * grid.pixel_m;
  grid.y0 = std::ceil(all.max_y / grid.pixel_m) * grid.pixel_m;
  const double width = std::ceil((all.max_x - grid.x0) / grid.pixel_m);
  const double height = std::ceil((grid.y0 - all.min_y) / grid.pixel_m);
  // The product is computed in double, so it cannot overflow before the check. The halved int
  // limits leave room for pixel arithmetic downstream.
  if (width * height > kMaxGridPixels || width > std::numeric_limits<int>::max() / 2 ||
      height > std::numeric_limits<int>::max() / 2) {
    throw Error(Message(MessageId::maps_extent_too_large, folder,
                        std::to_string(static_cast<long long>(width)) + " x " +
                            std::to_string(static_cast<long long>(height))));
  }
  // A zero extent still yields a one-pixel grid.
  grid.width = std::max(1, static_cast<int>(width));
  grid.height = std::max(1, static_cast<int>(height));
  return grid;
}

}  // namespace radcal
