#pragma once
// A digital elevation model as georeferencing uses it: any raster GDAL reads, in its own
// coordinate system, heights in metres on the datum of the EXIF altitude. Only the part round the
// flight is read.

#include <array>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

#include "georef/exposure_geometry.hpp"

class OGRCoordinateTransformation;

namespace radcal {

namespace fs = std::filesystem;

struct GeographicBounds {
  double lon_min = 0, lon_max = 0, lat_min = 0, lat_max = 0;
};

// Throws the Error Dem's constructor would for a file that cannot be read or has no coordinate
// system, before a run does any work.
void check_dem(const fs::path& file);

class Dem {
 public:
  // Reads the DEM's first band over `around` (WGS 84). Throws Error naming the file: it cannot be
  // read (dem_unreadable), has no coordinate system or geotransform (dem_no_crs), or holds no
  // sample of `around` (dem_not_covering).
  Dem(const fs::path& file, const GeographicBounds& around);
  ~Dem();
  Dem(Dem&&) noexcept;

  const fs::path& file() const { return file_; }
  // The height at a point, bilinear between sample centres; none off the part read or where a
  // sample it needs is no-data.
  std::optional<double> height(const GroundPoint& point) const;
  // The highest height of the part read, m.
  double highest() const { return highest_; }

 private:
  fs::path file_;
  std::unique_ptr<OGRCoordinateTransformation> to_dem_;
  std::array<double, 6> inverse_{};  // DEM coordinates -> pixel/line of the whole raster
  int x0_ = 0, y0_ = 0;              // the part read starts at this column and row
  cv::Mat heights_;                  // CV_64F
  std::optional<double> no_data_;
  double highest_ = 0;
};

}  // namespace radcal
