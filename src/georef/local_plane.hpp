#pragma once
// A local plane about a point of the WGS 84 ellipsoid: metres east and north of it (azimuthal
// equidistant, so distances and bearings from the point are true), and back to longitude and
// latitude. Over an exposure's footprint it differs from the tangent plane by far less than a
// millimetre, and the ellipsoid, not a sphere, sets its scale.

#include <memory>
#include <utility>

#include "georef/exposure_geometry.hpp"

class OGRCoordinateTransformation;

namespace radcal {

class LocalPlane {
 public:
  // Throws Error (georef_transform_failed) when PROJ cannot set the plane up.
  LocalPlane(double lon, double lat);
  ~LocalPlane();
  LocalPlane(LocalPlane&&) noexcept;
  LocalPlane& operator=(LocalPlane&&) noexcept;

  // Throw Error (georef_transform_failed) for a point PROJ cannot transform.
  GroundPoint to_geographic(double east_m, double north_m) const;
  std::pair<double, double> to_plane(const GroundPoint& point) const;  // east, north, m

 private:
  std::unique_ptr<OGRCoordinateTransformation> to_geographic_, to_plane_;
};

}  // namespace radcal
