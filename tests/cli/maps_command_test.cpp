// radcal run --maps makes the maps as its last stage and records them; radcal maps lays a finished
// run's products on the map from its run.json (also over maps already there): the footprints carry
// what the run recorded of each exposure, the stack mosaic is the reflectance one when the run made
// reflectance and the radiance one otherwise, and a record that cannot give the maps is refused
// naming the file at fault.

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <fstream>
#include <map>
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
