/*
 * Draws the report's charts off screen with Qt Charts and returns each as PNG bytes. Each public
 * chart first makes sure a QApplication exists, builds a QChart whose axes get round ends and
 * ticks from nice_scale through axis(), adds its series, then hands the chart to render(), which
 * grabs a 900 x 520 view and encodes it. Titles and legend names come from the message catalogue
 * through said(), except the titles and series names a caller supplies.
 */
#include "report/charts.hpp"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/messages.hpp"

namespace radcal::report {

QT_CHARTS_USE_NAMESPACE

namespace {

constexpr int kChartWidth = 900;
constexpr int kChartHeight = 520;
constexpr int kColourClasses = 6;

// Dark blue to yellow, as the SIF thumbnails are coloured.
const QColor kClassColours[kColourClasses] = {QColor(68, 1, 84),    QColor(65, 68, 135),
                                              QColor(42, 120, 142), QColor(34, 168, 132),
                                              QColor(122, 209, 81), QColor(253, 231, 37)};

// Animation is turned off so the grab shows the finished chart. The chart is deleted with the view
// when this returns, so a caller must not touch it afterwards.
QByteArray render(QChart* chart) {
  chart->setAnimationOptions(QChart::NoAnimation);
  QChartView view(chart);  // owns the chart from here
  view.setRenderHint(QPainter::Antialiasing);
  view.resize(kChartWidth, kChartHeight);
  const QPixmap picture = view.grab();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes;
}

// A chart's words come from the catalogue, as the page's do.
QString said(MessageId id, const std::string& detail = {}) {
  return QString::fromStdString(message_text(Message(id, {}, detail)));
}

void hide_from_legend(QChart* chart, QAbstractSeries* series) {
  for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

// An axis over [lo, hi] with round ends and ticks.
QValueAxis* axis(const QString& title, double lo, double hi, int max_ticks = 8) {
  auto* a = new QValueAxis;
  a->setTitleText(title);
  const NiceScale scale = nice_scale(lo, hi, max_ticks);
  a->setRange(scale.min, scale.max);
  a->setTickType(QValueAxis::TicksDynamic);
  // Anchoring ticks at the rounded minimum puts every tick on a multiple of the step.
  a->setTickAnchor(scale.min);
  a->setTickInterval(scale.step);
  a->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
  return a;
}

}  // namespace

// Example: lo 3, hi 47, 8 ticks: rough 5.5, power 1; steps 1, 2 and 5 give 44, 23 and 10
// intervals, too many, and step 10 gives 0 to 50 in 5 intervals with 0 decimals.
NiceScale nice_scale(double lo, double hi, int max_ticks) {
  // Non-finite ends collapse to 0, which the single-value case below widens to [-0.5, 0.5].
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0;
  if (lo > hi) std::swap(lo, hi);
  // A single value still gets an axis around it.
  if (!(hi > lo)) {
    // A nonzero single value is widened by 5 % each way, e.g. 200 gives [190, 210].
    const double half = lo == 0 ? 0.5 : std::abs(lo) * 0.05;
    lo -= half;
    hi += half;
  }
  const int intervals = std::max(1, max_ticks);
  const double rough = (hi - lo) / intervals;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  NiceScale s;
  // Rounding both ends out can add two intervals, so a step ten times the rough one may still
  // make too many; larger steps are tried, a few decades up (a range across zero never fits one).
  bool fits = false;
  // When no step up to 5000 x power fits, s keeps the last step tried.
  for (double decade = power; !fits && decade <= 1000 * power; decade *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      s.step = factor * decade;
      s.min = std::floor(lo / s.step) * s.step;
      s.max = std::ceil(hi / s.step) * s.step;
      fits = (s.max - s.min) / s.step <= intervals + 1e-9;
      if (fits) break;
    }
  }
  // Decimals follow the step, e.g. 0.05 gives 2, 0.5 gives 1 and 10 gives 0; the 1e-9 keeps a step
  // such as 0.1, whose log10 may come out just below -1, at one decimal.
  s.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(s.step) + 1e-9)));
  return s;
}

// Qt Charts needs a QApplication; when the host has none, one is made once on the offscreen
// platform, so no display is needed. argc and argv are static because QApplication keeps referring
// to them, and the application is never deleted.
void ensure_qt_application() {
  if (QApplication::instance()) return;
  static int argc = 3;
  static char name[] = "radcal", platform[] = "-platform", offscreen[] = "offscreen";
  static char* argv[] = {name, platform, offscreen, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

QByteArray track_chart(const std::vector<TrackPoint>& captures,
                       const std::vector<TrackPoint>& panel, bool coloured) {
  ensure_qt_application();
  auto* chart = new QChart;
  chart->setTitle(said(coloured ? MessageId::report_track_coloured : MessageId::report_track));
  double lon_lo = 1e300, lon_hi = -1e300, lat_lo = 1e300, lat_hi = -1e300;
  double v_lo = 1e300, v_hi = -1e300;
  for (const auto* list : {&captures, &panel})
    for (const TrackPoint& p : *list) {
      lon_lo = std::min(lon_lo, p.lon), lon_hi = std::max(lon_hi, p.lon);
      lat_lo = std::min(lat_lo, p.lat), lat_hi = std::max(lat_hi, p.lat);
    }
  for (const TrackPoint& p : captures)
    v_lo = std::min(v_lo, p.value), v_hi = std::max(v_hi, p.value);
  // With no points at all the position extents would stay at their sentinels, so they are set to 0
  // for nice_scale.
  if (captures.empty() && panel.empty()) lon_lo = lon_hi = lat_lo = lat_hi = 0;

  // Longitude labels are long: fewer of them fit across.
  auto* x = axis(said(MessageId::report_longitude), lon_lo, lon_hi, 5);
  auto* y = axis(said(MessageId::report_latitude), lat_lo, lat_hi);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  const auto add = [&](QAbstractSeries* s) {
    chart->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
  };

  // Line numbers start at 0; one series is made per number up to the largest, even for a number
  // with no captures.
  int lines = 0;
  for (const TrackPoint& p : captures) lines = std::max(lines, p.line + 1);
  for (int l = 0; l < lines; ++l) {
    auto* s = new QLineSeries;
    s->setName(said(MessageId::report_flight_line, std::to_string(l + 1)));
    s->setPen(QPen(QColor(150, 150, 150), 2));
    for (const TrackPoint& p : captures)
      if (p.line == l) s->append(p.lon, p.lat);
    add(s);
    // All flight lines share one grey pen, so only the first keeps a legend entry.
    if (l > 0) hide_from_legend(chart, s);
  }
  const int classes = coloured ? kColourClasses : 1;
  // A coloured chart splits the value range into six equal classes, e.g. values 0 to 12 give width
  // 2 and classes 0–2, 2–4 and so on.
  const double width = (v_hi - v_lo) / classes;
  for (int c = 0; c < classes; ++c) {
    auto* s = new QScatterSeries;
    s->setMarkerSize(11);
    s->setColor(coloured ? kClassColours[c] : kClassColours[2]);
    s->setBorderColor(Qt::black);
    if (coloured) {
      s->setName(QStringLiteral("%1 – %2")
                     .arg(v_lo + c * width, 0, 'g', 5)
                     .arg(v_lo + (c + 1) * width, 0, 'g', 5));
    } else {
      s->setName(said(MessageId::report_exposures));
    }
    for (const TrackPoint& p : captures) {
      // A value equal to v_hi gives k = 6 and is clamped into the top class; when all values are
      // equal, width is 0 and every point goes to class 0. A plain chart has one class, so every
      // capture is added.
      int k = width > 0 ? static_cast<int>((p.value - v_lo) / width) : 0;
      k = std::clamp(k, 0, classes - 1);
      if (!coloured || k == c) s->append(p.lon, p.lat);
    }
    add(s);
  }
  auto* marks = new QScatterSeries;
  marks->setName(said(MessageId::report_panel_captures));
  marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  marks->setMarkerSize(13);
  marks->setColor(QColor(220, 30, 30));
  for (const TrackPoint& p : panel) marks->append(p.lon, p.lat);
  add(marks);
  chart->legend()->setAlignment(Qt::AlignRight);
  return render(chart);
}

QByteArray exposure_chart(const QString& title, const QString& y_label,
                          const std::vector<Series>& series,
                          const std::vector<std::pair<int, int>>& flight_lines) {
  ensure_qt_application();
  static const QColor kBandColours[] = {
      QColor(31, 119, 180), QColor(44, 160, 44),   QColor(214, 39, 40),   QColor(148, 103, 189),
      QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34)};
  auto* chart = new QChart;
  chart->setTitle(title);
  double lo = 1e300, hi = -1e300;
  std::size_t n = 0;
  for (const Series& s : series) {
    n = std::max(n, s.values.size());
    for (double v : s.values)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  if (lo > hi) lo = hi = 0;
  // Exposure numbers are whole: the x axis starts at 0 and steps by at least one.
  auto* x =
      axis(said(MessageId::report_exposure_number), 0, std::max<double>(1, static_cast<double>(n)));
  // Few exposures can give a fractional step, e.g. n = 1 gives 0 to 1 in steps of 0.2, so the step
  // is forced to 1 with whole labels.
  if (x->tickInterval() < 1) {
    x->setTickInterval(1);
    x->setLabelFormat(QStringLiteral("%.0f"));
  }
  auto* y = axis(y_label, lo, hi);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  std::size_t colour = 0;
  for (const Series& s : series) {
    auto* line = new QLineSeries;
    line->setName(s.name);
    line->setPen(QPen(kBandColours[colour++ % 8], 2));
    line->setPointsVisible(true);
    for (std::size_t i = 0; i < s.values.size(); ++i)
      if (std::isfinite(s.values[i])) line->append(static_cast<double>(i + 1), s.values[i]);
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
  }
  bool first = true;
  // start + 0.5 and end + 1.5 fall half a step before exposure start and after exposure end, e.g.
  // (0, 9) gives 0.5 and 10.5.
  for (const auto& [start, end] : flight_lines) {
    for (double at : {start + 0.5, end + 1.5}) {
      auto* boundary = new QLineSeries;
      boundary->setName(said(MessageId::report_line_boundary));
      QPen pen(QColor(90, 90, 90), 1, Qt::DashLine);
      boundary->setPen(pen);
      // The boundary spans the y axis's rounded range, so it runs the full height of the plot.
      boundary->append(at, y->min());
      boundary->append(at, y->max());
      chart->addSeries(boundary);
      boundary->attachAxis(x);
      boundary->attachAxis(y);
      // Only the first boundary keeps a legend entry; the others share its meaning.
      if (!first) hide_from_legend(chart, boundary);
      first = false;
    }
  }
  chart->legend()->setAlignment(Qt::AlignRight);
  return render(chart);
}

}  // namespace radcal::report
