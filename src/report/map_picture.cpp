/*
 * Draws a small colour picture of a georeferenced mosaic for the report. read_small reads the
 * first band at no more than kMapPictureSide pixels on its longer side, turns no-data into NaN and
 * keeps the affine from ground coordinates to picture pixels. map_picture then sets a round colour
 * scale from the finite values, colours them and paints missing pixels grey. It draws the
 * GeoPackage's footprint outlines and track over them through layer_lines and add_lines, which
 * reproject each geometry into the mosaic's system. The scale bar and north arrow go on last, and
 * colour_bar draws the matching legend from the same Scale.
 */
#include "report/map_picture.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "maps/footprints.hpp"
#include "maps/gdal_session.hpp"

namespace radcal::report {

namespace {

// Percentiles that set the colour scale's ends, so that a few extreme pixels do not stretch it;
// see colour_scale.
constexpr double kLowPercent = 2, kHighPercent = 98;
constexpr int kColourTicks = 4;  // about this many steps between the bar's ends
// The scale bar is about this share of the picture's width, rounded down to a round length.
constexpr double kScaleBarShare = 0.25;
// The drawing's colours (BGR). Neither the outline's white nor the track's magenta is in either
// colour map or the no-data grey, so both stay visible over any value.
const cv::Scalar kNoDataGrey(160, 160, 160);
const cv::Scalar kOutlineWhite(255, 255, 255);
const cv::Scalar kTrackMagenta(255, 0, 255);
const cv::Scalar kLegendBox(235, 235, 235);
const cv::Scalar kInk(0, 0, 0);
// Sub-pixel drawing: coordinates are given in sixteenths of a pixel.
constexpr int kShift = 4;
constexpr double kShiftScale = 1 << kShift;

// Encodes an image as PNG and returns the bytes in a std::string, the type MapPicture holds them
// in.
std::string png(const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", image, bytes);
  return {bytes.begin(), bytes.end()};
}

// Every read failure in this file leaves as this Error, naming the file and what GDAL or the check
// reported.
Error unreadable(const fs::path& file, const std::string& detail) {
  return Error(Message(MessageId::report_map_unreadable, file, detail));
}

// 1, 2 or 5 times a power of ten: at least `x` (rounding up) or at most `x` (rounding down).
double round_number(double x, bool up) {
  // Example for x = 0.37: power is 0.1 and f is 3.7, so rounding up gives 0.5 and rounding down
  // gives 0.2. x must be positive, or log10 gives no finite power.
  const double power = std::pow(10.0, std::floor(std::log10(x)));
  const double f = x / power;
  if (up) return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
  return (f >= 5 ? 5 : f >= 2 ? 2 : 1) * power;
}

// A value of the scale written with the decimals its step needs, never "-0".
std::string scale_label(double value, double step) {
  // Decimals come from the step's own power of ten: a step of 0.05 gives 2, 0.2 gives 1, and 5 or
  // 200 gives 0. The 1e-9 keeps log10 of an exact power such as 0.1 from landing just under -1 and
  // asking for one decimal too many.
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  // A value within a millionth of a step of zero prints as 0, not as -0.0 from a rounding remnant.
  if (std::abs(value) < step * 1e-6) value = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Brown through yellow to green, for a vegetation index.
cv::Mat index_colour_map() {
  const cv::Vec3d anchors[] = {{26, 97, 166}, {80, 200, 230}, {65, 150, 26}};  // BGR
  cv::Mat lut(256, 1, CV_8UC3);
  for (int i = 0; i < 256; ++i) {
    // t runs from 0 to 2 across the 256 entries, and k picks which half. k is clamped to 1 so that
    // i = 255 (t = 2) takes the last anchor exactly rather than reading past the array. Entry 64,
    // t about 0.5, lies halfway from brown to yellow.
    const double t = i / 255.0 * 2.0;
    const int k = std::min(1, static_cast<int>(t));
    const cv::Vec3d c = anchors[k] + (anchors[k + 1] - anchors[k]) * (t - k);
    lut.at<cv::Vec3b>(i) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                     cv::saturate_cast<uchar>(c[2]));
  }
  return lut;
}

// Turns an 8-bit index image into BGR through the colour map `colours` chooses. colour_bar goes
// through here too, so the bar and the picture share their colours.
cv::Mat coloured(const cv::Mat& index, MapColours colours) {
  cv::Mat out;
  if (colours == MapColours::kSif)
    cv::applyColorMap(index, out, cv::COLORMAP_VIRIDIS);
  else
    cv::applyColorMap(index, out, index_colour_map());
  return out;
}

struct Scale {
  double low = 0, high = 1, step = 1;
};

// Round numbers just outside the 2nd and 98th percentiles of the finite values.
Scale colour_scale(std::vector<float> finite) {
  // When no pixel is finite, the scale keeps its defaults: 0 to 1 with a step of 1.
  if (finite.empty()) return {};
  const auto at = [&](double p) {
    // Index of the p-th percentile in sorted order, truncated: with 101 values the 2nd is index 2
    // and the 98th index 98. nth_element puts only that element in place, reordering the copy
    // passed in.
    const auto k = static_cast<std::size_t>(p / 100.0 * static_cast<double>(finite.size() - 1));
    std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(k), finite.end());
    return static_cast<double>(finite[k]);
  };
  const double low = at(kLowPercent), high = at(kHighPercent);
  // A flat image, with every finite value the same, still gets a span: the value's own size, or
  // 1e-6 at zero, so the step below is positive.
  const double span = high > low ? high - low : std::max(std::abs(low), 1e-6);
  Scale s;
  // Example: 2nd and 98th percentiles of 0.12 and 0.83 give a span of 0.71, a quarter of it
  // 0.1775, a step of 0.2, and ends 0 and 1.0, five steps apart. Rounding outward keeps both
  // percentiles inside the scale.
  s.step = round_number(span / kColourTicks, true);
  s.low = std::floor(low / s.step) * s.step;
  s.high = std::ceil(high / s.step) * s.step;
  // Guards against a low and high that round to the same multiple, so the picture's division by
  // high - low never meets zero.
  if (s.high <= s.low) s.high = s.low + s.step;
  return s;
}

std::string colour_bar(const Scale& s, MapColours colours) {
  constexpr int kBarWidth = 320, kBarHeight = 16, kMargin = 24, kTick = 5, kHeight = 46;
  cv::Mat ramp(kBarHeight, kBarWidth, CV_8U);
  // Column c holds c*255/319, so the bar's left edge is index 0 (the scale's low) and its right
  // edge 255 (high).
  for (int c = 0; c < kBarWidth; ++c) ramp.col(c).setTo(c * 255 / (kBarWidth - 1));
  cv::Mat bar(kHeight, kBarWidth + 2 * kMargin, CV_8UC3, cv::Scalar(255, 255, 255));
  coloured(ramp, colours).copyTo(bar(cv::Rect(kMargin, 0, kBarWidth, kBarHeight)));
  // Number of steps between the ends, rounded to absorb floating error: 0 to 1.0 by 0.2 gives 5.
  const int steps = static_cast<int>(std::lround((s.high - s.low) / s.step));
  for (int k = 0; k <= steps; ++k) {
    // Ticks spread over the bar's 320 columns: with 5 steps they fall at x = 24, 87, 151, 215, 279
    // and 343, the last on the bar's final column. max keeps a step count of zero from dividing by
    // zero.
    const int x = kMargin + k * (kBarWidth - 1) / std::max(1, steps);
    cv::line(bar, {x, kBarHeight}, {x, kBarHeight + kTick}, kInk, 1);
    const std::string label = scale_label(s.low + k * s.step, s.step);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
    cv::putText(bar, label, {x - size.width / 2, kBarHeight + kTick + 4 + size.height},
                cv::FONT_HERSHEY_SIMPLEX, 0.45, kInk, 1, cv::LINE_AA);
  }
  return png(bar);
}

struct Raster {
  cv::Mat values;          // CV_32F, the picture's size
  double to_picture[6]{};  // ground coordinates -> picture pixel (edges, not centres)
  OGRSpatialReference srs;
  double ground_width_m = 0, ground_height_m = 0;
};

// The first band, read at the picture's size: GDAL takes it from the overview nearest that size.
Raster read_small(const fs::path& mosaic) {
  register_map_drivers();
  GdalFailures failures;
  MapDataset dataset(GDALDataset::Open(mosaic.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) throw unreadable(mosaic, failures.first());
  double gt[6];
  const OGRSpatialReference* srs = dataset->GetSpatialRef();
  if (dataset->GetRasterCount() < 1 || dataset->GetGeoTransform(gt) != CE_None || srs == nullptr)
    throw unreadable(mosaic, "no band on a coordinate system");
  const int w = dataset->GetRasterXSize(), h = dataset->GetRasterYSize();
  // Example: a 4000 by 3000 mosaic gives scale 0.2 and a picture of 800 by 600. Neither side falls
  // below 1 pixel.
  const double scale = static_cast<double>(kMapPictureSide) / std::max(w, h);
  const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));

  Raster r;
  r.values.create(ph, pw, CV_32F);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  // Reading the whole window into a buffer of pw by ph lets GDAL resample from the overview
  // nearest that size instead of the full resolution. The values arrive as float whatever the
  // band's own type.
  if (band->RasterIO(GF_Read, 0, 0, w, h, r.values.data, pw, ph, GDT_Float32, 0, 0) != CE_None)
    throw unreadable(mosaic, failures.first());
  int has_no_data = 0;
  const double no_data = band->GetNoDataValue(&has_no_data);
  // No-data pixels become NaN, so every later step treats them as it treats the other non-finite
  // pixels. A NaN no-data value needs no replacing.
  if (has_no_data && !std::isnan(no_data))
    r.values.setTo(std::nanf(""), r.values == static_cast<float>(no_data));

  double to_mosaic[6];
  // The geotransform maps mosaic pixel to ground, and its inverse maps ground to mosaic pixel.
  // GDALInvGeoTransform returns false when the transform cannot be inverted.
  if (!GDALInvGeoTransform(gt, to_mosaic)) throw unreadable(mosaic, "degenerate geotransform");
  const double sx = static_cast<double>(pw) / w, sy = static_cast<double>(ph) / h;
  // Scales the inverse's x row by pw/w and its y row by ph/h, so ground coordinates land on
  // picture pixels: with scale 0.2, mosaic pixel 1000 becomes picture pixel 200.
  for (int k = 0; k < 3; ++k) {
    r.to_picture[k] = to_mosaic[k] * sx;
    r.to_picture[3 + k] = to_mosaic[3 + k] * sy;
  }
  r.srs = *srs;
  // Traditional GIS order keeps x as easting or longitude. This matches the layers' transform in
  // layer_lines, whatever axis order the coordinate system declares.
  r.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const double unit = r.srs.GetLinearUnits();
  // Length of one pixel step along each axis, times the pixel count, times the system's linear
  // unit in metres: 4000 pixels of 0.05 units at 1 m per unit is 200 m.
  r.ground_width_m = w * std::hypot(gt[1], gt[4]) * unit;
  r.ground_height_m = h * std::hypot(gt[2], gt[5]) * unit;
  return r;
}

using Line = std::vector<cv::Point>;  // picture points, in sixteenths of a pixel

// Appends the picture-space polylines of one geometry. A polygon gives its exterior ring only, so
// holes are not drawn. Lines and rings go point by point, and collections part by part. Points and
// any other type add nothing.
void add_lines(const OGRGeometry& g, const Raster& r, std::vector<Line>& out) {
  switch (wkbFlatten(g.getGeometryType())) {
    case wkbPolygon:
      if (const OGRLinearRing* ring = g.toPolygon()->getExteriorRing()) add_lines(*ring, r, out);
      break;
    case wkbLineString:
    case wkbLinearRing: {
      const OGRSimpleCurve& curve = *g.toSimpleCurve();
      Line line;
      for (int i = 0; i < curve.getNumPoints(); ++i) {
        double u = 0, v = 0;
        GDALApplyGeoTransform(const_cast<double*>(r.to_picture), curve.getX(i), curve.getY(i), &u,
                              &v);
        // OpenCV draws pixel (i, j) centred on (i, j); GDAL's pixel i spans i..i+1.
        line.emplace_back(static_cast<int>(std::lround((u - 0.5) * kShiftScale)),
                          static_cast<int>(std::lround((v - 0.5) * kShiftScale)));
      }
      // Each curve becomes its own Line, so polylines never joins the end of one part to the start
      // of the next.
      out.push_back(std::move(line));
      break;
    }
    case wkbMultiPolygon:
    case wkbMultiLineString:
    case wkbGeometryCollection:
      for (const OGRGeometry* part : *g.toGeometryCollection()) add_lines(*part, r, out);
      break;
    default:
      break;
  }
}

// The lines of one layer of the GeoPackage, in the picture.
std::vector<Line> layer_lines(GDALDataset& data, const char* name, const fs::path& gpkg,
                              const Raster& r) {
  OGRLayer* layer = data.GetLayerByName(name);
  if (layer == nullptr || layer->GetSpatialRef() == nullptr)
    throw unreadable(gpkg, std::string("no layer ") + name + " on a coordinate system");
  // A copy, so the axis strategy can be set without touching the layer's own reference.
  OGRSpatialReference from = *layer->GetSpatialRef();
  from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  // One transformation per layer, from the layer's system into the mosaic's. OGR returns null when
  // no path between the two exists.
  const std::unique_ptr<OGRCoordinateTransformation> to_mosaic(
      OGRCreateCoordinateTransformation(&from, &r.srs));
  if (!to_mosaic) throw unreadable(gpkg, std::string("layer ") + name + " cannot be transformed");
  std::vector<Line> lines;
  for (const auto& feature : *layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry == nullptr) continue;
    // transform changes a geometry in place, so the feature's own geometry is cloned first.
    const std::unique_ptr<OGRGeometry> moved(geometry->clone());
    // A single feature that fails stops the whole layer, so the picture never shows part of a
    // layer.
    if (moved->transform(to_mosaic.get()) != OGRERR_NONE)
      throw unreadable(gpkg, std::string("layer ") + name + " cannot be transformed");
    add_lines(*moved, r, lines);
  }
  return lines;
}

void draw_footprints(cv::Mat& picture, const fs::path& gpkg, const Raster& r) {
  register_map_drivers();
  GdalFailures failures;
  MapDataset data(GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!data) throw unreadable(gpkg, failures.first());
  // Read both before drawing either: a GeoPackage that fails leaves no half-drawn picture.
  const std::vector<Line> outlines = layer_lines(*data, kFootprintLayer, gpkg, r);
  const std::vector<Line> track = layer_lines(*data, kTrackLayer, gpkg, r);
  // Without anti-aliasing, so that an outline keeps its own colour.
  cv::polylines(picture, outlines, true, kOutlineWhite, 1, cv::LINE_8, kShift);
  // The track is drawn open, without joining its last point to its first, and twice as thick as
  // the outlines.
  cv::polylines(picture, track, false, kTrackMagenta, 2, cv::LINE_8, kShift);
  // A filled dot with a radius of 3 pixels marks each recorded position; the radius is given as 3
  // << kShift because drawing is in sixteenths.
  for (const Line& line : track)
    for (const cv::Point& p : line)
      cv::circle(picture, p, 3 << kShift, kTrackMagenta, -1, cv::LINE_8, kShift);
}

// Bottom left: a bar of a round length in metres.
void draw_scale_bar(cv::Mat& picture, double metres_per_pixel) {
  // Written as a negation so that NaN, from a picture with no ground size, also skips the bar.
  if (!(metres_per_pixel > 0)) return;
  // Example: an 800-pixel picture at 0.5 m per pixel: a quarter of its width is 100 m, kept as 100
  // m, drawn 200 pixels long and labelled "100 m". At 0.6 m per pixel a quarter is 120 m, which
  // rounds down to 100 m and 167 pixels.
  const double metres = round_number(picture.cols * kScaleBarShare * metres_per_pixel, false);
  const int length = static_cast<int>(std::lround(metres / metres_per_pixel));
  const std::string label = scale_label(metres, metres) + " m";
  int baseline = 0;
  const cv::Size text = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
  constexpr int kPad = 6, kBar = 5;
  const int width = length + text.width + 3 * kPad, height = std::max(text.height, kBar) + 2 * kPad;
  const cv::Rect box(kPad, picture.rows - height - kPad, width, height);
  // A picture too narrow or too short for the box gets no scale bar rather than one drawn off its
  // edge.
  if (box.x + box.width > picture.cols || box.y < 0) return;
  cv::rectangle(picture, box, kLegendBox, cv::FILLED);
  const int middle = box.y + box.height / 2;
  cv::rectangle(picture, cv::Rect(box.x + kPad, middle - kBar / 2, length, kBar), kInk, cv::FILLED);
  cv::putText(picture, label, {box.x + 2 * kPad + length, middle + text.height / 2},
              cv::FONT_HERSHEY_SIMPLEX, 0.45, kInk, 1, cv::LINE_AA);
}

// Top right: an arrow pointing up, marked N.
void draw_north_arrow(cv::Mat& picture) {
  constexpr int kWidth = 24, kHeight = 44, kPad = 6;
  // A fixed 24 by 44 box, 6 pixels in from the top right corner. The arrow always points straight
  // up, since the picture is drawn in the mosaic's own pixel grid with no rotation.
  const cv::Rect box(picture.cols - kWidth - kPad, kPad, kWidth, kHeight);
  if (box.x < 0 || box.y + box.height > picture.rows) return;
  cv::rectangle(picture, box, kLegendBox, cv::FILLED);
  const int cx = box.x + kWidth / 2;
  const std::vector<cv::Point> head = {{cx, box.y + 4}, {cx - 7, box.y + 18}, {cx + 7, box.y + 18}};
  cv::fillConvexPoly(picture, head, kInk, cv::LINE_AA);
  cv::line(picture, {cx, box.y + 18}, {cx, box.y + 24}, kInk, 2);
  cv::putText(picture, "N", {cx - 6, box.y + kHeight - 4}, cv::FONT_HERSHEY_SIMPLEX, 0.5, kInk, 1,
              cv::LINE_AA);
}

}  // namespace

MapPicture map_picture(const fs::path& mosaic, const std::optional<fs::path>& footprints,
                       MapColours colours) {
  const Raster r = read_small(mosaic);
  std::vector<float> finite;
  // Marks each non-finite pixel, whether NaN in the data or former no-data, so it can be painted
  // grey after colouring.
  cv::Mat missing(r.values.size(), CV_8U, cv::Scalar(0));
  for (int y = 0; y < r.values.rows; ++y)
    for (int x = 0; x < r.values.cols; ++x) {
      const float v = r.values.at<float>(y, x);
      if (std::isfinite(v))
        finite.push_back(v);
      else
        missing.at<uchar>(y, x) = 1;
    }
  // The scale comes from the small picture's pixels, not from the full-resolution mosaic.
  const Scale scale = colour_scale(std::move(finite));

  cv::Mat index(r.values.size(), CV_8U);
  for (int y = 0; y < r.values.rows; ++y)
    for (int x = 0; x < r.values.cols; ++x) {
      const float v = r.values.at<float>(y, x);
      // Maps the scale's low to 0 and its high to 255, clamping values beyond the ends. Example on
      // a 0 to 1.0 scale: 0.5 gives 127.5, rounded to 128. Missing pixels take 0 here and turn
      // grey below.
      const double t = std::isfinite(v) ? (v - scale.low) / (scale.high - scale.low) : 0.0;
      index.at<uchar>(y, x) = static_cast<uchar>(std::lround(std::clamp(t, 0.0, 1.0) * 255.0));
    }
  cv::Mat picture = coloured(index, colours);
  picture.setTo(kNoDataGrey, missing);
  // The overlays are drawn before the scale bar and north arrow, whose filled boxes then cover any
  // line beneath them.
  if (footprints) draw_footprints(picture, *footprints, r);
  // Metres per picture pixel, measured across the width.
  draw_scale_bar(picture, r.ground_width_m / picture.cols);
  draw_north_arrow(picture);

  MapPicture out;
  out.png = png(picture);
  out.width = picture.cols;
  out.height = picture.rows;
  out.colour_bar_png = colour_bar(scale, colours);
  out.low = scale.low;
  out.high = scale.high;
  out.ground_width_m = r.ground_width_m;
  out.ground_height_m = r.ground_height_m;
  return out;
}

}  // namespace radcal::report
