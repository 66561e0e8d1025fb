#include "irradiance/flight_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/error.hpp"

namespace radcal {
namespace {

std::vector<double> repeat(double value, std::size_t count) {
  return std::vector<double>(count, value);
}

std::vector<double> concat(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

FlightLine range(std::size_t first, std::size_t last) {
  FlightLine line;
  for (std::size_t i = first; i <= last; ++i) line.push_back(i);
  return line;
}

TEST(GetCourse, TurnThresholds) {
  struct Case {
    double a, b;
    bool turn;
  };
  // 6.01 -> 16.01 differ by exactly 10 in 32-bit floats; in 64 bits it would be a turn.
  const Case cases[] = {
      {0, 10, false},  {355, 5, false},  {0, 10.5, true}, {-175, 175, false}, {10, 0, false},
      {5, 355, false}, {0, 349.5, true}, {-5, 5, false},  {90, 100.25, true}, {6.01, 16.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b);
    // Four at heading a, then five at heading b: a turn makes the first of the five a turn
    // capture, leaving two lines of four.
    const auto lines = get_course(concat({repeat(c.a, 4), repeat(c.b, 5)}));
    if (c.turn) {
      EXPECT_EQ(lines, (std::vector<FlightLine>{range(0, 3), range(5, 8)}));
    } else {
      EXPECT_EQ(lines, (std::vector<FlightLine>{range(0, 8)}));
    }
  }
}

TEST(GetCourse, ShortLinesAndEmptyLinesAreDropped) {
  // 0-2: line of 3 (dropped); 3: turn; 4-7: line of 4 (kept); 8, 9: two turns in a row leave an
  // empty line; 10-13: kept.
  const auto yaw = concat({repeat(0, 3), repeat(90, 5), {180}, {270}, repeat(270, 4)});
  EXPECT_EQ(get_course(yaw), (std::vector<FlightLine>{range(4, 7), range(10, 13)}));
  // Compared with the turn capture before it, not with the line.
  EXPECT_EQ(get_course(concat({repeat(0, 4), {8}, {16}, {24}})),
            (std::vector<FlightLine>{range(0, 6)}));
  EXPECT_TRUE(get_course({}).empty());
  EXPECT_TRUE(get_course(repeat(45, 3)).empty());
  EXPECT_EQ(get_course(repeat(45, 4)), (std::vector<FlightLine>{range(0, 3)}));
}

TEST(TrackBearing, InitialGreatCircleBearing) {
  EXPECT_NEAR(initial_bearing({120, 30}, {120, 31}), 0, 1e-12);
  EXPECT_NEAR(initial_bearing({120, 31}, {120, 30}), 180, 1e-12);
  const double east = initial_bearing({120, 30}, {121, 30});
  EXPECT_LT(east, 90);
  EXPECT_GT(east, 89);
  const double west = initial_bearing({121, 30}, {120, 30});
  EXPECT_GT(west, 270);
  EXPECT_LT(west, 271);
}

TEST(TrackBearing, FitsLineAndPicksEndPointsAlongLongerAxis) {
  // Eastward track with scatter in latitude: the fit is flat, so the bearing is that of the
  // fitted line, not of the scattered first and last positions.
  const std::vector<GeoPosition> eastward{
      {120.00, 30.001}, {120.01, 29.999}, {120.02, 29.999}, {120.03, 30.001}};
  EXPECT_NEAR(track_bearing(eastward), initial_bearing({120, 30}, {120.03, 30}), 1e-6);
  // Northward track (latitude axis longer), slightly slanted.
  const std::vector<GeoPosition> northward{
      {120.000, 30.00}, {120.001, 30.01}, {120.002, 30.02}, {120.003, 30.03}};
  EXPECT_NEAR(track_bearing(northward), initial_bearing({120.000, 30.00}, {120.003, 30.03}), 1e-6);
  // Southward.
  const std::vector<GeoPosition> southward(northward.rbegin(), northward.rend());
  EXPECT_NEAR(track_bearing(southward), initial_bearing({120.003, 30.03}, {120.000, 30.00}), 1e-6);
}

TEST(TrackBearing, DegenerateFitsUseFirstAndLastPositions) {
  // All longitudes equal: no fit at all.
  EXPECT_NEAR(track_bearing({{120, 30}, {120, 30.1}, {120, 30.2}}), 0, 1e-9);
  EXPECT_NEAR(track_bearing({{120, 30.2}, {120, 30.1}, {120, 30}}), 180, 1e-9);
  // Flat fit (slope 0) while the latitude axis is the longer one.
  const std::vector<GeoPosition> flat{{120, 30}, {121, 30.5}, {119, 30.5}, {120, 31}};
  EXPECT_NEAR(track_bearing(flat), 0, 1e-9);
  // All at one spot.
  const double still = track_bearing({{120, 30}, {120, 30}, {120, 30}});
  EXPECT_TRUE(std::isfinite(still));
  EXPECT_THROW(track_bearing({{120, 30}}), Error);
}

TEST(HeadingCorrection, Conditions) {
  EXPECT_FALSE(heading_correction_applies("bas", 0, 10));
  EXPECT_TRUE(heading_correction_applies("bas", 0, 11));
  EXPECT_FALSE(heading_correction_applies("bas", 1, 11));
  EXPECT_FALSE(heading_correction_applies("BAS", 0, 11));
  EXPECT_FALSE(heading_correction_applies("", 0, 11));
  EXPECT_FALSE(panel_heading_offset_applies("bas", 0, 2));
  EXPECT_TRUE(panel_heading_offset_applies("bas", 0, 3));
  EXPECT_FALSE(panel_heading_offset_applies("bas", 1, 3));
  EXPECT_FALSE(panel_heading_offset_applies("abc", 0, 3));
}

TEST(HeadingCorrection, MembersTakeBearingOthersTakeNearestOffset) {
  // 0-3 eastward line (yaw 92), 4-6 turn captures, 7-10 westward line (yaw 265).
  const std::vector<double> yaw{92, 92, 92, 92, 150, 210, 268, 265, 265, 265, 265};
  std::vector<GeoPosition> pos;
  for (int i = 0; i < 4; ++i) pos.push_back({120 + 0.01 * i, 30});
  pos.push_back({120.04, 30.005});
  pos.push_back({120.04, 30.01});
  pos.push_back({120.035, 30.01});
  for (int i = 0; i < 4; ++i) pos.push_back({120.03 - 0.01 * i, 30.01});

  const auto lines = get_course(yaw);
  ASSERT_EQ(lines, (std::vector<FlightLine>{range(0, 3), range(7, 10)}));
  const double east = track_bearing({pos.begin(), pos.begin() + 4});
  const double west = track_bearing({pos.begin() + 7, pos.end()});
  const auto corrected = heading_correction(yaw, pos, lines);
  ASSERT_EQ(corrected.size(), yaw.size());
  for (std::size_t j : lines[0]) EXPECT_DOUBLE_EQ(corrected[j], east);
  for (std::size_t j : lines[1]) EXPECT_DOUBLE_EQ(corrected[j], west);
  EXPECT_DOUBLE_EQ(corrected[4], 150 - (92 - east));   // nearest: 3
  EXPECT_DOUBLE_EQ(corrected[5], 210 - (92 - east));   // 3 and 7 equally near: the earlier
  EXPECT_DOUBLE_EQ(corrected[6], 268 - (265 - west));  // nearest: 7
}

TEST(HeadingCorrection, LeadingNonMembersAndNoLines) {
  // 1 and 2 are turn captures; 0 opens a line of one member (dropped); 3-6 is the only line.
  const std::vector<double> yaw{10, 40, 90, 91, 90, 89, 90};
  std::vector<GeoPosition> pos{{120, 30}, {120, 30}, {120, 30}};
  for (int i = 0; i < 4; ++i) pos.push_back({120.0 + i, 30});
  const auto lines = get_course(yaw);
  ASSERT_EQ(lines, (std::vector<FlightLine>{range(3, 6)}));
  const double bearing = track_bearing({pos.begin() + 3, pos.end()});
  const auto corrected = heading_correction(yaw, pos, lines);
  EXPECT_DOUBLE_EQ(corrected[0], 10 - (91 - bearing));
  EXPECT_DOUBLE_EQ(corrected[1], 40 - (91 - bearing));
  EXPECT_DOUBLE_EQ(corrected[2], 90 - (91 - bearing));

  // Without any flight line no offset exists: the DLS yaws stay as they are.
  EXPECT_EQ(heading_correction(yaw, pos, {}), yaw);
  EXPECT_THROW(heading_correction(yaw, {pos.begin(), pos.begin() + 3}, lines), Error);
}

TEST(PanelHeadingOffset, MeanYawMinusTrackBearing) {
  const std::vector<double> yaw{80, 85, 93};
  const std::vector<GeoPosition> pos{{120, 30}, {120.001, 30}, {120.002, 30}};
  EXPECT_NEAR(panel_heading_offset(yaw, pos), 86 - track_bearing(pos), 1e-12);
  EXPECT_THROW(panel_heading_offset({}, {}), Error);
}

}  // namespace
}  // namespace radcal
