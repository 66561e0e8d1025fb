/*
 * Places each exposure's frame on the ground. A ray is cast through points of the undistorted
 * reference frame, and each ray meets either level ground at take-off height or the DEM. The
 * reference camera comes from the first capture, and the DEM, when given, is read over the padded
 * flight bounds and must cover every GPS position. Headings come from the flight lines when
 * get_course finds any, otherwise from raw DLS yaw. For each exposure, a local plane centred on
 * its GPS position converts ray offsets in metres to longitude and latitude. Corners are tested
 * before the outline and the control grid, and any miss leaves the exposure out with a logged
 * reason.
 */
#include "georef/georeference.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "capture/listing.hpp"
#include "capture/rig_geometry.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "georef/dem.hpp"
#include "georef/local_plane.hpp"
#include "irradiance/flight_lines.hpp"
#include "products/error_log.hpp"
#include "radiometry/single_band.hpp"

namespace radcal {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// An approximation that is good enough for padding bounds but not for measuring.
constexpr double kMetresPerDegreeLatitude = 111e3;  // only to size the DEM part read
// Along a ray through a DEM, metres between the heights looked at before the crossing is refined.
constexpr double kDemStepM = 1.0;
// Forty halvings shrink a bracket of at most 1 m of depth to under 1e-12 m.
constexpr int kBisections = 40;

GroundPoint position_of(const ExposureTags& tags) {
  // The sign fields turn the unsigned tag values into east- and north-positive degrees.
  return {tags.lon * tags.lon_sign, tags.lat * tags.lat_sign};
}

// A ground point of a ray, or why there is none.
struct RayOnGround {
  // Only grid points get pixel and line filled in later; outline points use just lon and lat.
  std::optional<ControlPoint> point;  // pixel and line left 0
  // The reason used when the ray is too shallow; on_dem switches to exposure_ray_off_dem once the
  // ray is known to be steep enough.
  MessageId miss = MessageId::exposure_ray_off_ground;
};

// One exposure's camera: where it is and which way it looks.
struct Camera {
  // A reference: a Camera must not outlive the LocalPlane it was built with.
  const LocalPlane& plane;
  cv::Matx33d attitude;
  double altitude = 0;           // GPS altitude, m
  double relative_altitude = 0;  // above the take-off ground, m
};

RayOnGround on_level_ground(const Camera& camera, const cv::Vec3d& ray) {
  RayOnGround out;
  // The relative altitude is the depth of take-off ground below the camera, so the point's
  // altitude is the GPS altitude less that depth.
  const auto offset = level_ground_offset(ray, camera.relative_altitude);
  if (!offset) return out;
  const GroundPoint p = camera.plane.to_geographic(offset->east, offset->north);
  out.point = ControlPoint{0, 0, p.lon, p.lat, camera.altitude - camera.relative_altitude};
  return out;
}

// Marches down the ray from the height of the DEM's highest point and refines the first crossing.
RayOnGround on_dem(const Camera& camera, const cv::Vec3d& ray, const Dem& dem) {
  RayOnGround out;
  // The steepness test does not depend on depth, so any positive depth serves.
  if (!level_ground_offset(ray, 1.0)) return out;
  out.miss = MessageId::exposure_ray_off_dem;
  // With d[2] = 1, a depth of t moves t*d[0] north and t*d[1] east; dt is the depth change per
  // metre along the ray. Example: at 45 degrees, norm(d) is the square root of 2, so dt is about
  // 0.707.
  const cv::Vec3d d = ray / ray[2];  // one metre down per unit
  const double dt = kDemStepM / cv::norm(d);
  // Height of the ray above the DEM at depth t below the camera; none off the DEM.
  const auto above = [&](double t) -> std::optional<double> {
    // to_geographic takes east then north, hence d[1] before d[0].
    const GroundPoint p = camera.plane.to_geographic(t * d[1], t * d[0]);
    const auto h = dem.height(p);
    if (!h) return std::nullopt;
    return camera.altitude - t - *h;
  };
  // Starts with the ray 1 m above the highest sample, or at the camera when that is lower; a start
  // already below the terrain counts as a miss.
  double t = std::max(0.0, camera.altitude - dem.highest() - 1.0);
  auto f = above(t);
  if (!f || *f < 0) return out;
  // Steps of 1 m along the ray until the next point is at or below the terrain; leaving the DEM
  // first is a miss.
  for (;;) {
    const auto next = above(t + dt);
    if (!next) return out;
    if (*next <= 0) break;
    t += dt;
  }
  double lo = t, hi = t + dt;
  // lo stays above the terrain and hi at or below it, so the crossing always lies between them.
  for (int i = 0; i < kBisections; ++i) {
    const double mid = 0.5 * (lo + hi);
    const auto m = above(mid);
    if (!m) return out;
    (*m > 0 ? lo : hi) = mid;
  }
  const double depth = 0.5 * (lo + hi);
  const GroundPoint p = camera.plane.to_geographic(depth * d[1], depth * d[0]);
  // The stored altitude is the ray's height at the crossing, which equals the DEM height there to
  // within the bisection tolerance.
  out.point = ControlPoint{0, 0, p.lon, p.lat, camera.altitude - depth};
  return out;
}

GeographicBounds flight_bounds(const std::vector<CaptureGroup>& captures) {
  // Inverted start values, so the first capture sets all four bounds.
  GeographicBounds b{1e9, -1e9, 1e9, -1e9};
  double highest = 0;
  for (const CaptureGroup& g : captures) {
    const GroundPoint p = position_of(g.tags);
    b.lon_min = std::min(b.lon_min, p.lon), b.lon_max = std::max(b.lon_max, p.lon);
    b.lat_min = std::min(b.lat_min, p.lat), b.lat_max = std::max(b.lat_max, p.lat);
    // The absolute value keeps a negative relative altitude from shrinking the margin.
    highest = std::max(highest, std::abs(g.tags.relative_altitude));
  }
  // Far enough for rays well off nadir: three times the height and more.
  const double margin_m = 3 * highest + 100;
  const double dlat = margin_m / kMetresPerDegreeLatitude;
  const double dlon =
      dlat / std::max(0.01, std::cos(0.5 * (b.lat_min + b.lat_max) * kRadiansPerDegree));
  b.lon_min -= dlon, b.lon_max += dlon, b.lat_min -= dlat, b.lat_max += dlat;
  return b;
}

// The yaw every exposure is placed with, and where it comes from.
std::vector<double> headings(const std::vector<CaptureGroup>& captures, FlightGeometry& geometry,
                             std::vector<int>& line_of, Progress& progress) {
  std::vector<double> yaw;
  std::vector<GeoPosition> positions;
  for (const CaptureGroup& g : captures) {
    yaw.push_back(g.tags.yaw);
    const GroundPoint p = position_of(g.tags);
    positions.push_back({p.lon, p.lat});
  }
  // line_of maps each exposure to its flight line index, or -1 when it is on none.
  const std::vector<FlightLine> lines = get_course(yaw);
  line_of.assign(captures.size(), -1);
  for (std::size_t l = 0; l < lines.size(); ++l)
    for (const std::size_t k : lines[l]) line_of[k] = static_cast<int>(l);
  if (lines.empty()) {
    geometry.heading_source = "DLS yaw";
    progress.append_status("-> " + message_text(Message(MessageId::heading_from_dls_yaw)) + "\n");
    return yaw;
  }
  geometry.heading_source = "flight lines";
  return heading_correction(yaw, positions, lines);
}

}  // namespace

std::optional<GroundOffset> level_ground_offset(const cv::Vec3d& ned_ray, double depth_m) {
  const double length = cv::norm(ned_ray);
  // !(length > 0) rejects zero and NaN. The down component must exceed sin(5 degrees), about
  // 0.087, times the length, so the ray must be more than 5 degrees below the horizon.
  if (!(length > 0) || ned_ray[2] <= std::sin(kLowestRayDeg * kRadiansPerDegree) * length)
    return std::nullopt;
  // Example: the NED ray (1, 0, 1) at depth 100 gives 100 m north and 0 m east.
  return GroundOffset{ned_ray[0] / ned_ray[2] * depth_m, ned_ray[1] / ned_ray[2] * depth_m};
}

FrameCamera reference_frame_camera(const CaptureGroup& first) {
  const SingleBandRecord record = read_KV730_xmp(first.file(kReferenceSensor), kReferenceSensor);
  const cv::Size size(kFlatFieldCols, kFlatFieldRows);
  return {undistorted_camera(record.lens(), size), size};
}

FlightGeometry georeference_flight(const GeoreferenceInputs& in, Progress& progress) {
  FlightGeometry geometry;
  if (in.captures.empty()) throw Error(Message(MessageId::input_folder_no_captures));
  // The whole flight uses the first exposure's lens record; every exposure is assumed to share
  // this camera.
  const FrameCamera frame = reference_frame_camera(in.captures.front());
  std::optional<Dem> dem;
  if (in.dem) {
    dem.emplace(*in.dem, flight_bounds(in.captures));
    geometry.dem = in.dem->string();
    // A GPS position off the DEM stops the whole run, naming the capture prefix, instead of
    // leaving that exposure out.
    for (const CaptureGroup& g : in.captures)
      if (!dem->height(position_of(g.tags)))
        throw Error(Message(MessageId::dem_not_covering, *in.dem, g.prefix));
  }
  std::vector<int> line_of;
  const std::vector<double> yaw = headings(in.captures, geometry, line_of, progress);

  // Frame points: the control grid on pixel centres, the outline on the frame's outer edges.
  const double w = frame.size.width, h = frame.size.height;
  // Corners sit at -0.5 and w - 0.5, the outer edges of the border pixels, whose centres are at
  // integer coordinates.
  const std::array<cv::Point2d, 4> corners{
      {{-0.5, -0.5}, {w - 0.5, -0.5}, {w - 0.5, h - 0.5}, {-0.5, h - 0.5}}};
  std::vector<cv::Point2d> outline;
  // Each edge contributes eight points from its start corner and stops before the next corner: 32
  // points, with the first never repeated.
  for (std::size_t c = 0; c < corners.size(); ++c)
    for (int s = 0; s < kOutlineStepsPerEdge; ++s)
      outline.push_back(corners[c] + (corners[(c + 1) % 4] - corners[c]) *
                                         (static_cast<double>(s) / kOutlineStepsPerEdge));
  // Nine columns over 0 to w - 1 and seven rows over 0 to h - 1 make 63 points, corner pixel
  // centres included.
  std::vector<cv::Point2d> grid;
  for (int j = 0; j < kControlRows; ++j)
    for (int i = 0; i < kControlColumns; ++i)
      grid.push_back({i * (w - 1) / (kControlColumns - 1), j * (h - 1) / (kControlRows - 1)});

  for (std::size_t k = 0; k < in.captures.size(); ++k) {
    const CaptureGroup& group = in.captures[k];
    const ExposureTags& tags = group.tags;
    ExposureGeometry& e = geometry.exposures.emplace_back();
    e.prefix = group.prefix;
    const DateTimeFields& t = tags.local_time;
    char time[32];
    std::snprintf(time, sizeof time, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    e.time = time;
    e.line = line_of[k];
    e.height_m = tags.relative_altitude;
    e.yaw_deg = yaw[k];
    e.pitch_deg = tags.pitch;
    e.roll_deg = tags.roll;
    e.position = position_of(tags);
    e.nadir = e.position;

    // The plane is centred on this exposure's GPS position, so offsets are measured from the point
    // straight below the camera.
    const LocalPlane plane(e.position.lon, e.position.lat);
    const Camera camera{plane, attitude_rotation(e.yaw_deg, e.pitch_deg, e.roll_deg), tags.altitude,
                        tags.relative_altitude};
    const auto on_ground = [&](cv::Point2d pixel) {
      const cv::Vec3d ray = frame_ray(frame.matrix, camera.attitude, pixel.x, pixel.y);
      return dem ? on_dem(camera, ray, *dem) : on_level_ground(camera, ray);
    };
    std::optional<MessageId> miss;
    // Corners first: they say whether the frame meets the ground at all.
    for (const cv::Point2d& c : corners) {
      const RayOnGround g = on_ground(c);
      if (!g.point) {
        miss = g.miss;
        break;
      }
    }
    // The outline and the grid also stop at their first miss, which leaves the exposure out just
    // as a corner miss does.
    for (std::size_t i = 0; !miss && i < outline.size(); ++i) {
      const RayOnGround g = on_ground(outline[i]);
      if (!g.point)
        miss = g.miss;
      else
        e.outline.push_back({g.point->lon, g.point->lat});
    }
    for (std::size_t i = 0; !miss && i < grid.size(); ++i) {
      RayOnGround g = on_ground(grid[i]);
      if (!g.point) {
        miss = g.miss;
      } else {
        // Grid coordinates put pixel centres at integers; the stored pixel and line put them at
        // half units, so pixel 0, 0 becomes 0.5, 0.5.
        g.point->pixel = grid[i].x + 0.5;
        g.point->line = grid[i].y + 0.5;
        e.control.push_back(*g.point);
      }
    }
    // Partial points are discarded, but the exposure keeps its entry, with left_out set.
    if (miss) {
      e.control.clear();
      e.outline.clear();
      const Message message(*miss, group.file(kReferenceSensor), group.prefix);
      e.left_out = message_text(message);
      // The log's folder is created before each write, so the first exposure left out can be
      // logged.
      radcal::create_directory(in.error_log.parent_path());
      write_to_log(*e.left_out, in.error_log);
      progress.append_status("-> " + *e.left_out + "\n");
    }
    report_progress(progress,
                    static_cast<double>(k + 1) / static_cast<double>(in.captures.size()) * 100.0);
  }
  // Panel captures contribute only their GPS positions.
  for (const CaptureGroup& g : in.panel_groups)
    geometry.panel_captures.push_back(position_of(g.tags));
  return geometry;
}

}  // namespace radcal
