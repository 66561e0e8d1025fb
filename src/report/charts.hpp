#pragma once
// The report's charts, drawn with Qt Charts off screen and returned as PNG bytes.

#include <QByteArray>
#include <QString>
#include <vector>

namespace radcal::report {

// An axis that reads well: its ends and ticks are whole multiples of a step of 1, 2 or 5 times a
// power of ten (0.2, 0.4, ... rather than 0.229, 0.583), with at most `max_ticks` intervals, and
// the decimals its labels need.
struct NiceScale {
  double min = 0, max = 1, step = 0.2;
  int decimals = 1;
};
NiceScale nice_scale(double lo, double hi, int max_ticks = 8);

// Starts an off-screen QApplication when the program has none (the command line), so that charts
// can be drawn without a display.
void ensure_qt_application();

struct TrackPoint {
  double lon = 0, lat = 0;
  double value = 0;  // the colour: 761 nm irradiance, W m-2 nm-1
  int line = -1;     // flight line, -1 off every line
};

// Capture positions coloured by `value` (in classes, with their ranges in the legend; one colour
// when `coloured` is false), each flight line drawn through its members, panel captures marked.
QByteArray track_chart(const std::vector<TrackPoint>& captures,
                       const std::vector<TrackPoint>& panel, bool coloured);

struct Series {
  QString name;
  std::vector<double> values;  // one per exposure
};

// Values along the exposures (1-based on the x axis), with a dashed boundary before and after each
// flight line ([first, last] exposure indices, 0-based).
QByteArray exposure_chart(const QString& title, const QString& y_label,
                          const std::vector<Series>& series,
                          const std::vector<std::pair<int, int>>& flight_lines);

}  // namespace radcal::report
