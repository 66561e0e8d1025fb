/*
 * Splits a yaw series into flight lines and replaces DLS yaws with GPS track headings. get_course
 * starts a new line wherever neighbouring normalised headings jump, and drops short lines.
 * track_bearing fits a least-squares line through a line's positions and takes the great-circle
 * bearing between its projected ends. heading_correction gives each line member its line's bearing
 * and shifts every other capture by the offset of its nearest member, so the lines must index the
 * same series as the yaws and positions. panel_heading_offset reuses track_bearing for the panel
 * groups.
 */
#include "irradiance/flight_lines.hpp"

#include <cmath>
#include <numbers>
#include <numeric>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr float kFullTurn = 360.0f;

// The DLS reports headings in (-360, 360]; one step each way brings them into [0, 360].
float normalised_yaw(double yaw) {
  float v = static_cast<float>(yaw);
  // -30 becomes 330, but 360 itself stays 360, so 0 and 360 can both occur.
  if (v < 0) v += kFullTurn;
  if (v > kFullTurn) v -= kFullTurn;
  return v;
}

}  // namespace

std::vector<FlightLine> get_course(const std::vector<double>& yaw) {
  std::vector<FlightLine> lines;
  if (yaw.empty()) return lines;
  // The first capture always opens the first line.
  std::vector<FlightLine> open{FlightLine{0}};
  float previous = normalised_yaw(yaw[0]);
  for (std::size_t i = 1; i < yaw.size(); ++i) {
    const float current = normalised_yaw(yaw[i]);
    const float d = std::fabs(current - previous);
    previous = current;
    // A difference within 10 degrees of 0 or of 360 counts as straight flight: 359 to 2 gives d =
    // 357, which is not below 350, so the capture stays in the line. A turn capture only opens a
    // new, empty line and joins none itself.
    if (kTurnThreshold < d && d < kFullTurn - kTurnThreshold) {
      open.emplace_back();
    } else {
      open.back().push_back(i);
    }
  }
  // This drops lines of 3 or fewer members, including the empty ones left by consecutive turns;
  // the remaining lines keep their order.
  for (auto& line : open) {
    if (line.size() > kShortestDroppedLine) lines.push_back(std::move(line));
  }
  return lines;
}

double initial_bearing(const GeoPosition& a, const GeoPosition& b) {
  const double phi_a = a.lat * kDegree;
  const double phi_b = b.lat * kDegree;
  const double d_lambda = (b.lon - a.lon) * kDegree;
  const double y = std::sin(d_lambda) * std::cos(phi_b);
  const double x =
      std::cos(phi_a) * std::sin(phi_b) - std::sin(phi_a) * std::cos(phi_b) * std::cos(d_lambda);
  // Adding 360 before fmod maps atan2's range to [0, 360): -90 (west) becomes 270.
  return std::fmod(std::atan2(y, x) / kDegree + 360, 360.0);
}

double track_bearing(const std::vector<GeoPosition>& positions) {
  if (positions.size() < 2) {
    throw Error(Message(MessageId::track_too_few_positions, {}, std::to_string(positions.size())));
  }
  const double m = static_cast<double>(positions.size());
  double mean_lon = 0, mean_lat = 0;
  for (const auto& p : positions) {
    mean_lon += p.lon;
    mean_lat += p.lat;
  }
  mean_lon /= m;
  mean_lat /= m;
  double sxx = 0, sxy = 0;
  for (const auto& p : positions) {
    sxx += (p.lon - mean_lon) * (p.lon - mean_lon);
    sxy += (p.lon - mean_lon) * (p.lat - mean_lat);
  }

  const GeoPosition& first = positions.front();
  const GeoPosition& last = positions.back();
  GeoPosition a = first, b = last;
  // sxx is 0 when all longitudes are equal, and the raw first and last positions are then used.
  if (sxx > 0) {
    const double slope = sxy / sxx;
    const double intercept = mean_lat - slope * mean_lon;
    // Along a mostly east-west track the ends keep their longitudes and read latitudes off the
    // fit. Otherwise they keep their latitudes and solve for longitude, which needs a non-zero
    // slope.
    if (std::fabs(first.lon - last.lon) > std::fabs(first.lat - last.lat)) {
      a = {first.lon, slope * first.lon + intercept};
      b = {last.lon, slope * last.lon + intercept};
    } else if (slope != 0) {
      a = {(first.lat - intercept) / slope, first.lat};
      b = {(last.lat - intercept) / slope, last.lat};
    }
  }
  return initial_bearing(a, b);
}

bool heading_correction_applies(const std::string& camera_std, int point_out,
                                std::size_t capture_groups) {
  return camera_std == "bas" && point_out == 0 && capture_groups > kHeadingCorrectionMinGroups;
}

std::vector<double> heading_correction(const std::vector<double>& yaw,
                                       const std::vector<GeoPosition>& positions,
                                       const std::vector<FlightLine>& lines) {
  if (positions.size() != yaw.size()) {
    throw Error(Message(MessageId::heading_count_mismatch, {},
                        std::to_string(yaw.size()) + " / " + std::to_string(positions.size())));
  }
  std::vector<double> corrected = yaw;
  if (lines.empty()) return corrected;

  const std::size_t n = yaw.size();
  std::vector<bool> member(n, false);
  std::vector<double> offset(n, 0.0);
  for (const FlightLine& line : lines) {
    std::vector<GeoPosition> track;
    track.reserve(line.size());
    for (std::size_t j : line) track.push_back(positions.at(j));
    const double bearing = track_bearing(track);
    for (std::size_t j : line) {
      member[j] = true;
      // This records how far the member's DLS yaw strays from the fitted bearing, so non-members
      // can later be shifted by the same amount.
      offset[j] = yaw[j] - bearing;
      corrected[j] = bearing;
    }
  }

  // Nearest member on each side by capture index; a tie goes to the earlier one.
  std::vector<std::ptrdiff_t> before(n, -1), after(n, -1);
  std::ptrdiff_t last_member = -1;
  for (std::size_t j = 0; j < n; ++j) {
    if (member[j]) last_member = static_cast<std::ptrdiff_t>(j);
    before[j] = last_member;
  }
  last_member = -1;
  for (std::size_t j = n; j-- > 0;) {
    if (member[j]) last_member = static_cast<std::ptrdiff_t>(j);
    after[j] = last_member;
  }
  // Every line reaching here has at least two members (track_bearing would have thrown otherwise),
  // so nearest is never -1. For example, with members 2 and 6, j = 4 is 2 away from each and keeps
  // 2, while j = 5 takes 6.
  for (std::size_t j = 0; j < n; ++j) {
    if (member[j]) continue;
    const auto i = static_cast<std::ptrdiff_t>(j);
    std::ptrdiff_t nearest = before[j];
    if (nearest < 0 || (after[j] >= 0 && after[j] - i < i - nearest)) nearest = after[j];
    corrected[j] = yaw[j] - offset[static_cast<std::size_t>(nearest)];
  }
  return corrected;
}

bool panel_heading_offset_applies(const std::string& camera_std, int point_out,
                                  std::size_t panel_groups) {
  return camera_std == "bas" && point_out == 0 && panel_groups > kPanelOffsetMinGroups;
}

double panel_heading_offset(const std::vector<double>& yaw,
                            const std::vector<GeoPosition>& positions) {
  if (yaw.empty()) throw Error(Message(MessageId::panel_heading_no_group));
  const double mean =
      std::accumulate(yaw.begin(), yaw.end(), 0.0) / static_cast<double>(yaw.size());
  // A mean yaw of 95 over a track bearing of 90 gives an offset of 5.
  return mean - track_bearing(positions);
}

}  // namespace radcal
