#pragma once
// The report's charts, drawn with Qt Charts off screen and returned as PNG bytes.

#include <QByteArray>
#include <QString>
#include <vector>

namespace radcal::report {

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
