// radcal run --maps makes the maps as its last stage and records them; radcal maps lays a finished
// run's products on the map from its run.json (also over maps already there): the footprints carry
// what the run recorded of each exposure, the stack mosaic is the reflectance one when the run made
// reflectance and the radiance one otherwise, and a record that cannot give the maps is refused
// naming the file at fault.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/program_run.hpp"
#include "common/messages.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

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

}  // namespace
}  // namespace radcal
