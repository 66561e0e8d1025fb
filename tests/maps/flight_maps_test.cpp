// The maps of a small hand-made flight: north-up frames at known places on the ground, their
// ground control points worked out here from UTM metres, so that what each mosaic pixel must hold
// follows from the layout alone.

#include "maps/flight_maps.hpp"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "maps/footprints.hpp"
#include "maps/map_grid.hpp"
#include "support/error_text.hpp"
#include "support/frame_gcps.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

// The flight lies on the central meridian of UTM zone 32 north, where grid north is true north.
constexpr int kZoneEpsg = 32632;
constexpr double kEasting0 = 500000, kNorthing0 = 5540000;
// An all-band stack's planes, ascending wavelength, written out here apart from the band layout.
const std::vector<int> kStackNm{450, 555, 660, 720, 750, 761, 778, 840};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct GdalCloser {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, GdalCloser>;

// A frame looking straight down with its top to the north: frame pixel (x, y) lies at
// centre + ((x - size/2) gsd, -(y - size/2) gsd) metres east and north.
struct Frame {
  std::string prefix;
  double east, north;              // frame centre, m from (kEasting0, kNorthing0)
  double nadir_east, nadir_north;  // where the camera stood above, same
  double gsd;                      // m per pixel
  int size;                        // pixels each way
  double base;                     // its reflectance at band nm is base + nm / 10000
  std::optional<float> sif;        // its SIF image's value, none without one
  bool left_out = false;
  // Ground rows (m north) of a strip where the stack holds no data, none without one.
  std::optional<std::pair<double, double>> empty_rows;
};

double reflectance(const Frame& f, int nm) {
  return f.base + nm / 10000.0;
}

GroundPoint to_wgs84(double east, double north) {
  OGRSpatialReference utm, wgs84;
  utm.importFromEPSG(kZoneEpsg);
  wgs84.importFromEPSG(4326);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&utm, &wgs84));
  double x = kEasting0 + east, y = kNorthing0 + north;
  EXPECT_TRUE(t->Transform(1, &x, &y));
  return {x, y};
}

// Ground control points on a 5 x 5 grid over the frame, corners included.
GroundControl control_of(const Frame& f) {
  GroundControl control;
  for (int j = 0; j <= 4; ++j) {
    for (int i = 0; i <= 4; ++i) {
      const double pixel = f.size * i / 4.0, line = f.size * j / 4.0;
      const GroundPoint g = to_wgs84(f.east + (pixel - f.size / 2.0) * f.gsd,
                                     f.north - (line - f.size / 2.0) * f.gsd);
      control.push_back({pixel, line, g.lon, g.lat, 0});
    }
  }
  return control;
}

std::vector<GroundPoint> outline_of(const Frame& f) {
  const double h = f.size / 2.0 * f.gsd;
  std::vector<GroundPoint> outline;
  for (const auto& [e, n] : std::vector<std::pair<double, double>>{
           {-h, h}, {0, h}, {h, h}, {h, 0}, {h, -h}, {0, -h}, {-h, -h}, {-h, 0}}) {
    outline.push_back(to_wgs84(f.east + e, f.north + n));
  }
  return outline;
}

// The frame's reflectance stack (`bands` planes of kStackNm) and, when it has one, its SIF image,
// both carrying the frame's ground control points as the products do.
ExposureProducts write_products(const fs::path& folder, const Frame& f, int bands = 8) {
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  ExposureProducts products;
  products.stack = folder / (f.prefix + "_Multi.tif");
  {
    Dataset stack(
        gtiff->Create(products.stack->c_str(), f.size, f.size, bands, GDT_Float64, nullptr));
    EXPECT_EQ(testing::set_frame_gcps(*stack, control_of(f)), CE_None);
    for (int b = 0; b < bands; ++b) {
      std::vector<double> plane(static_cast<std::size_t>(f.size) * f.size,
                                reflectance(f, kStackNm[static_cast<std::size_t>(b)]));
      if (f.empty_rows) {
        for (int y = 0; y < f.size; ++y) {
          const double north = f.north - (y + 0.5 - f.size / 2.0) * f.gsd;
          if (north < f.empty_rows->first || north > f.empty_rows->second) continue;
          std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(y) * f.size, f.size, kNaN);
        }
      }
      GDALRasterBand* band = stack->GetRasterBand(b + 1);
      band->SetDescription((std::to_string(kStackNm[static_cast<std::size_t>(b)]) + " nm").c_str());
      band->SetMetadataItem("wavelength",
                            std::to_string(kStackNm[static_cast<std::size_t>(b)]).c_str());
      band->SetNoDataValue(kNaN);
      EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, f.size, f.size, plane.data(), f.size, f.size,
                               GDT_Float64, 0, 0),
                CE_None);
    }
  }
  if (f.sif) {
    products.sif = folder / (f.prefix + "_SIF.tif");
    Dataset sif(gtiff->Create(products.sif->c_str(), f.size, f.size, 1, GDT_Float32, nullptr));
    EXPECT_EQ(testing::set_frame_gcps(*sif, control_of(f)), CE_None);
    std::vector<float> plane(static_cast<std::size_t>(f.size) * f.size, *f.sif);
    EXPECT_EQ(sif->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, f.size, f.size, plane.data(), f.size,
                                              f.size, GDT_Float32, 0, 0),
              CE_None);
  }
  return products;
}

ExposureGeometry geometry_of(const Frame& f, int index) {
  ExposureGeometry e;
  e.prefix = f.prefix;
  e.time = "2026:06:21 10:15:0" + std::to_string(index);
  e.line = index < 2 ? 0 : 1;
  e.height_m = 100 + index;
  e.yaw_deg = 10.5 * index;
  e.position = to_wgs84(f.nadir_east, f.nadir_north);
  e.nadir = e.position;
  e.control = control_of(f);
  e.outline = outline_of(f);
  if (f.left_out) e.left_out = "a corner ray misses the ground";
  return e;
}

// A and B overlap over 10..20 m east; B's nadir lies east of its frame centre, so that between
// 15 and 19 m the frame centres and the nadirs choose differently. C lies apart to the north, with
// an uncovered gap between. D, left out, sits on a place nothing else covers. The frames' ground
// sample distances differ; their median without D is B's.
const std::vector<Frame> kFrames{
    {"KV730_0001", 0, 0, 0, 0, 0.2, 200, 0.10, 1.5f, false, std::nullopt},
    {"KV730_0002", 30, 0, 38, 0, 0.25, 160, 0.20, std::nullopt, false, {{-12.0, -8.0}}},
    {"KV730_0003", 0, 60, 0, 60, 0.4, 100, 0.30, 2.5f, false, std::nullopt},
    {"KV730_0004", 40, 60, 40, 60, 0.1, 100, 0.40, 3.5f, true, std::nullopt},
};

struct MadeFlight {
  FlightGeometry geometry;
  std::vector<ExposureProducts> products;
};

MadeFlight make_flight(const fs::path& folder) {
  MadeFlight flight;
  for (std::size_t k = 0; k < kFrames.size(); ++k) {
    flight.geometry.exposures.push_back(geometry_of(kFrames[k], static_cast<int>(k)));
    flight.products.push_back(write_products(folder, kFrames[k]));
  }
  flight.products[0].irradiance_761 = 1.25;
  flight.products[1].irradiance_761 = 1.5;
  flight.products[1].fallbacks = {"840nm: default homography", "450nm: earlier group"};
  flight.geometry.heading_source = "flight lines";
  flight.geometry.panel_captures = {to_wgs84(-50, -50), to_wgs84(-55, -50)};
  return flight;
}

// The value of band `band` (1-based) of the raster at ground point (east, north) m.
double value_at(GDALDataset& raster, int band, double east, double north) {
  double gt[6];
  EXPECT_EQ(raster.GetGeoTransform(gt), CE_None);
  const int column = static_cast<int>(std::floor((kEasting0 + east - gt[0]) / gt[1]));
  const int row = static_cast<int>(std::floor((kNorthing0 + north - gt[3]) / gt[5]));
  double value = -1;
  EXPECT_EQ(raster.GetRasterBand(band)->RasterIO(GF_Read, column, row, 1, 1, &value, 1, 1,
                                                 GDT_Float64, 0, 0),
            CE_None);
  return value;
}

Dataset open_raster(const fs::path& path) {
  return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

class FlightMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flight_ = make_flight(dir_.path());
    maps_ = make_flight_maps(flight_.geometry, flight_.products, StackKind::kReflectance,
                             dir_.path(), progress_);
  }

  testing::TempDir dir_;
  testing::RecordingProgress progress_;
  MadeFlight flight_;
  FlightMaps maps_;
};

// Which frame each ground point must come from, by the nadir distances worked out in the comments.
struct Place {
  const char* what;
  double east, north;
  int stack_frame;  // index into kFrames, -1 for no-data
  int sif_frame;
};
const std::vector<Place> kPlaces{
    {"A alone", -10, 5, 0, 0},
    {"B alone", 40, 0, 1, -1},  // B has no SIF image
    {"C alone", 5, 55, 2, 2},
    // Nadir distances A 17.3, B 21.2: A, though B's frame centre (13.3) is nearer.
    {"overlap nearer A's nadir", 17, 3, 0, 0},
    // A 19.8, B 18.6: B; the SIF mosaic takes A, the one with SIF there.
    {"overlap nearer B's nadir", 19.6, 3, 1, 0},
    // A 22.0, B 20.9, but B's stack has no data on these rows: A.
    {"overlap where the nearer has no data", 19.6, -10, 0, 0},
    {"gap between the lines", 0, 30, -1, -1},
    // Only D, which is left out, looks here.
    {"under the left-out exposure", 40, 60, -1, -1},
};

TEST_F(FlightMapsTest, EachPlaceTakesTheExposureWithDataNearestItsNadir) {
  auto stack = open_raster(dir_.path() / kMapFolder / "反射率.tif");
  auto sif = open_raster(dir_.path() / kMapFolder / "SIF.tif");
  ASSERT_TRUE(stack && sif);
  ASSERT_EQ(stack->GetRasterCount(), 8);
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.what);
    for (int b = 0; b < 8; ++b) {
      const double got = value_at(*stack, b + 1, place.east, place.north);
      if (place.stack_frame < 0) {
        EXPECT_TRUE(std::isnan(got)) << got;
      } else {
        EXPECT_NEAR(got, reflectance(kFrames[place.stack_frame], kStackNm[b]), 1e-6);
      }
    }
    const double got_sif = value_at(*sif, 1, place.east, place.north);
    if (place.sif_frame < 0) {
      EXPECT_TRUE(std::isnan(got_sif)) << got_sif;
    } else {
      EXPECT_FLOAT_EQ(got_sif, *kFrames[place.sif_frame].sif);
    }
  }
  EXPECT_NE(progress_.status.find("KV730_0004"), std::string::npos) << progress_.status;
  EXPECT_EQ(progress_.status.find("KV730_0001"), std::string::npos) << progress_.status;
}

TEST_F(FlightMapsTest, IndicesFollowTheirFormulaOnTheSourceReflectances) {
  for (const auto& [name, nm] :
       std::vector<std::pair<std::string, int>>{{"NDVI", 660}, {"NDRE", 720}}) {
    SCOPED_TRACE(name);
    auto index = open_raster(dir_.path() / kMapFolder / (name + ".tif"));
    ASSERT_TRUE(index);
    EXPECT_STREQ(index->GetRasterBand(1)->GetDescription(), name.c_str());
    for (const Place& place : kPlaces) {
      SCOPED_TRACE(place.what);
      const double got = value_at(*index, 1, place.east, place.north);
      if (place.stack_frame < 0) {
        EXPECT_TRUE(std::isnan(got)) << got;
        continue;
      }
      const Frame& f = kFrames[place.stack_frame];
      const double nir = reflectance(f, 840), other = reflectance(f, nm);
      EXPECT_NEAR(got, (nir - other) / (nir + other), 1e-6);
    }
  }
}

TEST_F(FlightMapsTest, MosaicsAreCloudOptimizedOnTheFlightsUtmGrid) {
  ASSERT_EQ(maps_.mosaics.size(), 4u);
  for (const fs::path& path : maps_.mosaics) {
    SCOPED_TRACE(path.string());
    auto raster = open_raster(path);
    ASSERT_TRUE(raster);
    const char* layout = raster->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE");
    ASSERT_NE(layout, nullptr);
    EXPECT_STREQ(layout, "COG");
    GDALRasterBand* base = raster->GetRasterBand(1);
    ASSERT_GE(base->GetOverviewCount(), 1);
    // Overviews halve down to one 256-pixel tile, each pixel the mean of the data under it.
    GDALRasterBand* smallest = base->GetOverview(base->GetOverviewCount() - 1);
    EXPECT_LE(std::max(smallest->GetXSize(), smallest->GetYSize()), 256);
    GDALRasterBand* half = base->GetOverview(0);
    EXPECT_EQ(half->GetXSize(), (base->GetXSize() + 1) / 2);
    std::vector<float> full(static_cast<std::size_t>(base->GetXSize()) * base->GetYSize());
    std::vector<float> halved(static_cast<std::size_t>(half->GetXSize()) * half->GetYSize());
    ASSERT_EQ(base->RasterIO(GF_Read, 0, 0, base->GetXSize(), base->GetYSize(), full.data(),
                             base->GetXSize(), base->GetYSize(), GDT_Float32, 0, 0),
              CE_None);
    ASSERT_EQ(half->RasterIO(GF_Read, 0, 0, half->GetXSize(), half->GetYSize(), halved.data(),
                             half->GetXSize(), half->GetYSize(), GDT_Float32, 0, 0),
              CE_None);
    int compared = 0, wrong = 0;
    std::string first_wrong;
    for (int y = 0; y + 1 < half->GetYSize(); ++y) {
      for (int x = 0; x + 1 < half->GetXSize(); ++x) {
        double sum = 0;
        int count = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const float v = full[static_cast<std::size_t>(2 * y + dy) * base->GetXSize() +
                                 static_cast<std::size_t>(2 * x + dx)];
            if (!std::isnan(v)) sum += v, ++count;
          }
        }
        const float got = halved[static_cast<std::size_t>(y) * half->GetXSize() + x];
        const double want = count == 0 ? std::nan("") : sum / count;
        const bool right =
            count == 0 ? std::isnan(got) : std::abs(got - want) <= 1e-5 * (1 + std::abs(want));
        compared += count > 0;
        if (!right && wrong++ == 0) {
          first_wrong = std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(got) +
                        " for " + std::to_string(want);
        }
      }
    }
    EXPECT_GT(compared, 0);
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
    const OGRSpatialReference* srs = raster->GetSpatialRef();
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "32632");
    double gt[6];
    ASSERT_EQ(raster->GetGeoTransform(gt), CE_None);
    // The median of 0.2, 0.25 and 0.4 m; D's 0.1 m does not count, as D is left out.
    EXPECT_NEAR(gt[1], 0.25, 1e-6);
    EXPECT_NEAR(gt[5], -0.25, 1e-6);
    int has_nodata = 0;
    EXPECT_TRUE(std::isnan(raster->GetRasterBand(1)->GetNoDataValue(&has_nodata)));
    EXPECT_TRUE(has_nodata);
    // The grid spans the mapped frames, to within a pixel: A's west edge to B's east, A's south
    // edge to C's north.
    EXPECT_LE(gt[0], kEasting0 - 20 + 1e-6);
    EXPECT_GE(gt[0], kEasting0 - 20 - 0.25 - 1e-6);
    EXPECT_GE(gt[0] + raster->GetRasterXSize() * gt[1], kEasting0 + 50 - 1e-6);
    EXPECT_GE(gt[3], kNorthing0 + 80 - 1e-6);
    EXPECT_LE(gt[3], kNorthing0 + 80 + 0.25 + 1e-6);
  }
  auto stack = open_raster(maps_.mosaics[0]);
  for (int b = 0; b < 8; ++b) {
    GDALRasterBand* band = stack->GetRasterBand(b + 1);
    const std::string nm = std::to_string(kStackNm[static_cast<std::size_t>(b)]);
    EXPECT_EQ(std::string(band->GetDescription()), nm + " nm");
    const char* wavelength = band->GetMetadataItem("wavelength");
    ASSERT_NE(wavelength, nullptr);
    EXPECT_EQ(std::string(wavelength), nm);
  }
  // Only the products are left in the map folder: no temporary survives.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path() / kMapFolder)) {
    ++files;
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  EXPECT_EQ(files, 4);
}

TEST_F(FlightMapsTest, FootprintsReadBackThroughOgr) {
  ASSERT_EQ(maps_.footprints, dir_.path() / "足迹.gpkg");
  Dataset gpkg(GDALDataset::Open(maps_.footprints.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  ASSERT_TRUE(gpkg);
  ASSERT_EQ(gpkg->GetLayerCount(), 3);
  for (const char* name : {"footprints", "track", "panel_captures"}) {
    SCOPED_TRACE(name);
    OGRLayer* layer = gpkg->GetLayerByName(name);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->GetSpatialRef(), nullptr);
    EXPECT_STREQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr), "4326");
  }

  OGRLayer* footprints = gpkg->GetLayerByName("footprints");
  EXPECT_EQ(footprints->GetGeomType(), wkbPolygon);
  ASSERT_EQ(footprints->GetFeatureCount(), 3);  // D is left out
  footprints->ResetReading();
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(kFrames[k].prefix);
    std::unique_ptr<OGRFeature> feature(footprints->GetNextFeature());
    ASSERT_TRUE(feature);
    const ExposureGeometry& e = flight_.geometry.exposures[k];
    EXPECT_STREQ(feature->GetFieldAsString("prefix"), kFrames[k].prefix.c_str());
    EXPECT_STREQ(feature->GetFieldAsString("time"), e.time.c_str());
    EXPECT_EQ(feature->GetFieldAsInteger("line"), k < 2 ? 0 : 1);
    EXPECT_DOUBLE_EQ(feature->GetFieldAsDouble("height_m"), 100.0 + k);
    EXPECT_DOUBLE_EQ(feature->GetFieldAsDouble("yaw_deg"), 10.5 * k);
    const int irradiance = feature->GetFieldIndex("irradiance_761");
    if (k == 2) {
      EXPECT_TRUE(feature->IsFieldNull(irradiance));
    } else {
      EXPECT_DOUBLE_EQ(feature->GetFieldAsDouble(irradiance), k == 0 ? 1.25 : 1.5);
    }
    EXPECT_STREQ(feature->GetFieldAsString("fallbacks"),
                 k == 1 ? "840nm: default homography; 450nm: earlier group" : "");
    const auto* polygon = dynamic_cast<const OGRPolygon*>(feature->GetGeometryRef());
    ASSERT_NE(polygon, nullptr);
    const OGRLinearRing* ring = polygon->getExteriorRing();
    ASSERT_EQ(ring->getNumPoints(), static_cast<int>(e.outline.size()) + 1);  // closed
    for (std::size_t p = 0; p <= e.outline.size(); ++p) {
      const GroundPoint& want = e.outline[p % e.outline.size()];
      EXPECT_DOUBLE_EQ(ring->getX(static_cast<int>(p)), want.lon);
      EXPECT_DOUBLE_EQ(ring->getY(static_cast<int>(p)), want.lat);
    }
  }

  OGRLayer* track = gpkg->GetLayerByName("track");
  ASSERT_EQ(track->GetFeatureCount(), 1);
  track->ResetReading();
  std::unique_ptr<OGRFeature> line(track->GetNextFeature());
  const auto* points = dynamic_cast<const OGRLineString*>(line->GetGeometryRef());
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->getNumPoints(), 4);  // every exposure's position, D's included, in order
  for (int p = 0; p < 4; ++p) {
    EXPECT_DOUBLE_EQ(points->getX(p), flight_.geometry.exposures[p].position.lon);
    EXPECT_DOUBLE_EQ(points->getY(p), flight_.geometry.exposures[p].position.lat);
  }

  OGRLayer* panels = gpkg->GetLayerByName("panel_captures");
  ASSERT_EQ(panels->GetFeatureCount(), 2);
  panels->ResetReading();
  for (const GroundPoint& want : flight_.geometry.panel_captures) {
    std::unique_ptr<OGRFeature> feature(panels->GetNextFeature());
    const auto* point = dynamic_cast<const OGRPoint*>(feature->GetGeometryRef());
    ASSERT_NE(point, nullptr);
    EXPECT_DOUBLE_EQ(point->getX(), want.lon);
    EXPECT_DOUBLE_EQ(point->getY(), want.lat);
  }
}

// A product that cannot be mapped stops the maps naming it, and no mosaic is left under a final
// name or as a temporary.
TEST(FlightMapsRefusal, NamesTheProductAndLeavesNoMosaic) {
  struct Case {
    const char* what;
    void (*spoil)(MadeFlight&, const fs::path&);
    MessageId expected;
    std::size_t named;  // the exposure whose stack the error names
  };
  const std::vector<Case> cases{
      {"a stack missing",
       [](MadeFlight& f, const fs::path& dir) { f.products[2].stack = dir / "gone_Multi.tif"; },
       MessageId::file_not_read, 2},
      {"a stack of three bands among stacks of eight",
       [](MadeFlight& f, const fs::path& dir) {
         f.products[1] = write_products(dir / "three", kFrames[1], 3);
       },
       MessageId::maps_band_count_differs, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directories(dir.path() / "three");
    MadeFlight flight = make_flight(dir.path());
    c.spoil(flight, dir.path());
    testing::RecordingProgress progress;
    try {
      make_flight_maps(flight.geometry, flight.products, StackKind::kReflectance, dir.path(),
                       progress);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.expected) << english_text(e);
      EXPECT_EQ(e.message()->file, *flight.products[c.named].stack);
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / kMapFolder));
  }
}

TEST(UtmZone, StandardSixDegreeZonesNorthAndSouth) {
  struct Case {
    double lon, lat;
    int epsg;
  };
  for (const Case& c : std::vector<Case>{
           {9.0, 50.0, 32632},
           {-0.1, 51.5, 32630},  // just west of Greenwich
           {0.1, 51.5, 32631},
           {-70.6, -33.4, 32719},
           {179.9, 10.0, 32660},
           {-180.0, 10.0, 32601},
           {116.4, 0.0, 32650},  // the equator counts as north
       }) {
    SCOPED_TRACE(std::to_string(c.lon) + ", " + std::to_string(c.lat));
    EXPECT_EQ(utm_epsg(c.lon, c.lat), c.epsg);
  }
}

}  // namespace
}  // namespace radcal
