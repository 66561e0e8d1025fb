/*
 * Opens a DEM with GDAL and reads only the window of its first band that covers a WGS 84 box, for
 * height lookups during georeferencing. open_dem is shared by check_dem and Dem's constructor, so
 * both reject the same files. It requires a raster band, a coordinate system and an invertible
 * geotransform. The constructor maps the box's edges into pixel space, reads that window as
 * doubles and records the highest valid height. height() repeats the same coordinate mapping per
 * point and interpolates bilinearly within the window.
 */
#include "georef/dem.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

// The deleter lets unique_ptr close the dataset with GDALClose, so every throw after a successful
// open still closes the file.
struct DatasetCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// Points along the edges of the bounds, enough that a curved image of them in the DEM's
// coordinates is covered by their box.
std::vector<GroundPoint> edge_points(const GeographicBounds& b) {
  // Eight steps give nine positions per edge and four points each, so 36 points; the corners
  // appear more than once, which does not change the box.
  constexpr int kSteps = 8;
  std::vector<GroundPoint> points;
  for (int i = 0; i <= kSteps; ++i) {
    const double f = static_cast<double>(i) / kSteps;
    const double lon = b.lon_min + f * (b.lon_max - b.lon_min);
    const double lat = b.lat_min + f * (b.lat_max - b.lat_min);
    points.push_back({lon, b.lat_min});
    points.push_back({lon, b.lat_max});
    points.push_back({b.lon_min, lat});
    points.push_back({b.lon_max, lat});
  }
  return points;
}

using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The DEM opened, with its coordinate system and geotransform (and that transform's inverse).
Dataset open_dem(const fs::path& file, std::array<double, 6>& inverse) {
  // GDALDataset::Open can only recognise formats whose drivers have been registered.
  GDALAllRegister();
  std::error_code ec;
  // The error_code overload keeps a missing or inaccessible path from throwing filesystem_error
  // and gives a clearer reason than GDAL's own.
  if (!fs::is_regular_file(file, ec))
    throw Error(Message(MessageId::dem_unreadable, file, "no such file"));
  Dataset dataset(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  // CPLGetLastErrorMsg is only meaningful when Open returned null; a dataset that opened but has
  // no band gets a fixed reason instead.
  if (!dataset || dataset->GetRasterCount() < 1) {
    throw Error(Message(MessageId::dem_unreadable, file,
                        dataset ? "no raster band" : CPLGetLastErrorMsg()));
  }
  const OGRSpatialReference* crs = dataset->GetSpatialRef();
  std::array<double, 6> gt{};
  // A missing coordinate system, a missing geotransform and one that cannot be inverted (for
  // example a zero pixel size) are all reported as dem_no_crs.
  if (crs == nullptr || crs->IsEmpty() || dataset->GetGeoTransform(gt.data()) != CE_None ||
      !GDALInvGeoTransform(gt.data(), inverse.data())) {
    throw Error(Message(MessageId::dem_no_crs, file));
  }
  return dataset;
}

}  // namespace

// The dataset returned by open_dem is discarded here, so the file is closed before this returns.
void check_dem(const fs::path& file) {
  std::array<double, 6> inverse{};
  open_dem(file, inverse);
}

Dem::Dem(const fs::path& file, const GeographicBounds& around) : file_(file) {
  const Dataset dataset = open_dem(file, inverse_);
  // A copy, so the axis order can be forced without changing the dataset's own reference;
  // traditional GIS order makes x easting or longitude whatever the EPSG axis order says.
  OGRSpatialReference dem_crs(*dataset->GetSpatialRef());
  dem_crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  to_dem_.reset(OGRCreateCoordinateTransformation(&wgs84, &dem_crs));
  if (!to_dem_) throw Error(Message(MessageId::dem_no_crs, file));

  // The pixel window the bounds fall in.
  double col_min = std::numeric_limits<double>::max(), col_max = -col_min;
  double row_min = col_min, row_max = -col_min;
  for (GroundPoint p : edge_points(around)) {
    double x = p.lon, y = p.lat;
    // Edge points the transformation rejects are skipped rather than failing the whole read.
    if (!to_dem_->Transform(1, &x, &y)) continue;
    double col = 0, row = 0;
    GDALApplyGeoTransform(inverse_.data(), x, y, &col, &row);
    col_min = std::min(col_min, col), col_max = std::max(col_max, col);
    row_min = std::min(row_min, row), row_max = std::max(row_max, row);
  }
  const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
  // One pixel of margin on each side, clamped to the raster; x1 and y1 are exclusive. Example:
  // col_min 10.3 and col_max 20.7 give columns 9 up to 22, so 13 columns.
  x0_ = std::clamp(static_cast<int>(std::floor(col_min)) - 1, 0, width);
  y0_ = std::clamp(static_cast<int>(std::floor(row_min)) - 1, 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(col_max)) + 1, 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(row_max)) + 1, 0, height);
  // The window is empty when the box lies wholly off the raster, because clamping collapses it to
  // zero width or height.
  if (col_min > col_max || x1 <= x0_ || y1 <= y0_) {
    throw Error(Message(MessageId::dem_not_covering, file, "0 x 0"));
  }
  GDALRasterBand* band = dataset->GetRasterBand(1);
  int has_no_data = 0;
  const double no_data = band->GetNoDataValue(&has_no_data);
  if (has_no_data) no_data_ = no_data;
  heights_.create(y1 - y0_, x1 - x0_, CV_64F);
  // The buffer has the window's size, so nothing is resampled; spacings of 0 mean packed rows,
  // which matches a freshly created continuous cv::Mat.
  if (band->RasterIO(GF_Read, x0_, y0_, heights_.cols, heights_.rows, heights_.ptr(), heights_.cols,
                     heights_.rows, GDT_Float64, 0, 0) != CE_None) {
    throw Error(Message(MessageId::dem_unreadable, file, CPLGetLastErrorMsg()));
  }
  // If every sample is non-finite or no-data, highest_ stays at the lowest double.
  highest_ = -std::numeric_limits<double>::max();
  for (int r = 0; r < heights_.rows; ++r)
    for (int c = 0; c < heights_.cols; ++c) {
      const double h = heights_.at<double>(r, c);
      if (std::isfinite(h) && !(no_data_ && h == *no_data_)) highest_ = std::max(highest_, h);
    }
}

// Defined here rather than in the header, because OGRCoordinateTransformation is complete only in
// this file.
Dem::~Dem() = default;
Dem::Dem(Dem&&) noexcept = default;

std::optional<double> Dem::height(const GroundPoint& point) const {
  double x = point.lon, y = point.lat;
  if (!to_dem_->Transform(1, &x, &y)) return std::nullopt;
  double col = 0, row = 0;
  // GDALApplyGeoTransform takes a non-const pointer, hence the cast on the const member.
  GDALApplyGeoTransform(const_cast<double*>(inverse_.data()), x, y, &col, &row);
  // Sample centres sit at half pixels; within half a pixel of the edge the edge sample holds.
  const double c = std::clamp(col - 0.5 - x0_, 0.0, static_cast<double>(heights_.cols - 1));
  const double r = std::clamp(row - 0.5 - y0_, 0.0, static_cast<double>(heights_.rows - 1));
  // Points are accepted over the window's full extent, outer half pixels included; there the
  // clamped index makes the edge sample hold.
  if (col - x0_ < 0 || row - y0_ < 0 || col - x0_ > heights_.cols || row - y0_ > heights_.rows)
    return std::nullopt;
  const int c0 = std::min(static_cast<int>(c), heights_.cols - 1);
  const int r0 = std::min(static_cast<int>(r), heights_.rows - 1);
  // At the last column or row, c1 or r1 equals c0 or r0, and the weights still sum to 1.
  const int c1 = std::min(c0 + 1, heights_.cols - 1), r1 = std::min(r0 + 1, heights_.rows - 1);
  const double fc = c - c0, fr = r - r0;
  double sum = 0;
  // A no-data sample among the four returns none even when its weight is zero.
  for (const auto& [rr, cc, w] :
       {std::tuple{r0, c0, (1 - fr) * (1 - fc)}, std::tuple{r0, c1, (1 - fr) * fc},
        std::tuple{r1, c0, fr * (1 - fc)}, std::tuple{r1, c1, fr * fc}}) {
    const double h = heights_.at<double>(rr, cc);
    if (!std::isfinite(h) || (no_data_ && h == *no_data_)) return std::nullopt;
    sum += w * h;
  }
  return sum;
}

}  // namespace radcal
