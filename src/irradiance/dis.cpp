/*
 * Computes ground irradiance from the DLS readings of a flight. cal_DIS first gathers every
 * capture group's DLS values, attitude, position and sun time into a FlightSeries.
 * level_flight_series then smooths attitude along the flight lines, optionally corrects yaw,
 * scales each reading to a level sensor and smooths the result. Panel groups are levelled the same
 * way and smoothed across groups. scale_with_panel turns panel radiance into irradiance and
 * averages its ratio to the DLS into one factor per band. The scaled series fill the ground sheet
 * and the returned E_all, and the workbook is saved last.
 */
#include "irradiance/dis.hpp"

#include <cmath>
#include <numbers>
#include <numeric>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "formats/xls_workbook.hpp"
#include "irradiance/smoothing.hpp"
#include "irradiance/solar_geometry.hpp"

namespace radcal {

namespace {

// Progress runs from 0 to 90 while the groups are read, then from 90 to 100 across the bands.
constexpr double kReadingShare = 0.9;  // of the bar, for reading the capture groups
constexpr double kBandShare = 0.1;     // for the bands of the last step

// "750 nm": a band in messages.
std::string band_label(int band) {
  return std::to_string(wavelength_nm(band)) + " nm";
}

// The local time of an exposure as the sun is computed for it.
DateTimeFields sun_time(const ExposureTags& tags) {
  DateTimeFields t = tags.local_time;
  // The sun is computed at the tagged local time shifted by kClockOffsetHours; panel groups get
  // the same shift.
  t.hour += kClockOffsetHours;
  return t;
}

// Only the line's members are smoothed, in line order, and written back in place; exposures on no
// line keep their values.
void smooth_along(std::vector<double>& row, const FlightLine& line, int window) {
  std::vector<double> members;
  members.reserve(line.size());
  for (std::size_t j : line) members.push_back(row[j]);
  const std::vector<double> smoothed = savgol_order1(members, window);
  for (std::size_t m = 0; m < line.size(); ++m) row[line[m]] = smoothed[m];
}

void write_headers(XlsSheet& sheet, Mode mode) {
  // Row 0 is the header, "name" and then the band names, which is why data rows start at 1.
  sheet.write(0, 0, "name");
  const auto headers = dis_band_headers(mode);
  for (std::size_t c = 0; c < headers.size(); ++c)
    sheet.write(0, static_cast<int>(c) + 1, headers[c]);
}

IrradianceStageResult stopped_result() {
  IrradianceStageResult r;
  r.stopped = true;
  return r;
}

}  // namespace

std::vector<std::string> dis_band_headers(Mode mode) {
  std::vector<std::string> headers;
  for (int band : stack_order(mode)) headers.push_back(band_name(band));
  return headers;
}

double levelling_factor(double yaw, double pitch, double roll, double lon, double lat,
                        const DateTimeFields& t, const fs::path& file) {
  // theta_s is the sun's angle to the tilted sensor and theta_z its angle to a level one. Their
  // cosine ratio rescales a tilted reading to a level one. Example: theta_z 30 and theta_s 20
  // degrees give 0.866 / 0.940, about 0.921.
  const double theta_s = Sensor_Sun_Angle_Cal(yaw, pitch, roll, lon, lat, t.year, t.month, t.day,
                                              t.hour, t.minute, t.second);
  const double theta_z =
      Sensor_Sun_Angle_Cal(0, 0, 0, lon, lat, t.year, t.month, t.day, t.hour, t.minute, t.second);
  const double degree = std::numbers::pi / 180.0;
  const double cos_s = std::cos(theta_s * degree);
  // Near perpendicular, the division would blow up, so the reading is rejected with the attitude
  // that caused it.
  if (std::fabs(cos_s) < kMinLevellingCosine) {
    throw Error(
        Message(MessageId::dls_perpendicular, file,
                std::to_string(yaw) + ", " + std::to_string(pitch) + ", " + std::to_string(roll)));
  }
  return std::cos(theta_z * degree) / cos_s;
}

std::vector<FlightLine> level_flight_series(FlightSeries& series, bool correct_heading) {
  auto& xml = series.xml_data_all;
  // The yaw row's length fixes n; every attitude row, every DLS row and the file list must match
  // it, or later indexing would run past a row.
  const std::size_t n = xml[kYawRow].size();
  for (const auto& row : xml) {
    if (row.size() != n) throw Error(Message(MessageId::attitude_rows_unequal));
  }
  for (const auto& row : series.DIS_all) {
    if (row.size() != n) throw Error(Message(MessageId::dls_rows_unequal));
  }
  if (series.group_files.size() != n) throw Error(Message(MessageId::group_files_count));

  // Lines come from the uncorrected yaw, before any correction below.
  const std::vector<FlightLine> lines = get_course(xml[kYawRow]);
  for (const FlightLine& line : lines) {
    // Attitude is smoothed before levelling, so the factors use the smoothed pitch and roll.
    smooth_along(xml[kPitchRow], line, kAttitudeWindow);
    smooth_along(xml[kRollRow], line, kAttitudeWindow);
  }
  if (correct_heading) {
    std::vector<GeoPosition> positions(n);
    for (std::size_t j = 0; j < n; ++j) positions[j] = {xml[kLonRow][j], xml[kLatRow][j]};
    xml[kYawRow] = heading_correction(xml[kYawRow], positions, lines);
  }
  for (std::size_t j = 0; j < n; ++j) {
    const DateTimeFields t{
        static_cast<int>(xml[kYearRow][j]),   static_cast<int>(xml[kMonthRow][j]),
        static_cast<int>(xml[kDayRow][j]),    static_cast<int>(xml[kHourRow][j]),
        static_cast<int>(xml[kMinuteRow][j]), static_cast<int>(xml[kSecondRow][j])};
    const double factor =
        levelling_factor(xml[kYawRow][j], xml[kPitchRow][j], xml[kRollRow][j], xml[kLonRow][j],
                         xml[kLatRow][j], t, series.group_files[j]);
    // One factor per exposure scales every band's reading alike.
    for (auto& row : series.DIS_all) row[j] *= factor;
  }
  for (const FlightLine& line : lines) {
    // DLS smoothing happens after levelling, so tilt corrections are smoothed too.
    for (auto& row : series.DIS_all) smooth_along(row, line, kSeriesWindow);
  }
  return lines;
}

std::vector<std::vector<double>> panel_dls_table(const std::vector<PanelGroupReading>& groups,
                                                 double yaw_offset) {
  std::vector<std::vector<double>> table;
  for (std::size_t a = 0; a < groups.size(); ++a) {
    const PanelGroupReading& g = groups[a];
    for (std::size_t b = 0; b < g.raw.size(); ++b) {
      // The message numbers groups from 1.
      if (!g.present.at(b)) {
        throw Error(Message(MessageId::panel_group_no_dls, g.first_file, {},
                            band_label(static_cast<int>(b)), static_cast<int>(a) + 1));
      }
    }
    // The panel heading offset is subtracted from the raw DLS yaw before levelling.
    const double factor = levelling_factor(g.yaw - yaw_offset, g.pitch, g.roll, g.lon, g.lat,
                                           g.local_time, g.first_file);
    std::vector<double> row = g.raw;
    for (double& v : row) v *= factor;
    table.push_back(std::move(row));
  }
  // An empty table is returned unsmoothed; scale_with_panel then throws no_panel_group.
  if (table.empty()) return table;
  const std::size_t bands = table.front().size();
  // Each band is smoothed across panel groups in the order given, not along flight lines. A
  // smoothed zero throws, because scale_with_panel divides by it.
  for (std::size_t b = 0; b < bands; ++b) {
    std::vector<double> column;
    for (const auto& row : table) column.push_back(row.at(b));
    column = savgol_order1(column, kSeriesWindow);
    for (std::size_t a = 0; a < table.size(); ++a) {
      if (column[a] == 0) {
        throw Error(Message(MessageId::panel_dls_zero, groups[a].first_file, {},
                            band_label(static_cast<int>(b))));
      }
      table[a][b] = column[a];
    }
  }
  return table;
}

PanelScaling scale_with_panel(const std::vector<std::vector<double>>& panel_dls,
                              const std::vector<std::vector<double>>& gray_L_all,
                              const std::array<double, kBandCount>& gray_f) {
  if (panel_dls.empty()) throw Error(Message(MessageId::no_panel_group));
  if (gray_L_all.size() != panel_dls.size()) {
    throw Error(
        Message(MessageId::panel_radiance_group_count, {},
                std::to_string(gray_L_all.size()) + " / " + std::to_string(panel_dls.size())));
  }
  // The first row fixes the band count; a radiance row with fewer bands throws, and extra bands
  // are ignored.
  const std::size_t bands = panel_dls.front().size();
  PanelScaling s;
  s.factor.assign(bands, 0.0);
  for (std::size_t a = 0; a < panel_dls.size(); ++a) {
    if (gray_L_all[a].size() < bands) {
      throw Error(Message(MessageId::panel_radiance_band_count, {},
                          std::to_string(gray_L_all[a].size()) + " / " + std::to_string(bands), {},
                          static_cast<int>(a) + 1));
    }
    std::vector<double> e(bands);
    for (std::size_t b = 0; b < bands; ++b) {
      if (gray_f[b] == 0) {
        throw Error(
            Message(MessageId::standard_reflectance_zero, {}, {}, band_label(static_cast<int>(b))));
      }
      // Radiance times pi over reflectance gives the irradiance on the panel. Example: L = 0.05
      // and reflectance 0.5 give about 0.314. The factor is that irradiance over the smoothed DLS.
      e[b] = gray_L_all[a][b] * std::numbers::pi / gray_f[b];
      s.factor[b] += e[b] / panel_dls[a][b];
    }
    s.irradiance.push_back(std::move(e));
  }
  // The mean ratio over groups: ratios of 1.1 and 0.9 give a factor of 1.0.
  for (double& m : s.factor) m /= static_cast<double>(panel_dls.size());
  return s;
}

IrradianceStageResult cal_DIS(const IrradianceStageInputs& in, Progress& progress) {
  const Mode mode = in.mode;
  const int bands = band_count(mode);
  if (in.captures.empty()) throw Error(Message(MessageId::input_folder_no_captures));
  if (in.panel_groups.empty()) throw Error(Message(MessageId::no_panel_images));

  XlsWorkbook book;
  XlsSheet& ground = book.add_sheet(kGroundSheet);
  XlsSheet& panel_sheet = book.add_sheet(kPanelSheet);
  write_headers(ground, mode);
  write_headers(panel_sheet, mode);

  // The exposures' series, from the tags the groups were read with.
  FlightSeries series;
  series.DIS_all.assign(static_cast<std::size_t>(bands), {});
  IrradianceStageResult result;
  // The camera standard of the first capture decides both heading corrections for the whole
  // flight.
  const std::string camera_std = in.captures.front().tags.camera_std.value_or("");
  const double group_count = static_cast<double>(in.captures.size());
  for (std::size_t k = 0; k < in.captures.size(); ++k) {
    const CaptureGroup& group = in.captures[k];
    ground.write(static_cast<int>(k) + 1, 0, workbook_row_name(group.first_file()));
    for (int b = 0; b < bands; ++b)
      series.DIS_all[static_cast<std::size_t>(b)].push_back(
          group.dls_readings[static_cast<std::size_t>(b)]);
    const ExposureTags& tags = group.tags;
    const DateTimeFields t = sun_time(tags);
    result.Gain_dls_all.push_back(tags.dls_gain);
    auto& xml = series.xml_data_all;
    xml[kYawRow].push_back(tags.yaw);
    xml[kPitchRow].push_back(tags.pitch);
    xml[kRollRow].push_back(tags.roll);
    xml[kLonRow].push_back(tags.lon);
    xml[kLatRow].push_back(tags.lat);
    xml[kYearRow].push_back(t.year);
    xml[kMonthRow].push_back(t.month);
    xml[kDayRow].push_back(t.day);
    xml[kHourRow].push_back(t.hour);
    xml[kMinuteRow].push_back(t.minute);
    xml[kSecondRow].push_back(t.second);
    series.group_files.push_back(group.first_file());
    // A group without a fix stops the whole stage with a status line; nothing is saved and the
    // partial series is dropped.
    if (t.year == kNoFixYear) {
      progress.append_status("-> " + group.prefix + " 经纬度与采集时间错误！\n");
      return stopped_result();
    }
    report_progress(progress, static_cast<double>(k + 1) / group_count * 100 * kReadingShare);
  }

  const std::size_t n = series.group_files.size();
  // The flight lines returned are not needed here; only the levelled series are used.
  level_flight_series(series, heading_correction_applies(camera_std, in.fixed_point ? 1 : 0, n));

  // Panel capture groups.
  std::vector<PanelGroupReading> panel_groups;
  for (std::size_t a = 0; a < in.panel_groups.size(); ++a) {
    const CaptureGroup& group = in.panel_groups[a];
    const ExposureTags& tags = group.tags;
    if (tags.local_time.year == kNoFixYear) {
      progress.append_status("-> 定标板图像经纬度与采集时间错误！\n");
      return stopped_result();
    }
    PanelGroupReading g;
    g.first_file = group.first_file();
    g.yaw = tags.yaw;
    g.pitch = tags.pitch;
    g.roll = tags.roll;
    g.lon = tags.lon;
    g.lat = tags.lat;
    g.local_time = sun_time(tags);
    panel_sheet.write(static_cast<int>(a) + 1, 0, workbook_row_name(group.first_file()));
    g.raw = group.dls_readings;
    // All bands are marked present, so the presence check in panel_dls_table never fires for these
    // groups.
    g.present.assign(g.raw.size(), true);
    panel_groups.push_back(std::move(g));
  }

  double yaw_offset = 0;
  if (panel_heading_offset_applies(camera_std, in.fixed_point ? 1 : 0, panel_groups.size())) {
    std::vector<double> yaws;
    std::vector<GeoPosition> positions;
    for (const auto& g : panel_groups) {
      yaws.push_back(g.yaw);
      positions.push_back({g.lon, g.lat});
    }
    // The offset comes from the panel groups' own yaws and positions; otherwise it stays 0.
    yaw_offset = panel_heading_offset(yaws, positions);
  }
  const auto panel_dls = panel_dls_table(panel_groups, yaw_offset);
  PanelScaling scaling = scale_with_panel(panel_dls, in.panel_radiance, in.standard_reflectances);
  for (std::size_t a = 0; a < scaling.irradiance.size(); ++a) {
    for (int b = 0; b < bands; ++b) {
      // Panel irradiance goes to column 1 plus the band's stack plane.
      panel_sheet.write(static_cast<int>(a) + 1, stack_plane(b, mode) + 1,
                        scaling.irradiance[a][static_cast<std::size_t>(b)]);
    }
  }

  // E_all is indexed by stack plane, not by band number.
  result.E_all.assign(static_cast<std::size_t>(bands), std::vector<float>(n));
  for (int b = 0; b < bands; ++b) {
    const int row = stack_plane(b, mode);
    const double m = scaling.factor[static_cast<std::size_t>(b)];
    for (std::size_t j = 0; j < n; ++j) {
      const double irradiance = series.DIS_all[static_cast<std::size_t>(b)][j] * m;
      ground.write(static_cast<int>(j) + 1, row + 1, irradiance);
      result.E_all[static_cast<std::size_t>(row)][j] = static_cast<float>(irradiance);
    }
    report_progress(progress, static_cast<double>(b + 1) / bands * 100 * kBandShare + 90);
  }

  // Saved only after every sheet is filled, so a stop earlier in the stage leaves no workbook.
  book.save(in.output_folder / kDisWorkbookName);
  result.panel_irradiance = std::move(scaling.irradiance);
  return result;
}

}  // namespace radcal
