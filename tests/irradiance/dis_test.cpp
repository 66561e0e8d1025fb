/*
 * Tests the irradiance stage cal_DIS end to end. Each test writes small capture files whose XMP
 * tags carry DLS raw readings, gain, attitude, time and GPS position, groups them, runs the stage,
 * and compares its result and saved workbook with numbers worked out in the test. The panel factor
 * is panel radiance times pi over reflectance, divided by the smoothed panel reading. Flight
 * readings are levelled for tilt, smoothed along flight lines and multiplied by that factor.
 * Further tests cover band order, the 1970 clock guard, gains, heading-correction rules, panel
 * heading offsets, levelling on its own, and inputs the stage refuses.
 */
#include "irradiance/dis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "capture/capture_group.hpp"
#include "capture/listing.hpp"
#include "common/error.hpp"
#include "irradiance/smoothing.hpp"
#include "irradiance/solar_geometry.hpp"
#include "sim/capture_writer.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

using testing::ReadSheet;
using testing::RecordingProgress;
using testing::TempDir;

// File tags in the order write_exposure uses them: three single-band files, then two NIR files
// that each list several readings.
constexpr std::array<const char*, 5> kTags{"750nm", "761nm", "778nm", "NIR01", "NIR02"};
// Panel reflectance per acquisition band, in the same order as Exposure::raw.
constexpr std::array<double, 8> kReflectance{0.5, 0.5, 0.5, 0.4, 0.45, 0.42, 0.48, 0.55};

// The irradiance stage with its inputs in the order the tests name them; `files` per capture
// group: 3 for three-band mode, 5 for all-band mode.
IrradianceStageResult run_dis(const fs::path& input, const fs::path& output, int files,
                              const std::vector<fs::path>& panel,
                              const std::vector<std::vector<double>>& L,
                              const std::array<double, 8>& f, int point_out, Progress& progress) {
  // Any count other than 5 is taken as three-band mode.
  const Mode mode = files == 5 ? Mode::kAllBand : Mode::kThreeBand;
  // Groups are listed afresh from the folders on each call, and only point_out == 1 turns the
  // fixed-point option on.
  return cal_DIS({read_capture_groups(input, mode), read_panel_groups(panel, mode), output, mode, L,
                  f, point_out == 1},
                 progress);
}

// Writes the shortest text that reads back to the same double, so readings stored in tags come
// back exactly.
std::string number_text(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// What the DLS and GPS of one exposure say. Raw readings in acquisition order.
struct Exposure {
  // Order of raw: 750, 761 and 778 nm from the single-band files, then 450 and 720 nm from NIR01,
  // then 555, 660 and 840 nm from NIR02.
  std::array<double, 8> raw{812.25, 790.5, 770.0, 1021.5, 934.25, 990.0, 900.5, 876.0};
  // Zero pitch and roll make levelling leave a reading unchanged.
  double gain = 1, yaw = 92.5, pitch = 0, roll = 0;
  double lon = 114.3, lat = 30.5;  // whole seconds / 10000 keep them exact enough
  // A year of 1970 here makes the stage stop, as the YearOf1970 tests show.
  std::string date_time = "2024:06:21 03:30:12";
  // Written as the STD tag; heading correction is expected only when it is "bas".
  std::string camera_std = "bas";
};

// Positions go in as degrees and seconds (no minutes), seconds to 1/10000.
std::array<Rational, 3> dms(double value) {
  // Worked example: 30.5 gives 30 degrees, 0 minutes and 18000000 / 10000 = 1800 seconds.
  const double degrees = std::floor(value);
  return {Rational{static_cast<std::int64_t>(degrees), 1}, Rational{0, 1},
          Rational{std::llround((value - degrees) * 3600 * 10000), 10000}};
}
// The degrees the stage reads back after seconds were rounded to 1/10000. Hand-built expected
// series use these, not the values given.
double stored_degrees(double value) {
  const auto r = dms(value);
  return r[0].to_double() + r[2].to_double() / 3600;
}

// Files of one exposure, "<prefix>_<tag>.tif", with 2 x 2 pixels: the stage reads tags only.
void write_exposure(const fs::path& folder, const std::string& prefix, const Exposure& e,
                    int files = 5) {
  // files is 3 or 5, and the first three tags are the single-band files.
  for (int f = 0; f < files; ++f) {
    const std::string tag = kTags[static_cast<std::size_t>(f)];
    std::string raw;
    if (f < 3) {
      raw = number_text(e.raw[static_cast<std::size_t>(f)]);
    } else if (f == 3) {
      // NIR01 also lists an 840 nm reading of 1.0, but the expected values take 840 nm from NIR02,
      // so the stage must use that one.
      raw = "450nm:" + number_text(e.raw[3]) + ",720nm:" + number_text(e.raw[4]) + ",840nm:1.0";
    } else {
      raw = "555nm:" + number_text(e.raw[5]) + ",660nm:" + number_text(e.raw[6]) +
            ",840nm:" + number_text(e.raw[7]);
    }
    CaptureFile c = example_capture(tag, {{"DLS_RAW_MEASUREMENT", raw},
                                          {"DLS_GAIN", number_text(e.gain)},
                                          {"DLS_YAW", number_text(e.yaw)},
                                          {"DLS_PITCH", number_text(e.pitch)},
                                          {"DLS_ROLL", number_text(e.roll)},
                                          {"STD", e.camera_std}});
    c.counts = cv::Mat(2, 2, CV_16UC1, cv::Scalar(1000));
    c.date_time = e.date_time;
    // Positions go through dms, so what is stored is rounded to 1/10000 of a second.
    c.gps->longitude = dms(e.lon);
    c.gps->latitude = dms(e.lat);
    write_capture_file(folder / (prefix + "_" + tag + ".tif"), c);
  }
}

// Zero-pads to four digits: k = 0 gives KV730_0001 and k = 11 gives KV730_0012; from 9999 on the
// number is kept whole.
std::string prefix_of(int k) {
  std::string number = std::to_string(k + 1);
  return "KV730_" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number;
}

// Owns a temporary directory with input, output and panel folders. panel collects the panel file
// paths in the order the stage receives them.
struct Flight {
  TempDir dir;
  fs::path input() const { return dir.path() / "in"; }
  fs::path output() const { return dir.path() / "out"; }
  fs::path panel_folder() const { return dir.path() / "panel"; }
  std::vector<fs::path> panel;

  // The output folder exists before any run, so a test can check that it stays empty after a stop.
  Flight() {
    fs::create_directories(input());
    fs::create_directories(output());
    fs::create_directories(panel_folder());
  }
  void add(const std::vector<Exposure>& exposures, int files = 5) {
    for (std::size_t k = 0; k < exposures.size(); ++k) {
      // Exposures are named KV730_0001 upwards in vector order.
      write_exposure(input(), prefix_of(static_cast<int>(k)), exposures[k], files);
    }
  }
  // Panel capture groups in selection order, `channel_num` files each.
  void add_panel(const std::vector<Exposure>& groups, int channel_num) {
    // Replaces any earlier selection. Files of the new first group overwrite the old ones, since
    // prefixes restart at KV730_P100.
    panel.clear();
    for (std::size_t a = 0; a < groups.size(); ++a) {
      // Panel prefixes count from P100, apart from the flight's KV730_0001 series.
      const std::string prefix = "KV730_P" + std::to_string(100 + a);
      write_exposure(panel_folder(), prefix, groups[a], channel_num);
      for (int f = 0; f < channel_num; ++f) {
        panel.push_back(panel_folder() /
                        (prefix + "_" + kTags[static_cast<std::size_t>(f)] + ".tif"));
      }
    }
  }
  fs::path workbook() const { return output() / kDisWorkbookName; }
};

// Worked example: group 1, band 2 gives 0.05 + 0.02 + 0.002 = 0.072, so every entry differs.
std::vector<std::vector<double>> panel_radiance(std::size_t groups, int bands) {
  std::vector<std::vector<double>> L(groups);
  for (std::size_t a = 0; a < groups; ++a) {
    for (int b = 0; b < bands; ++b)
      L[a].push_back(0.05 + 0.01 * b + 0.002 * static_cast<double>(a));
  }
  return L;
}

TEST(DisBands, PlacementAndHeaders) {
  // Headers follow wavelength order, which differs from the acquisition order of Exposure::raw.
  EXPECT_EQ(dis_band_headers(Mode::kAllBand),
            (std::vector<std::string>{"450nm", "555nm", "660nm", "720nm", "750nm", "761nm", "778nm",
                                      "840nm"}));
  EXPECT_EQ(dis_band_headers(Mode::kThreeBand),
            (std::vector<std::string>{"750nm", "761nm", "778nm"}));
}

// Level flight (zero pitch and roll): levelling changes nothing, so every number can be followed
// by hand: window-3 smoothing along the one line, times the panel factor.
TEST(CalDis, AllBandFlightMatrixWorkbookAndProgress) {
  Flight flight;
  std::vector<Exposure> exposures(5);
  for (int k = 0; k < 5; ++k) {
    // Readings rise with the square of k, so window-3 smoothing changes them and a missing
    // smoothing step would show.
    for (int b = 0; b < 8; ++b) exposures[k].raw[b] = 800 + 10 * b + 7 * k * k;
    // Positions step east along one straight line, so the five exposures form one line for
    // smoothing.
    exposures[k].lon = 114.3 + 0.001 * k;
  }
  flight.add(exposures);
  Exposure panel_exposure;
  // A distinct panel reading per band, so a band mix-up changes the factor.
  panel_exposure.raw = {700, 710, 720, 730, 740, 750, 760, 770};
  flight.add_panel({panel_exposure}, 5);
  const auto L = panel_radiance(1, 8);

  RecordingProgress progress;
  const IrradianceStageResult r =
      run_dis(flight.input(), flight.output(), 5, flight.panel, L, kReflectance, 0, progress);
  ASSERT_FALSE(r.stopped);
  ASSERT_EQ(r.E_all.size(), 8u);
  ASSERT_EQ(r.panel_irradiance.size(), 1u);
  // Every exposure carries the default DLS_GAIN of 1, returned one per exposure.
  EXPECT_EQ(r.Gain_dls_all, std::vector<double>(5, 1.0));

  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(flight.workbook(), sheets));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "地物");
  EXPECT_EQ(sheets[1].name, "标定板");
  const std::vector<std::string> header{"name",  "450nm", "555nm", "660nm", "720nm",
                                        "750nm", "761nm", "778nm", "840nm"};
  for (const ReadSheet& sheet : sheets) {
    for (unsigned c = 0; c < header.size(); ++c) EXPECT_EQ(sheet.text(0, c), header[c]);
  }
  // A header row plus five exposures, nine cells each: the name and eight bands.
  EXPECT_EQ(sheets[0].cells.size(), 9u * 6);
  // A header row plus one panel group.
  EXPECT_EQ(sheets[1].cells.size(), 9u * 2);
  EXPECT_EQ(sheets[1].text(1, 0), "KV730_P100");

  // Matrix row (and sheet column less one) of each acquisition band: 450 nm first, 840 nm last.
  const int rows[] = {4, 5, 6, 0, 3, 1, 2, 7};
  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(::testing::Message() << "acquisition band " << b);
    const int row = rows[b];
    // Irradiance at the panel is E = L pi / rho; band 0 with L 0.05 and rho 0.5 gives about 0.314.
    const double e_panel = L[0][b] * std::numbers::pi / kReflectance[b];
    EXPECT_NEAR(r.panel_irradiance[0][b], e_panel, 1e-12);
    EXPECT_NEAR(sheets[1].number(1, row + 1), e_panel, 1e-12);
    // With one panel group its reading is used as read, and the factor m is panel irradiance over
    // that reading.
    const double m = e_panel / panel_exposure.raw[b];
    std::vector<double> raw;
    for (const auto& e : exposures) raw.push_back(e.raw[b]);
    // Level flight with zero tilt leaves levelling out of it, so only the window-3 fit along the
    // single line changes the readings.
    const auto smoothed = savgol_order1(raw, 3);
    for (int j = 0; j < 5; ++j) {
      const double expected = smoothed[j] * m;
      // E_all holds float values, as the cast below shows, hence the relative tolerance of 1e-6.
      EXPECT_NEAR(r.E_all[row][j], expected, 1e-6 * expected);
      EXPECT_NEAR(sheets[0].number(j + 1, row + 1), expected, 1e-9 * expected);
      // Narrowing the sheet's double to float gives E_all's value exactly, so both hold the same
      // number at float precision.
      EXPECT_EQ(r.E_all[row][j], static_cast<float>(sheets[0].number(j + 1, row + 1)));
    }
  }
  for (int j = 0; j < 5; ++j) EXPECT_EQ(sheets[0].text(j + 1, 0), prefix_of(j));

  // The 720 nm reading (element 1 of the NIR01 list) lands in column 4 and matrix row 3.
  const double m720 = L[0][4] * std::numbers::pi / kReflectance[4] / panel_exposure.raw[4];
  // At the first exposure, window-3 smoothing with the end repeated gives (2 x0 + x1) / 3.
  EXPECT_NEAR(sheets[0].number(1, 4), (2 * exposures[0].raw[4] + exposures[1].raw[4]) / 3 * m720,
              1e-9);
  // A looser tolerance than the sheet check, because E_all holds floats.
  EXPECT_NEAR(r.E_all[3][0], (2 * exposures[0].raw[4] + exposures[1].raw[4]) / 3 * m720, 1e-3);

  // 0 to 90 % over the exposures, 90 to 100 % over the bands.
  ASSERT_EQ(progress.values.size(), 5u + 8u);
  // Exposure 1 of 5 reaches 1/5 of 90 = 18. The first band step adds 10/8 to 90, giving 91.25.
  EXPECT_DOUBLE_EQ(progress.values[0], 18);
  EXPECT_DOUBLE_EQ(progress.values[4], 90);
  EXPECT_NEAR(progress.values[5], 91.25, 1e-12);
  EXPECT_DOUBLE_EQ(progress.values.back(), 100);
  // Labels drop the fraction: 91.25 shows as 91%.
  EXPECT_EQ(progress.labels.front(), "18%");
  EXPECT_EQ(progress.labels[5], "91%");
  EXPECT_EQ(progress.labels.back(), "100%");
  // One event pump per progress step: 5 exposures plus 8 bands.
  EXPECT_EQ(progress.event_pumps, 13);
  // A run that completes leaves no status line.
  EXPECT_EQ(progress.status, "");
}

TEST(CalDis, ThreeBandModeUsesSingleBandFilesOnly) {
  Flight flight;
  std::vector<Exposure> exposures(4);
  // Only 761 nm varies, as 700, 730, 760 and 790.
  for (int k = 0; k < 4; ++k) exposures[k].raw[1] = 700 + 30 * k;
  flight.add(exposures);  // NIR files present; the three-band listing leaves them out
  // Panel groups of three files, matching the mode.
  flight.add_panel({Exposure{}}, 3);
  const auto L = panel_radiance(1, 3);
  RecordingProgress progress;
  const IrradianceStageResult r =
      run_dis(flight.input(), flight.output(), 3, flight.panel, L, kReflectance, 0, progress);
  ASSERT_FALSE(r.stopped);
  ASSERT_EQ(r.E_all.size(), 3u);
  ASSERT_EQ(r.panel_irradiance[0].size(), 3u);
  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(flight.workbook(), sheets));
  // The name column plus three bands.
  EXPECT_EQ(sheets[0].columns, 4);
  EXPECT_EQ(sheets[0].text(0, 1), "750nm");
  EXPECT_EQ(sheets[0].text(0, 3), "778nm");
  const double m761 = L[0][1] * std::numbers::pi / kReflectance[1] / Exposure{}.raw[1];
  // The fourth exposure is the last, so smoothing gives (x2 + 2 x3) / 3 = (760 + 1580) / 3 = 780,
  // times the 761 nm factor.
  EXPECT_NEAR(sheets[0].number(4, 2), (700 + 30 * 2 + 2 * (700 + 30 * 3)) / 3.0 * m761, 1e-9);
  // Matrix row 1 is 761 nm, and column 3 is the fourth exposure.
  EXPECT_NEAR(r.E_all[1][3], (700 + 30 * 2 + 2 * (700 + 30 * 3)) / 3.0 * m761, 1e-3);
}

TEST(CalDis, YearOf1970StopsWithStatusLineAndNoWorkbook) {
  Flight flight;
  std::vector<Exposure> exposures(4);
  // The third exposure's clock reads 1970.
  exposures[2].date_time = "1970:01:01 00:00:05";
  flight.add(exposures);
  flight.add_panel({Exposure{}}, 5);
  RecordingProgress progress;
  const IrradianceStageResult r = run_dis(flight.input(), flight.output(), 5, flight.panel,
                                          panel_radiance(1, 8), kReflectance, 0, progress);
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(r.E_all.empty());
  // The status line names the third exposure by its group prefix, KV730_0003.
  EXPECT_EQ(progress.status, "-> KV730_0003 经纬度与采集时间错误！\n");
  // Progress came for the two exposures before the bad one, ending at 2 / 4 of 90 %.
  ASSERT_EQ(progress.values.size(), 2u);
  EXPECT_DOUBLE_EQ(progress.values.back(), 2.0 / 4 * 90);
  EXPECT_FALSE(fs::exists(flight.workbook()));
  // A stop writes nothing into the output folder, not even a partial workbook.
  EXPECT_TRUE(fs::is_empty(flight.output()));
}

TEST(CalDis, PanelYearOf1970Stops) {
  Flight flight;
  flight.add(std::vector<Exposure>(4));
  Exposure bad;
  bad.date_time = "1970:01:01 08:00:00";
  // The second panel group carries the 1970 clock; the flight itself is fine.
  flight.add_panel({Exposure{}, bad}, 5);
  RecordingProgress progress;
  const IrradianceStageResult r = run_dis(flight.input(), flight.output(), 5, flight.panel,
                                          panel_radiance(2, 8), kReflectance, 0, progress);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(progress.status, "-> 定标板图像经纬度与采集时间错误！\n");
  EXPECT_FALSE(fs::exists(flight.workbook()));
}

TEST(CalDis, GainsComeBackAsRead) {
  // Cases are all on, all off, and one zero among ones. Each gain must come back unchanged, in
  // exposure order.
  const std::vector<std::vector<double>> cases{{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 0, 1, 1}};
  for (const auto& gains : cases) {
    Flight flight;
    std::vector<Exposure> exposures(4);
    for (int k = 0; k < 4; ++k) exposures[k].gain = gains[k];
    flight.add(exposures);
    flight.add_panel({Exposure{}}, 3);
    NullProgress progress;
    const IrradianceStageResult r = run_dis(flight.input(), flight.output(), 3, flight.panel,
                                            panel_radiance(1, 3), kReflectance, 0, progress);
    EXPECT_EQ(r.Gain_dls_all, gains);
    // A zero gain does not stop the stage: the workbook is still written.
    EXPECT_TRUE(fs::exists(flight.workbook()));
  }
}

// Two panel groups: smoothing across them gives (2x + y) / 3 and (x + 2y) / 3, and the factor is
// the mean of the two groups' factors.
TEST(CalDis, TwoPanelGroupsAreSmoothedAndAveraged) {
  Flight flight;
  flight.add(std::vector<Exposure>(4));
  Exposure x, y;
  x.raw[0] = 600;
  y.raw[0] = 900;
  flight.add_panel({x, y}, 3);
  const auto L = panel_radiance(2, 3);
  NullProgress progress;
  const IrradianceStageResult r =
      run_dis(flight.input(), flight.output(), 3, flight.panel, L, kReflectance, 0, progress);
  // Window-3 smoothing over two values with the ends repeated: (1200 + 900) / 3 = 700 and (600 +
  // 1800) / 3 = 800.
  const double d0 = (2 * 600 + 900) / 3.0, d1 = (600 + 2 * 900) / 3.0;
  const double e0 = L[0][0] * std::numbers::pi / kReflectance[0];
  const double e1 = L[1][0] * std::numbers::pi / kReflectance[0];
  EXPECT_NEAR(r.panel_irradiance[1][0], e1, 1e-12);
  // The mean of the two groups' factors, each being panel irradiance over its smoothed reading.
  const double m = (e0 / d0 + e1 / d1) / 2;
  // The flight readings are equal and level, so smoothing leaves them as they are and only the
  // factor acts.
  EXPECT_NEAR(r.E_all[0][0], Exposure{}.raw[0] * m, 1e-3);
  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(flight.workbook(), sheets));
  // The second panel group is in row 2, named by its prefix.
  EXPECT_EQ(sheets[1].text(2, 0), "KV730_P101");
  EXPECT_NEAR(sheets[1].number(2, 1), e1, 1e-12);
}

// Tilted sensor on a turning flight, heading correction on or off: the stage gives what the
// levelling steps give on the series as read.
TEST(CalDis, HeadingCorrectionOnlyForBasWithoutFixedPointAndMoreThanTenExposures) {
  struct Case {
    int count, point_out;
    const char* camera_std;
    bool corrected;
  };
  // 10 exposures is one too few for the correction. point_out 1, or any STD other than bas, also
  // switches it off.
  for (const Case c : {Case{10, 0, "bas", false}, Case{11, 0, "bas", true},
                       Case{11, 1, "bas", false}, Case{11, 0, "abc", false}}) {
    const int count = c.count, point_out = c.point_out;
    SCOPED_TRACE(::testing::Message()
                 << count << " exposures, point_out " << point_out << ", STD " << c.camera_std);
    Flight flight;
    std::vector<Exposure> exposures(static_cast<std::size_t>(count));
    FlightSeries series;
    series.DIS_all.assign(3, {});
    for (int k = 0; k < count; ++k) {
      Exposure& e = exposures[k];
      e.camera_std = c.camera_std;
      // Five exposures head about 40 degrees, then the flight turns to 250 for the rest.
      e.yaw = k < 5 ? 40.0 + k : 250.0;
      e.pitch = 8 + (k % 3);
      e.roll = -3 + k % 2;
      // The track goes north-east for five exposures, then back west at a fixed latitude.
      e.lon = 114.3 + (k < 5 ? 0.002 * k : 0.01 - 0.002 * (k - 5));
      e.lat = 30.5 + (k < 5 ? 0.002 * k : 0.01);
      // Hours 01 to 03 in turn. The hand-built series records each hour plus 8, the local hour the
      // stage is expected to use.
      e.date_time = "2024:06:21 0" + std::to_string(1 + k % 3) + ":30:12";
      for (int b = 0; b < 3; ++b) e.raw[b] = 800 + 5 * b + 3 * k;
      // Builds the same series by hand. v lists yaw, pitch, roll, longitude, latitude, year,
      // month, day, hour, minute and second in the row order of xml_data_all.
      auto& xml = series.xml_data_all;
      const double v[] = {e.yaw, e.pitch, e.roll, stored_degrees(e.lon), stored_degrees(e.lat),
                          2024,  6,       21,     1.0 + k % 3 + 8,       30,
                          12};
      for (int i = 0; i < kAttitudeRows; ++i) xml[i].push_back(v[i]);
      for (int b = 0; b < 3; ++b) series.DIS_all[b].push_back(e.raw[b]);
      series.group_files.push_back(prefix_of(k));
    }
    flight.add(exposures, 3);
    Exposure panel;
    // A level panel, so its reading needs no levelling.
    panel.pitch = panel.roll = 0;
    flight.add_panel({panel}, 3);
    const auto L = panel_radiance(1, 3);
    NullProgress progress;
    const IrradianceStageResult r = run_dis(flight.input(), flight.output(), 3, flight.panel, L,
                                            kReflectance, point_out, progress);
    const bool corrected = c.corrected;
    // A copy levelled with the opposite choice, to show below that the choice changes the result.
    FlightSeries other = series;
    level_flight_series(other, !corrected);
    // Levels the hand-built series in place. Two flight lines are expected, one before the turn
    // and one after it.
    const auto lines = level_flight_series(series, corrected);
    ASSERT_EQ(lines.size(), 2u);
    const double m = L[0][0] * std::numbers::pi / kReflectance[0] / panel.raw[0];
    for (int j = 0; j < count; ++j) {
      // Each flight value is the levelled, smoothed reading times the single-panel factor.
      EXPECT_NEAR(r.E_all[0][j], series.DIS_all[0][j] * m, 2e-6 * r.E_all[0][j]) << j;
    }
    // The yaw of a tilted sensor matters: the other choice would give other numbers.
    EXPECT_GT(std::fabs(other.DIS_all[0][0] - series.DIS_all[0][0]), 1e-3);
  }
}

// More than two panel groups under "bas": every panel yaw is corrected by one offset, the mean
// panel yaw minus the bearing of the panel track.
TEST(CalDis, PanelHeadingOffsetFromThreePanelGroups) {
  // With two groups no offset is applied; only more than two groups give one.
  for (const std::size_t groups : {2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << groups << " panel groups");
    Flight flight;
    flight.add(std::vector<Exposure>(4));
    std::vector<Exposure> panel(groups);
    std::vector<PanelGroupReading> readings;
    for (std::size_t a = 0; a < groups; ++a) {
      // Yaw rises 5 degrees per group while positions step north-east, so the mean yaw and the
      // bearing of the track differ.
      panel[a].yaw = 30 + 5.0 * a;
      panel[a].pitch = 12;
      panel[a].roll = -4;
      panel[a].lon = 114.3 + 0.0001 * a;
      panel[a].lat = 30.5 + 0.0002 * a;
      PanelGroupReading r;
      r.first_file = "p";
      r.yaw = panel[a].yaw;
      r.pitch = 12;
      r.roll = -4;
      r.lon = stored_degrees(panel[a].lon);
      r.lat = stored_degrees(panel[a].lat);
      // 11:30:12 local, the tag time 03:30:12 plus eight hours.
      r.local_time = {2024, 6, 21, 11, 30, 12};
      r.raw.assign(panel[a].raw.begin(), panel[a].raw.begin() + 3);
      r.present.assign(3, true);
      readings.push_back(r);
    }
    flight.add_panel(panel, 3);
    const auto L = panel_radiance(groups, 3);
    NullProgress progress;
    const IrradianceStageResult result =
        run_dis(flight.input(), flight.output(), 3, flight.panel, L, kReflectance, 0, progress);
    double offset = 0;
    if (groups > 2) {
      std::vector<double> yaws;
      std::vector<GeoPosition> positions;
      for (const auto& r : readings) {
        yaws.push_back(r.yaw);
        positions.push_back({r.lon, r.lat});
      }
      offset = panel_heading_offset(yaws, positions);
      // The offset must be large enough for applying it to change the result.
      EXPECT_GT(std::fabs(offset), 1);
    }
    // Each panel reading levelled with its yaw minus the offset, smoothed across the groups
    // (window 3, ends repeated), and the factor the mean of irradiance at the panel over it.
    std::vector<double> levelled;
    for (const auto& r : readings) {
      const auto angle = [&](double yaw, double pitch, double roll) {
        return Sensor_Sun_Angle_Cal(yaw, pitch, roll, r.lon, r.lat, 2024, 6, 21, 11, 30, 12) *
               std::numbers::pi / 180;
      };
      // The levelling factor is the cosine of a level sensor's sun angle over the cosine of the
      // tilted sensor's angle, with yaw less the offset.
      levelled.push_back(r.raw[0] * std::cos(angle(0, 0, 0)) /
                         std::cos(angle(r.yaw - offset, r.pitch, r.roll)));
    }
    std::vector<double> smoothed;
    if (groups == 2) {
      smoothed = {(2 * levelled[0] + levelled[1]) / 3, (levelled[0] + 2 * levelled[1]) / 3};
    } else {
      smoothed = {(2 * levelled[0] + levelled[1]) / 3,
                  (levelled[0] + levelled[1] + levelled[2]) / 3,
                  (levelled[1] + 2 * levelled[2]) / 3};
    }
    double factor = 0;
    for (std::size_t a = 0; a < groups; ++a) {
      // The mean over groups of panel irradiance divided by the smoothed panel reading.
      factor += L[a][0] * std::numbers::pi / kReflectance[0] / smoothed[a] / groups;
    }
    // Level flight with zero tilt: the flight's readings pass unchanged.
    EXPECT_NEAR(result.E_all[0][1], Exposure{}.raw[0] * factor, 1e-6 * result.E_all[0][1]);
  }
}

TEST(LevelFlightSeries, PitchSmoothedAlongLineThenReadingsLevelledAndSmoothed) {
  FlightSeries s;
  s.DIS_all.assign(1, {});
  const double pitch[] = {2, 9, 4, 7, 3};  // 0-3 one line, 4 after a turn
  const double yaw[] = {90, 91, 90, 89, 200};
  for (int j = 0; j < 5; ++j) {
    // Roll is 1.5 on every exposure, at 120 E, 30 N, 11:00 local.
    const double v[] = {yaw[j], pitch[j], 1.5, 120.0, 30.0, 2024, 6, 21, 11, 0, 0};
    for (int i = 0; i < kAttitudeRows; ++i) s.xml_data_all[i].push_back(v[i]);
    s.DIS_all[0].push_back(1000 + 10 * j);
    s.group_files.push_back("g" + std::to_string(j));
  }
  const auto lines = level_flight_series(s, false);
  // Yaw 200 after the turn puts exposure 4 outside the line.
  ASSERT_EQ(lines, (std::vector<FlightLine>{{0, 1, 2, 3}}));
  const double p0 = 2, p1 = 9, p2 = 4, p3 = 7;
  // Pitch is smoothed over window 5 with the ends repeated, so at exposure 0 the window is p0, p0,
  // p0, p1, p2. Exposure 4 keeps its pitch of 3.
  const double smoothed[] = {(3 * p0 + p1 + p2) / 5, (2 * p0 + p1 + p2 + p3) / 5,
                             (p0 + p1 + p2 + 2 * p3) / 5, (p1 + p2 + 3 * p3) / 5, 3};
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(s.xml_data_all[kPitchRow][j], smoothed[j], 1e-12);
  const DateTimeFields t{2024, 6, 21, 11, 0, 0};
  std::vector<double> levelled;
  for (int j = 0; j < 5; ++j) {
    levelled.push_back((1000 + 10 * j) *
                       levelling_factor(yaw[j], smoothed[j], 1.5, 120, 30, t, ""));
  }
  // Readings are smoothed with window 3 along the line, after levelling.
  EXPECT_NEAR(s.DIS_all[0][0], (2 * levelled[0] + levelled[1]) / 3, 1e-9);
  EXPECT_NEAR(s.DIS_all[0][3], (levelled[2] + 2 * levelled[3]) / 3, 1e-9);
  EXPECT_NEAR(s.DIS_all[0][4], levelled[4], 1e-9);  // outside every line: levelled only
  EXPECT_NE(levelled[4], 1040);                     // tilted: levelling did something
}

TEST(Levelling, ZeroTiltLeavesReadingAndRightAngleIsAnError) {
  const DateTimeFields t{2024, 6, 21, 11, 0, 0};
  for (double yaw : {0.0, 45.0, 200.0}) {
    // With no tilt the sensor is level, so the factor is 1 whatever the yaw.
    EXPECT_NEAR(levelling_factor(yaw, 0, 0, 120, 30, t, "f"), 1, 1e-15);
  }
  // Tilted towards the horizon opposite the sun: the sensor faces away (angle above 90).
  EXPECT_LT(levelling_factor(0, 100, 0, 120, 30, t, "f"), 0);
  // Pitch the sensor until its normal stands at exactly 90 degrees to the sun.
  double lo = 0, hi = 179;
  // Bisection over pitch from 0 to 179 degrees. 200 halvings reach the limit of double precision,
  // leaving lo at the last pitch below 90 degrees.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (Sensor_Sun_Angle_Cal(0, mid, 0, 120, 30, 2024, 6, 21, 11, 0, 0) < 90 ? lo : hi) = mid;
  }
  try {
    // At a right angle the cosine in the divisor is about zero, and levelling_factor throws,
    // naming the file it was given.
    levelling_factor(0, lo, 0, 120, 30, t, "KV730_0001_750nm.tif");
    FAIL() << "no error at pitch " << lo;
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), fs::path("KV730_0001_750nm.tif"));
  }
}

TEST(CalDis, BadInputIsAClearError) {
  {  // empty flight
    Flight flight;
    flight.add_panel({Exposure{}}, 5);
    NullProgress progress;
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 5, flight.panel, panel_radiance(1, 8),
                         kReflectance, 0, progress),
                 Error);
  }
  {  // a capture group lacks its NIR01 file: later groups would be misplaced
    Flight flight;
    flight.add(std::vector<Exposure>(3));
    // The middle group loses its NIR01 file. The error must name that file, not the later group's
    // file that would take its slot.
    fs::remove(flight.input() / "KV730_0002_NIR01.tif");
    flight.add_panel({Exposure{}}, 5);
    NullProgress progress;
    try {
      run_dis(flight.input(), flight.output(), 5, flight.panel, panel_radiance(1, 8), kReflectance,
              0, progress);
      FAIL() << "no error";
    } catch (const Error& e) {
      // The file that is missing, not the one that moved into its place.
      EXPECT_EQ(e.file().filename(), "KV730_0002_NIR01.tif");
    }
    EXPECT_FALSE(fs::exists(flight.workbook()));
  }
  {  // the last group is cut short
    Flight flight;
    flight.add(std::vector<Exposure>(2));
    // The last group lacks NIR02, leaving four files where five are needed.
    fs::remove(flight.input() / "KV730_0002_NIR02.tif");
    flight.add_panel({Exposure{}}, 5);
    NullProgress progress;
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 5, flight.panel, panel_radiance(1, 8),
                         kReflectance, 0, progress),
                 Error);
  }
  {  // a panel group without its 761 nm file; a panel reading of 0; radiance rows missing
    Flight flight;
    flight.add(std::vector<Exposure>(2));
    flight.add_panel({Exposure{}, Exposure{}}, 3);
    std::vector<fs::path> panel = flight.panel;
    panel[1] = panel[0];  // the second entry repeats the 750 nm file: 761 nm is missing
    NullProgress progress;
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 3, panel, panel_radiance(2, 3),
                         kReflectance, 0, progress),
                 Error);
    // Two panel groups of files, but radiance for only one.
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 3, flight.panel, panel_radiance(1, 3),
                         kReflectance, 0, progress),
                 Error);
    // The first two files of a three-band panel group: the group lacks its 778 nm file.
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 3, {flight.panel[0], flight.panel[1]},
                         panel_radiance(1, 3), kReflectance, 0, progress),
                 Error);
    Exposure dark;
    // A panel reading of 0 at 778 nm, which the panel irradiance would be divided by.
    dark.raw[2] = 0;
    flight.add_panel({dark}, 3);
    EXPECT_THROW(run_dis(flight.input(), flight.output(), 3, flight.panel, panel_radiance(1, 3),
                         kReflectance, 0, progress),
                 Error);
    // None of the refused runs wrote a workbook.
    EXPECT_FALSE(fs::exists(flight.workbook()));
  }
}

}  // namespace
}  // namespace radcal
