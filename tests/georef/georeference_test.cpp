// A flight placed on the ground from its tags: an exposure rolled too far is left out and said so,
// a DEM is refused when it cannot be used, and on a DEM the frame lands where the terrain meets
// each ray (checked against the plane-ray intersection worked in the test).

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "georef/dem.hpp"
#include "georef/georeference.hpp"
#include "sim/capture_writer.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// The example captures' position, GPS altitude and height above the take-off ground.
constexpr double kLat = 30.5 + 12.34 / 3600, kLon = 114.3 + 45.67 / 3600;
constexpr double kAltitude = 142.5, kHeight = 120.0;

// Metres north and east from a to b by the WGS 84 radii at a.
cv::Vec2d metres_between(const GroundPoint& a, const GroundPoint& b) {
  constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);
  const double s = std::sin(a.lat * kDeg);
  const double w = std::sqrt(1 - kE2 * s * s);
  return {(b.lat - a.lat) * kDeg * kA * (1 - kE2) / (w * w * w),
          (b.lon - a.lon) * kDeg * kA / w * std::cos(a.lat * kDeg)};
}

// Exposures KV730_0001.. of the example captures, one per set of XMP values.
std::vector<CaptureGroup> example_flight(const fs::path& folder,
                                         const std::vector<XmpValues>& exposures) {
  fs::create_directories(folder);
  for (std::size_t k = 0; k < exposures.size(); ++k) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "KV730_%04zu", k + 1);
    write_example_exposure(folder, prefix, Mode::kThreeBand, exposures[k]);
  }
  return read_capture_groups(folder, Mode::kThreeBand);
}

// A one-band Float64 raster of `size` samples whose sample (column, row) has height
// height(lon, lat) at its centre; `crs_epsg` 0 writes no coordinate system.
void write_dem(const fs::path& path, int crs_epsg, const std::array<double, 6>& geotransform,
               cv::Size size, const std::function<double(double x, double y)>& height) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* ds = driver->Create(path.c_str(), size.width, size.height, 1, GDT_Float64, nullptr);
  ASSERT_NE(ds, nullptr);
  if (crs_epsg) {
    OGRSpatialReference srs;
    srs.importFromEPSG(crs_epsg);
    ds->SetSpatialRef(&srs);
    ds->SetGeoTransform(const_cast<double*>(geotransform.data()));
  }
  cv::Mat heights(size, CV_64F);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c) {
      const auto& g = geotransform;
      const double x = g[0] + (c + 0.5) * g[1] + (r + 0.5) * g[2];
      const double y = g[3] + (c + 0.5) * g[4] + (r + 0.5) * g[5];
      heights.at<double>(r, c) = height(x, y);
    }
  ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, size.width, size.height, heights.ptr(),
                                           size.width, size.height, GDT_Float64, 0, 0),
            CE_None);
  GDALClose(ds);
}

// A geographic grid of 2 m samples, 1 km each way about the example position.
std::array<double, 6> geographic_grid() {
  const double dlat = 2.0 / 111000, dlon = dlat / std::cos(kLat * kDeg);
  return {kLon - 250 * dlon, dlon, 0, kLat + 250 * dlat, 0, -dlat};
}

TEST(Georeference, AnExposureRolledTooFarIsLeftOutAndSaidSo) {
  testing::TempDir dir;
  GeoreferenceInputs in;
  in.captures = example_flight(dir / "input", {{}, {{"DLS_ROLL", "80"}}, {}});
  in.error_log = dir / "out" / "error.log";
  testing::RecordingProgress progress;
  const FlightGeometry g = georeference_flight(in, progress);

  ASSERT_EQ(g.exposures.size(), 3u);
  // Three exposures make no flight line.
  EXPECT_EQ(g.heading_source, "DLS yaw");
  EXPECT_NE(progress.status.find(message_text(Message(MessageId::heading_from_dls_yaw))),
            std::string::npos);
  for (int k : {0, 2}) {
    SCOPED_TRACE(k);
    const ExposureGeometry& e = g.exposures[static_cast<std::size_t>(k)];
    EXPECT_FALSE(e.left_out);
    EXPECT_EQ(e.control.size(), static_cast<std::size_t>(kControlColumns * kControlRows));
    EXPECT_EQ(e.outline.size(), static_cast<std::size_t>(4 * kOutlineStepsPerEdge));
    EXPECT_EQ(e.yaw_deg, 92.5);
    EXPECT_EQ(e.control.front().pixel, 0.5);
    EXPECT_EQ(e.control.back().line, 599.5);
  }
  const ExposureGeometry& steep = g.exposures[1];
  ASSERT_TRUE(steep.left_out);
  EXPECT_TRUE(steep.control.empty());
  EXPECT_TRUE(steep.outline.empty());
  const std::string line = message_text(Message(
      MessageId::exposure_ray_off_ground, in.captures[1].file(kReferenceSensor), "KV730_0002"));
  EXPECT_EQ(*steep.left_out, line);
  EXPECT_NE(progress.status.find("-> " + line + "\n"), std::string::npos);
  std::ifstream log(in.error_log);
  std::stringstream logged;
  logged << log.rdbuf();
  EXPECT_NE(logged.str().find(line), std::string::npos) << logged.str();
}

TEST(Georeference, ADemThatCannotServeIsRefusedNamingIt) {
  testing::TempDir dir;
  const auto captures = example_flight(dir / "input", {{}});
  const double cell = 2.0 / 111000;
  write_dem(dir / "far.tif", 4326, {10.0, cell, 0, 10.0, 0, -cell}, {100, 100},
            [](double, double) { return 0.0; });
  write_dem(dir / "bare.tif", 0, {}, {100, 100}, [](double, double) { return 0.0; });
  std::ofstream(dir / "text.tif") << "no raster";
  struct Case {
    const char* file;
    MessageId id;
  };
  for (const Case& c :
       {Case{"far.tif", MessageId::dem_not_covering}, Case{"bare.tif", MessageId::dem_no_crs},
        Case{"text.tif", MessageId::dem_unreadable},
        Case{"missing.tif", MessageId::dem_unreadable}}) {
    SCOPED_TRACE(c.file);
    GeoreferenceInputs in;
    in.captures = captures;
    in.dem = dir / c.file;
    in.error_log = dir / "error.log";
    NullProgress quiet;
    try {
      georeference_flight(in, quiet);
      ADD_FAILURE() << "placed";
    } catch (const Error& e) {
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
      EXPECT_EQ(e.file(), dir / c.file);
    }
    if (c.id != MessageId::dem_not_covering) {
      // What the run checks before any stage refuses the same files the same way.
      try {
        check_dem(dir / c.file);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        ASSERT_NE(e.message(), nullptr) << e.what();
        EXPECT_EQ(e.message()->id, c.id) << e.what();
      }
    }
  }
}

TEST(Georeference, OnATiltedDemEachRayMeetsTheTerrain) {
  testing::TempDir dir;
  GeoreferenceInputs in;
  in.captures = example_flight(dir / "input", {{{"DLS_ROLL", "6"}, {"DLS_PITCH", "-4"}}});
  in.error_log = dir / "error.log";
  NullProgress quiet;
  const FlightGeometry flat = georeference_flight(in, quiet);
  ASSERT_FALSE(flat.exposures[0].left_out);

  // Terrain rising 0.25 m per metre east and falling 0.15 m per metre north, 10 m at the point
  // below the camera: 132.5 m below it there.
  constexpr double kNadirHeight = 10, kEast = 0.25, kNorth = -0.15;
  const GroundPoint nadir{kLon, kLat};
  write_dem(dir / "tilted.tif", 4326, geographic_grid(), {500, 500}, [&](double lon, double lat) {
    const cv::Vec2d ne = metres_between(nadir, {lon, lat});
    return kNadirHeight + kEast * ne[1] + kNorth * ne[0];
  });
  in.dem = dir / "tilted.tif";
  const FlightGeometry tilted = georeference_flight(in, quiet);
  ASSERT_FALSE(tilted.exposures[0].left_out);
  EXPECT_EQ(tilted.dem, (dir / "tilted.tif").string());

  // A flat-ground point at offset o lies on the ray of slope o / 120; that ray meets the plane
  // h = 10 + g . o' where 142.5 - t = 10 + g . (o t / 120).
  const auto& flat_points = flat.exposures[0].control;
  const auto& dem_points = tilted.exposures[0].control;
  ASSERT_EQ(dem_points.size(), flat_points.size());
  for (std::size_t i = 0; i < flat_points.size(); ++i) {
    SCOPED_TRACE(i);
    const cv::Vec2d o = metres_between(nadir, {flat_points[i].lon, flat_points[i].lat}) / kHeight;
    const double t = (kAltitude - kNadirHeight) / (1 + kNorth * o[0] + kEast * o[1]);
    const cv::Vec2d expected = o * t;
    const cv::Vec2d got = metres_between(nadir, {dem_points[i].lon, dem_points[i].lat});
    EXPECT_NEAR(got[0], expected[0], 0.02);
    EXPECT_NEAR(got[1], expected[1], 0.02);
    EXPECT_NEAR(dem_points[i].height, kAltitude - t, 0.02);
    EXPECT_EQ(dem_points[i].pixel, flat_points[i].pixel);
  }

  // A DEM in a projected system, level at take-off height, puts every point where flat ground
  // does: the DEM is read through its own coordinate system.
  OGRSpatialReference wgs84, utm;
  wgs84.importFromEPSG(4326);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  utm.importFromEPSG(32650);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> to_utm(
      OGRCreateCoordinateTransformation(&wgs84, &utm));
  double x = kLon, y = kLat;
  ASSERT_TRUE(to_utm->Transform(1, &x, &y));
  write_dem(dir / "level_utm.tif", 32650, {x - 500, 5, 0, y + 500, 0, -5}, {200, 200},
            [](double, double) { return kAltitude - kHeight; });
  in.dem = dir / "level_utm.tif";
  const FlightGeometry level = georeference_flight(in, quiet);
  ASSERT_FALSE(level.exposures[0].left_out);
  for (std::size_t i = 0; i < flat_points.size(); ++i) {
    SCOPED_TRACE(i);
    const cv::Vec2d d =
        metres_between({flat_points[i].lon, flat_points[i].lat},
                       {level.exposures[0].control[i].lon, level.exposures[0].control[i].lat});
    EXPECT_LT(cv::norm(d), 0.01);
  }
}

}  // namespace
}  // namespace radcal
