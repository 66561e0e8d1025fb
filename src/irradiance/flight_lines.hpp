#pragma once
// Cutting a flight into straight flight lines by the DLS heading, and replacing the DLS yaw by
// the heading of the GPS track.

#include <cstddef>
#include <string>
#include <vector>

namespace radcal {

// The ascending capture indices of one straight flight line.
using FlightLine = std::vector<std::size_t>;

struct GeoPosition {
  double lon = 0;  // decimal degrees
  double lat = 0;
};

// A heading change between neighbours of more than this (on the circle) is a turn, degrees.
inline constexpr float kTurnThreshold = 10.0f;
// Lines of this many members or fewer are dropped.
inline constexpr std::size_t kShortestDroppedLine = 3;
// The heading correction needs more capture groups than this...
inline constexpr std::size_t kHeadingCorrectionMinGroups = 10;
// ...and the panel heading offset more panel capture groups than this.
inline constexpr std::size_t kPanelOffsetMinGroups = 2;

// The flight lines of a yaw series (degrees, one per capture group, as the DLS reports them), in
// the order they occur. Turn captures and the members of lines of 3 or fewer belong to none. An
// empty series has no flight line.
std::vector<FlightLine> get_course(const std::vector<double>& yaw);

// Initial great-circle bearing in degrees [0, 360) from a to b; north 0, east 90.
double initial_bearing(const GeoPosition& a, const GeoPosition& b);

// Bearing in degrees [0, 360) of the least-squares line through the positions, from the end
// point of the first position to that of the last, the end points placed along the longer axis.
// When the fit cannot give an end point (all longitudes equal, or a flat fit where the latitude
// axis is the longer) the first and last positions themselves are the end points. Throws Error
// for fewer than two positions.
double track_bearing(const std::vector<GeoPosition>& positions);

// Whether the yaws are replaced by track headings: STD "bas", fixed-point mode off and more than
// 10 capture groups.
bool heading_correction_applies(const std::string& camera_std, int point_out,
                                std::size_t capture_groups);

// A new yaw series: members of a flight line take their line's track bearing; every other capture
// group keeps its DLS yaw minus the heading offset (DLS yaw - track bearing) of the nearest line
// member by capture index, the smaller index on a tie. Without any flight line the yaws are
// returned unchanged, since no offset can be known.
std::vector<double> heading_correction(const std::vector<double>& yaw,
                                       const std::vector<GeoPosition>& positions,
                                       const std::vector<FlightLine>& lines);

// Whether the panel yaws are corrected: STD "bas", fixed-point mode off and more than 2 panel
// capture groups.
bool panel_heading_offset_applies(const std::string& camera_std, int point_out,
                                  std::size_t panel_groups);

// Mean panel yaw (as read) minus the track bearing over the panel positions, degrees.
double panel_heading_offset(const std::vector<double>& yaw,
                            const std::vector<GeoPosition>& positions);

}  // namespace radcal
