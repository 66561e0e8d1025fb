// radcal run --maps makes the maps as its last stage and records them; radcal maps lays a finished
// run's products on the map from its run.json (also over maps already there): the footprints carry
// what the run recorded of each exposure, the stack mosaic is the reflectance one when the run made
// reflectance and the radiance one otherwise, and a record that cannot give the maps is refused
// naming the file at fault. The quality report shows the maps once they are made, by the run or by
// radcal maps afterwards: the SIF and NDVI mosaics with the footprints drawn where the mosaics have
// data.

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/program_run.hpp"
#include "common/messages.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/visible_text.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::quoted;
using testing::run_radcal;

class MappedFlight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GDALAllRegister();
    dir_ = new testing::TempDir;
    const fs::path flight = dir_->path() / "flight";
    simulated_ =
        run_radcal("simulate --out " + quoted(flight) + " --captures 4 --lines 2 --panel-groups 1");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(flight / "panel"))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string panel;
    for (const auto& f : files) panel += " " + quoted(f);
    const std::string inputs = " --mode all --input " + quoted(flight / "input") +
                               " --flat-field " + quoted(flight / "flatfield.bin");
    reflectance_run_ = run_radcal("run --output " + quoted(reflectance()) + inputs +
                                  " --reflectance --irradiance --sif --maps --panel" + panel +
                                  " --panel-regions " + quoted(flight / "panel-regions.json"));
    radiance_run_ = run_radcal("run --output " + quoted(radiance()) + inputs);
    if (reflectance_run_.status == 0)
      reflectance_maps_ = run_radcal("maps " + quoted(reflectance()));
    // The radiance run made no maps: its report, before radcal maps makes them, has none.
    radiance_report_without_maps_ = testing::read_file(radiance() / "质量报告.html");
    if (radiance_run_.status == 0) radiance_maps_ = run_radcal("maps " + quoted(radiance()));
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    ASSERT_EQ(simulated_.status, 0) << simulated_.output;
    ASSERT_EQ(reflectance_run_.status, 0) << reflectance_run_.output;
    ASSERT_EQ(radiance_run_.status, 0) << radiance_run_.output;
  }

  static fs::path reflectance() { return dir_->path() / "reflectance"; }
  static fs::path radiance() { return dir_->path() / "radiance"; }
  static json record(const fs::path& output) {
    return json::parse(testing::read_file(output / "run.json"));
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::ProgramRun simulated_, reflectance_run_, radiance_run_, reflectance_maps_,
      radiance_maps_;
  static inline std::string radiance_report_without_maps_;
};

struct Footprint {
  std::string prefix;
  std::optional<double> irradiance_761;
};

std::vector<Footprint> footprints(const fs::path& gpkg) {
  std::vector<Footprint> found;
  GDALDataset* data = GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  if (data == nullptr) return found;
  OGRLayer* layer = data->GetLayerByName("footprints");
  if (layer != nullptr) {
    for (auto& feature : *layer) {
      Footprint f{feature->GetFieldAsString("prefix"), std::nullopt};
      const int field = feature->GetFieldIndex("irradiance_761");
      if (!feature->IsFieldNull(field)) f.irradiance_761 = feature->GetFieldAsDouble(field);
      found.push_back(f);
    }
  }
  GDALClose(data);
  return found;
}

// The prefixes of the exposures the run placed on the ground, in flight order.
std::vector<std::string> placed_prefixes(const json& record) {
  std::vector<std::string> prefixes;
  for (const json& e : record.at("georeferencing").at("exposures"))
    if (e.at("left_out").is_null()) prefixes.push_back(e.at("prefix").get<std::string>());
  return prefixes;
}

TEST_F(MappedFlight, RunWithMapsMakesThemLastAndRecordsThem) {
  const json run = record(reflectance());
  EXPECT_EQ(run.at("settings").at("maps"), true);
  EXPECT_EQ(record(radiance()).at("settings").at("maps"), false);
  EXPECT_EQ(run.at("outcome"), "finished");
  ASSERT_FALSE(run.at("stages").empty());
  EXPECT_EQ(run.at("stages").back().at("stage"), "maps");
  const auto& products = run.at("products");
  for (const std::string map :
       {"足迹.gpkg", "地图/反射率.tif", "地图/SIF.tif", "地图/NDVI.tif", "地图/NDRE.tif"}) {
    SCOPED_TRACE(map);
    EXPECT_NE(std::find(products.begin(), products.end(), map), products.end()) << products;
    EXPECT_TRUE(fs::exists(reflectance() / map));
  }
  // Its status line comes after the last product stage's and before the closing one.
  const std::string& said = reflectance_run_.output;
  const auto maps_line = said.find("-> 飞行地图制作中...");
  ASSERT_NE(maps_line, std::string::npos) << said;
  EXPECT_LT(said.find("-> SIF日光诱导叶绿素荧光计算中..."), maps_line);
  EXPECT_GT(said.find("-> 数据处理已完成..."), maps_line);
}

TEST_F(MappedFlight, ReflectanceRunGivesFootprintsWithItsIrradianceAndTheReflectanceMosaics) {
  ASSERT_EQ(reflectance_maps_.status, 0) << reflectance_maps_.output;
  const json run = record(reflectance());
  // The 761 nm irradiance of each capture, read from the record's own table.
  std::map<std::string, double> irradiance;
  const json& table = run.at("irradiance");
  const auto& bands = table.at("bands");
  const auto row =
      static_cast<std::size_t>(std::find(bands.begin(), bands.end(), 761) - bands.begin());
  ASSERT_LT(row, bands.size());
  for (std::size_t k = 0; k < table.at("captures").size(); ++k)
    irradiance[table.at("captures")[k].get<std::string>()] = table.at("values")[row][k];

  const std::vector<Footprint> found = footprints(reflectance() / "足迹.gpkg");
  const std::vector<std::string> prefixes = placed_prefixes(run);
  ASSERT_EQ(found.size(), prefixes.size());
  ASSERT_GE(found.size(), 4u);
  for (std::size_t k = 0; k < found.size(); ++k) {
    SCOPED_TRACE(prefixes[k]);
    EXPECT_EQ(found[k].prefix, prefixes[k]);
    ASSERT_TRUE(found[k].irradiance_761.has_value());
    EXPECT_NEAR(*found[k].irradiance_761, irradiance.at(prefixes[k]),
                1e-6 * irradiance.at(prefixes[k]));
  }

  for (const char* name : {"反射率.tif", "SIF.tif", "NDVI.tif", "NDRE.tif"}) {
    SCOPED_TRACE(name);
    const fs::path mosaic = reflectance() / "地图" / name;
    EXPECT_NE(reflectance_maps_.output.find(mosaic.string()), std::string::npos)
        << reflectance_maps_.output;
    GDALDataset* data = GDALDataset::Open(mosaic.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetRasterCount(), std::string(name) == "反射率.tif" ? 8 : 1);
    ASSERT_NE(data->GetSpatialRef(), nullptr);
    EXPECT_NE(data->GetSpatialRef()->GetUTMZone(), 0);
    GDALClose(data);
  }
  EXPECT_FALSE(fs::exists(reflectance() / "地图" / "辐亮度.tif"));
}

TEST_F(MappedFlight, RadianceRunGivesTheRadianceMosaicAndFootprintsWithoutIrradiance) {
  ASSERT_EQ(radiance_maps_.status, 0) << radiance_maps_.output;
  const std::vector<Footprint> found = footprints(radiance() / "足迹.gpkg");
  ASSERT_EQ(found.size(), placed_prefixes(record(radiance())).size());
  for (const Footprint& f : found) EXPECT_FALSE(f.irradiance_761.has_value()) << f.prefix;
  EXPECT_TRUE(fs::exists(radiance() / "地图" / "辐亮度.tif"));
  EXPECT_FALSE(fs::exists(radiance() / "地图" / "反射率.tif"));
  EXPECT_FALSE(fs::exists(radiance() / "地图" / "SIF.tif"));
}

// An exposure's footprint on the map: its outline in the flight's UTM zone, metres, and the camera
// above it (the track's vertex), from a GeoPackage read by OGR.
struct PlacedFootprint {
  std::string prefix;
  double height_m = 0;
  double area_m2 = 0;
  double centroid_east = 0, centroid_north = 0;
  double camera_east = 0, camera_north = 0;
};

std::vector<PlacedFootprint> placed_footprints(const fs::path& gpkg) {
  std::vector<PlacedFootprint> found;
  GDALDatasetUniquePtr data(GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!data) return found;
  OGRLayer* layer = data->GetLayerByName("footprints");
  OGRLayer* track = data->GetLayerByName("track");
  if (layer == nullptr || track == nullptr) return found;
  OGRSpatialReference utm;
  utm.SetWellKnownGeogCS("WGS84");
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::vector<OGRPoint> cameras;
  for (auto& feature : *track) {
    const auto* line = feature->GetGeometryRef()->toLineString();
    for (int k = 0; k < line->getNumPoints(); ++k) {
      OGRPoint p;
      line->getPoint(k, &p);
      cameras.push_back(p);
    }
  }
  if (cameras.empty()) return found;
  const int zone = static_cast<int>(std::floor((cameras[0].getX() + 180) / 6)) + 1;
  utm.SetUTM(zone, cameras[0].getY() >= 0);
  std::size_t k = 0;
  for (auto& feature : *layer) {
    if (k >= cameras.size()) break;
    std::unique_ptr<OGRGeometry> outline(feature->GetGeometryRef()->clone());
    outline->assignSpatialReference(layer->GetSpatialRef());
    std::unique_ptr<OGRGeometry> camera(cameras[k++].clone());
    camera->assignSpatialReference(layer->GetSpatialRef());
    if (outline->transformTo(&utm) != OGRERR_NONE || camera->transformTo(&utm) != OGRERR_NONE)
      return {};
    OGRPoint centroid;
    outline->Centroid(&centroid);
    found.push_back({feature->GetFieldAsString("prefix"), feature->GetFieldAsDouble("height_m"),
                     outline->toPolygon()->get_Area(), centroid.getX(), centroid.getY(),
                     camera->toPoint()->getX(), camera->toPoint()->getY()});
  }
  return found;
}

double pixel_size(const fs::path& mosaic) {
  GDALDatasetUniquePtr data(GDALDataset::Open(mosaic.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  double t[6] = {};
  if (!data || data->GetGeoTransform(t) != CE_None) return 0;
  return t[1];
}

// A flat DEM 30 m above the take-off ground: every ray meets it at (h - 30) / h of the way to
// the take-off level, so by similar triangles each footprint shrinks about the camera's
// horizontal position by that factor (its area by the square) and so does the ground sample
// distance that sizes the mosaic's pixels.
TEST_F(MappedFlight, MapsOnADemFollowItsHeightAboveTheGround) {
  ASSERT_EQ(radiance_maps_.status, 0) << radiance_maps_.output;
  // The simulator's take-off ground lies 23 m above sea level, the datum of its GPS altitude.
  constexpr double kTakeOffAltitude = 23.0, kRaised = 30.0;
  const fs::path dem = dir_->path() / "raised.tif";
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(gtiff, nullptr);
    GDALDatasetUniquePtr raster(gtiff->Create(dem.c_str(), 40, 40, 1, GDT_Float32, nullptr));
    ASSERT_TRUE(raster);
    // 0.001 degree cells round the simulator's origin (30.5 N, 114.3 E): 4 km by 4 km.
    double transform[6] = {114.28, 0.001, 0, 30.52, 0, -0.001};
    raster->SetGeoTransform(transform);
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    raster->SetSpatialRef(&wgs84);
    std::vector<float> heights(40 * 40, static_cast<float>(kTakeOffAltitude + kRaised));
    ASSERT_EQ(raster->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 40, 40, heights.data(), 40, 40,
                                                 GDT_Float32, 0, 0),
              CE_None);
  }
  const fs::path on_dem = dir_->path() / "on-dem";
  fs::copy(radiance(), on_dem, fs::copy_options::recursive);
  const testing::ProgramRun maps = run_radcal("maps " + quoted(on_dem) + " --dem " + quoted(dem));
  ASSERT_EQ(maps.status, 0) << maps.output;

  const std::vector<PlacedFootprint> flat = placed_footprints(radiance() / "足迹.gpkg");
  const std::vector<PlacedFootprint> raised = placed_footprints(on_dem / "足迹.gpkg");
  ASSERT_GE(flat.size(), 4u);
  ASSERT_EQ(raised.size(), flat.size());
  std::vector<double> scales;
  for (std::size_t k = 0; k < flat.size(); ++k) {
    const PlacedFootprint &f = flat[k], &r = raised[k];
    SCOPED_TRACE(f.prefix);
    ASSERT_EQ(r.prefix, f.prefix);
    EXPECT_NEAR(r.camera_east, f.camera_east, 1e-6);
    EXPECT_NEAR(r.camera_north, f.camera_north, 1e-6);
    const double scale = (f.height_m - kRaised) / f.height_m;
    scales.push_back(scale);
    EXPECT_NEAR(r.area_m2 / f.area_m2, scale * scale, 0.01 * scale * scale);
    // The centroid moves toward the camera's nadir by the same factor (turns roll it aside).
    const double tolerance = 0.002 * f.height_m;
    EXPECT_NEAR(r.centroid_east - r.camera_east, scale * (f.centroid_east - f.camera_east),
                tolerance);
    EXPECT_NEAR(r.centroid_north - r.camera_north, scale * (f.centroid_north - f.camera_north),
                tolerance);
  }
  std::sort(scales.begin(), scales.end());
  const double median_scale = scales[scales.size() / 2];
  const double flat_pixel = pixel_size(radiance() / "地图" / "辐亮度.tif");
  ASSERT_GT(flat_pixel, 0);
  EXPECT_NEAR(pixel_size(on_dem / "地图" / "辐亮度.tif") / flat_pixel, median_scale, 0.01);
  // The run's record and its flat-ground stacks stay as they were; only the maps move.
  EXPECT_EQ(testing::read_file(on_dem / "run.json"), testing::read_file(radiance() / "run.json"));
}

// Each case: run.json of the reflectance run, changed, alone in an output folder of its own.
TEST_F(MappedFlight, RecordsThatCannotGiveMapsAreRefusedNamingTheFileAtFault) {
  const json original = record(reflectance());
  const fs::path moved_input = dir_->path() / "input-moved-away";
  const struct {
    std::string name;
    void (*change)(json&, const fs::path&);
    std::string arguments;  // after the output folder
    MessageId message;
    bool names_input;  // the message names the missing input folder rather than run.json
  } cases[] = {
      {"older-run", [](json& j, const fs::path&) { j.erase("georeferencing"); }, "",
       MessageId::maps_no_georeferencing, false},
      {"unfinished-run", [](json& j, const fs::path&) { j["georeferencing"] = nullptr; }, "",
       MessageId::maps_no_georeferencing, false},
      {"dem-no-input-recorded",
       [](json& j, const fs::path&) { j["settings"]["input_folder"] = nullptr; }, " --dem dem.tif",
       MessageId::maps_dem_no_inputs, false},
      {"dem-input-gone",
       [](json& j, const fs::path& gone) { j["settings"]["input_folder"] = gone.string(); },
       " --dem dem.tif", MessageId::maps_dem_no_inputs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_->path() / c.name;
    fs::create_directories(output);
    json changed = original;
    c.change(changed, moved_input);
    std::ofstream(output / "run.json") << changed.dump(2);
    const testing::ProgramRun maps = run_radcal("maps " + quoted(output) + c.arguments);
    EXPECT_NE(maps.status, 0);
    const fs::path named = c.names_input ? moved_input : output / "run.json";
    const std::string expected = message_text(Message(c.message, named));
    // The catalogue text up to its parenthesis, then the file named.
    EXPECT_NE(maps.output.find(expected.substr(0, expected.find("（"))), std::string::npos)
        << maps.output;
    EXPECT_NE(maps.output.find(named.string()), std::string::npos) << maps.output;
    EXPECT_FALSE(fs::exists(output / "足迹.gpkg"));
    EXPECT_FALSE(fs::exists(output / "地图"));
  }
}

// The picture the page embeds under `alt`, decoded; empty when there is none.
cv::Mat embedded_picture(const std::string& html, const std::string& alt) {
  const std::string start = "alt=\"" + alt + "\" src=\"data:image/png;base64,";
  const std::size_t from = html.find(start);
  if (from == std::string::npos) return {};
  const std::size_t begin = from + start.size();
  std::string base64 = html.substr(begin, html.find('"', begin) - begin);
  const int size = CPLBase64DecodeInPlace(reinterpret_cast<GByte*>(base64.data()));
  const std::vector<unsigned char> png(base64.begin(), base64.begin() + size);
  return cv::imdecode(png, cv::IMREAD_COLOR);
}

const cv::Vec3b kOutline(255, 255, 255);  // the legend's white lines (BGR)
// An outline is a frame's outline, its data may stop short of it: the undistorted frame's corners
// hold no pixels and a SIF image loses a margin. 24 picture pixels (3 % of its side) cover those
// few metres and are still a small part of a frame.
constexpr int kNearData = 24;

// What a map picture shows of the mosaic and the footprints, worked out from the files alone: the
// mosaic read whole through GDAL, the footprints through OGR and taken to the mosaic's coordinate
// system by OGR; a picture pixel covers an equal share of the mosaic's extent.
struct MapCheck {
  int outline_pixels = 0;
  int outline_pixels_on_data = 0;    // some finite mosaic value within 2 picture pixels
  int outline_pixels_near_data = 0;  // within kNearData picture pixels
  int vertices = 0, vertices_on_outline = 0;
};

MapCheck check_map(const cv::Mat& picture, const fs::path& mosaic, const fs::path& gpkg) {
  MapCheck check;
  const auto close = [](GDALDataset* d) { GDALClose(d); };
  const std::unique_ptr<GDALDataset, decltype(close)> raster(
      GDALDataset::Open(mosaic.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY), close);
  const std::unique_ptr<GDALDataset, decltype(close)> vector(
      GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY), close);
  if (!raster || !vector || picture.empty()) return check;
  const int w = raster->GetRasterXSize(), h = raster->GetRasterYSize();
  std::vector<float> values(static_cast<std::size_t>(w) * h);
  if (raster->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float32, 0,
                                         0) != CE_None)
    return check;
  double gt[6];
  raster->GetGeoTransform(gt);
  const double per_x = static_cast<double>(w) / picture.cols;  // mosaic pixels per picture pixel
  const double per_y = static_cast<double>(h) / picture.rows;

  // Whether the mosaic has a finite value within `r` picture pixels of picture pixel (u, v).
  const auto data_within = [&](int u, int v, int r) {
    const int x0 = std::max(0, static_cast<int>((u - r) * per_x));
    const int x1 = std::min(w - 1, static_cast<int>((u + r + 1) * per_x));
    const int y0 = std::max(0, static_cast<int>((v - r) * per_y));
    const int y1 = std::min(h - 1, static_cast<int>((v + r + 1) * per_y));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (std::isfinite(values[static_cast<std::size_t>(y) * w + x])) return true;
    return false;
  };
  for (int v = 0; v < picture.rows; ++v)
    for (int u = 0; u < picture.cols; ++u) {
      if (picture.at<cv::Vec3b>(v, u) != kOutline) continue;
      ++check.outline_pixels;
      if (data_within(u, v, 2)) {
        ++check.outline_pixels_on_data;
        ++check.outline_pixels_near_data;
      } else {
        check.outline_pixels_near_data += data_within(u, v, kNearData);
      }
    }

  // Every vertex of a footprint's outline, placed in the picture, is drawn in the outline colour.
  OGRLayer* layer = vector->GetLayerByName("footprints");
  if (layer == nullptr) return check;
  OGRSpatialReference from = *layer->GetSpatialRef(), to = *raster->GetSpatialRef();
  from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&from, &to));
  for (auto& feature : *layer) {
    std::unique_ptr<OGRGeometry> outline(feature->GetGeometryRef()->clone());
    if (outline->transform(transform.get()) != OGRERR_NONE) continue;
    const OGRLinearRing* ring = outline->toPolygon()->getExteriorRing();
    for (int i = 0; i < ring->getNumPoints(); ++i) {
      const double u = (ring->getX(i) - gt[0]) / gt[1] / per_x;
      const double v = (ring->getY(i) - gt[3]) / gt[5] / per_y;
      ++check.vertices;
      bool drawn = false;
      for (int dv = -1; dv <= 1; ++dv)
        for (int du = -1; du <= 1; ++du) {
          const int pu = static_cast<int>(std::floor(u)) + du;
          const int pv = static_cast<int>(std::floor(v)) + dv;
          drawn = drawn || (pu >= 0 && pv >= 0 && pu < picture.cols && pv < picture.rows &&
                            picture.at<cv::Vec3b>(pv, pu) == kOutline);
        }
      check.vertices_on_outline += drawn;
    }
  }
  return check;
}

// The run made its maps, and radcal maps made them again and wrote the report again: its map
// section shows the SIF and the NDVI mosaic, each under the footprints where the mosaic has data,
// with its colour bar; the page is still all Chinese and built again alike by radcal report.
TEST_F(MappedFlight, TheReportShowsTheSifAndNdviMosaicsUnderTheFootprints) {
  ASSERT_EQ(reflectance_maps_.status, 0) << reflectance_maps_.output;
  const fs::path report = reflectance() / "质量报告.html";
  EXPECT_NE(reflectance_maps_.output.find("质量报告: " + report.string()), std::string::npos)
      << reflectance_maps_.output;
  const std::string html = testing::read_file(report);
  const std::pair<MessageId, const char*> maps[] = {{MessageId::report_map_sif, "SIF.tif"},
                                                    {MessageId::report_map_ndvi, "NDVI.tif"}};
  for (const auto& [title, mosaic] : maps) {
    SCOPED_TRACE(mosaic);
    const cv::Mat picture = embedded_picture(html, message_text(Message(title)));
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(std::max(picture.cols, picture.rows), 800);
    const MapCheck check =
        check_map(picture, reflectance() / "地图" / mosaic, reflectance() / "足迹.gpkg");
    ASSERT_GT(check.outline_pixels, 100);
    EXPECT_EQ(check.outline_pixels_near_data, check.outline_pixels);
    EXPECT_GE(check.outline_pixels_on_data, check.outline_pixels * 3 / 4);
    ASSERT_GT(check.vertices, 16);
    // The scale bar and the north arrow may cover a corner of an outline.
    EXPECT_GE(check.vertices_on_outline, check.vertices * 9 / 10)
        << check.vertices_on_outline << " of " << check.vertices;
  }
  // A colour bar under each map.
  const std::string bar = "<p><img class=\"bar\" alt=\"色标\"";
  const std::size_t section = html.find("<h2>飞行地图</h2>");
  ASSERT_NE(section, std::string::npos);
  const std::size_t first_bar = html.find(bar, section);
  ASSERT_NE(first_bar, std::string::npos);
  EXPECT_NE(html.find(bar, first_bar + 1), std::string::npos);
  EXPECT_EQ(testing::english_words(testing::visible_text(html)), std::vector<std::string>{});

  const fs::path copy = dir_->path() / "report-with-maps.html";
  fs::copy_file(report, copy, fs::copy_options::overwrite_existing);
  const testing::ProgramRun again = run_radcal("report " + quoted(reflectance()));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(testing::read_file(report), testing::read_file(copy));
}

// A window run, say, made no maps: its report has no map section. radcal maps makes them, lists
// them in run.json and writes the report again with them.
TEST_F(MappedFlight, RadcalMapsAddsTheMapsToTheRecordAndTheReport) {
  ASSERT_EQ(radiance_maps_.status, 0) << radiance_maps_.output;
  ASSERT_FALSE(radiance_report_without_maps_.empty());
  EXPECT_EQ(radiance_report_without_maps_.find("飞行地图"), std::string::npos);

  const json products = record(radiance()).at("products");
  for (const std::string map : {"足迹.gpkg", "地图/辐亮度.tif", "地图/NDVI.tif", "地图/NDRE.tif"}) {
    SCOPED_TRACE(map);
    EXPECT_EQ(std::count(products.begin(), products.end(), map), 1) << products;
  }
  // Its products from the run are still listed.
  EXPECT_GT(products.size(), 4u);
  const std::string html = testing::read_file(radiance() / "质量报告.html");
  EXPECT_NE(html.find("<h2>飞行地图</h2>"), std::string::npos);
  // The run made no SIF: the NDVI map alone.
  EXPECT_TRUE(embedded_picture(html, message_text(Message(MessageId::report_map_sif))).empty());
  const cv::Mat ndvi = embedded_picture(html, message_text(Message(MessageId::report_map_ndvi)));
  ASSERT_FALSE(ndvi.empty());
  const MapCheck check =
      check_map(ndvi, radiance() / "地图" / "NDVI.tif", radiance() / "足迹.gpkg");
  EXPECT_GT(check.outline_pixels, 100);
  EXPECT_EQ(check.outline_pixels_near_data, check.outline_pixels);
  EXPECT_GE(check.outline_pixels_on_data, check.outline_pixels * 3 / 4);
}

}  // namespace
}  // namespace radcal
