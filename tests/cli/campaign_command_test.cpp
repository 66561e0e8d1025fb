// radcal campaign: small simulated flights through the campaign workflow on two cores, as a crew
// runs a season: everything once, then again after a settings change, a broken flight and a repair;
// manifests refused before anything runs, links planted in the campaign's folder, and a campaign
// stopped by a signal.

#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "cli/program_run.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::run_radcal;

const char* const kFlights[] = {"north", "south", "east"};
const char* const kBandColumns[] = {"450nm", "555nm", "660nm", "720nm",
                                    "750nm", "761nm", "778nm", "840nm"};

bool engine_installed() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / "snakemake").c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// Three-band flights with irradiance, scaled with their panel; a flight gets the lines `own` has
// under its name.
std::string manifest(const std::map<std::string, std::string>& own) {
  std::string text =
      "defaults:\n"
      "  mode: three\n"
      "  options: {irradiance: true}\n"
      "  standard_reflectance: {750: 0.36, 761: 0.36, 778: 0.36}\n"
      "flights:\n";
  for (const std::string name : kFlights) {
    text += fmt::format(
        "  {0}:\n    input: {0}/input\n    flat_field: {0}/flatfield.bin\n"
        "    grey_panel: {0}/greypanel_761nm.tif\n    panel: {0}/panel\n"
        "    panel_regions: {0}/panel-regions.json\n",
        name);
    if (own.contains(name)) text += own.at(name);
  }
  return text;
}

std::string manifest(const std::string& south_lines) {
  return manifest({{"south", south_lines}});
}

class Campaign {
 public:
  // `simulate` adds options to the simulation of the flights it names.
  explicit Campaign(const std::map<std::string, std::string>& simulate = {}) {
    for (int seed = 1; const std::string name : kFlights) {
      const auto made = run_radcal(fmt::format(
          "simulate --out {} --captures 2 --mode three --panel-groups 1 --lines 1 --seed {} {}",
          quoted(dir_ / name), seed++, simulate.contains(name) ? simulate.at(name) : ""));
      EXPECT_EQ(made.status, 0) << made.output;
    }
  }

  void write_manifest(const std::string& text) const {
    std::ofstream(dir_ / "campaign.yaml") << text;
  }

  testing::ProgramRun run() const {
    return run_radcal("campaign " + quoted(dir_ / "campaign.yaml") + " --cores 2");
  }

  fs::path output(const std::string& flight) const { return dir_ / "flights" / flight; }
  fs::path log(const std::string& flight) const { return dir_ / "logs" / (flight + ".log"); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // The time each flight's log was last written: a flight that ran again has a new one.
  std::map<std::string, fs::file_time_type> log_times() const {
    std::map<std::string, fs::file_time_type> times;
    for (const std::string name : kFlights) times[name] = fs::last_write_time(log(name));
    return times;
  }

 private:
  testing::TempDir dir_;
};

// The flight's products, and its rows of the campaign irradiance table equal to its own workbook
// (read by an independent reader) exposure by exposure.
void expect_finished_flight(const Campaign& campaign, const std::string& flight,
                            const std::vector<std::vector<std::string>>& table) {
  SCOPED_TRACE(flight);
  const fs::path out = campaign.output(flight);
  EXPECT_EQ(lines_of(out / "gps.txt").size(), 2u);
  int stacks = 0;
  for (const auto& entry : fs::directory_iterator(out / "辐亮度配准图像"))
    stacks += entry.path().extension() == ".tif";
  EXPECT_EQ(stacks, 2);

  std::vector<testing::ReadSheet> sheets;
  testing::read_workbook(out / "DIS太阳入射辐照度.xls", sheets);
  ASSERT_FALSE(sheets.empty());
  const testing::ReadSheet& ground = sheets[0];
  ASSERT_EQ(ground.name, "地物");
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : table)
    if (row.size() == 10 && row[0] == flight) rows.push_back(row);
  ASSERT_EQ(rows.size(), 2u);
  for (unsigned r = 0; r < 2; ++r) {
    EXPECT_EQ(rows[r][1], ground.text(r + 1, 0));
    for (unsigned c = 0; c < 8; ++c) {
      const std::string band = kBandColumns[c];
      const bool measured = band == "750nm" || band == "761nm" || band == "778nm";
      if (!measured) {
        EXPECT_EQ(rows[r][2 + c], "") << band;
        continue;
      }
      const unsigned column = band == "750nm" ? 1 : band == "761nm" ? 2 : 3;
      EXPECT_EQ(ground.text(0, column), band);
      EXPECT_DOUBLE_EQ(std::stod(rows[r][2 + c]), ground.number(r + 1, column)) << band;
    }
  }
}

std::vector<std::vector<std::string>> irradiance_table(const Campaign& campaign) {
  std::vector<std::vector<std::string>> table;
  for (const auto& line : lines_of(campaign / "campaign-irradiance.csv"))
    table.push_back(split(line, ','));
  return table;
}

TEST(CampaignCommand, RunsChangedAndFailedFlightsOnlyAndSummarisesAll) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  Campaign campaign;
  campaign.write_manifest(manifest(""));

  // Everything once.
  auto run = campaign.run();
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = irradiance_table(campaign);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0], (std::vector<std::string>{"flight", "exposure", "450nm", "555nm", "660nm",
                                                "720nm", "750nm", "761nm", "778nm", "840nm"}));
  EXPECT_EQ(table.size(), 7u);
  std::string page = testing::read_file(campaign / "campaign-summary.html");
  for (const std::string name : kFlights) {
    expect_finished_flight(campaign, name, table);
    // Mode, result and the exposure count from the flight's position file.
    EXPECT_NE(page.find(fmt::format("<td>{}</td><td>three</td><td>done</td><td>2</td>", name)),
              std::string::npos)
        << page;
  }

  // One flight's settings change: only that flight runs again, and makes its maps.
  auto before = campaign.log_times();
  campaign.write_manifest(manifest("    options: {fixed_point: true, maps: true}\n"));
  run = campaign.run();
  ASSERT_EQ(run.status, 0) << run.output;
  auto after = campaign.log_times();
  EXPECT_EQ(after["north"], before["north"]);
  EXPECT_NE(after["south"], before["south"]);
  EXPECT_EQ(after["east"], before["east"]);
  EXPECT_NE(testing::read_file(campaign.log("south")).find("--fixed-point"), std::string::npos);
  EXPECT_NE(testing::read_file(campaign.log("south")).find("--maps"), std::string::npos);
  // The summary links the maps of the flight that made them, and of no other.
  page = testing::read_file(campaign / "campaign-summary.html");
  for (const std::string map : {"足迹.gpkg", "辐亮度.tif"}) {
    SCOPED_TRACE(map);
    const fs::path file = map == "足迹.gpkg" ? campaign.output("south") / map
                                             : campaign.output("south") / "地图" / map;
    EXPECT_TRUE(fs::exists(file));
    const auto link = page.find(">" + map + "</a>");
    ASSERT_NE(link, std::string::npos) << page;
    EXPECT_LT(page.find("<td>south</td>"), link);
    EXPECT_EQ(page.find(">" + map + "</a>", link + 1), std::string::npos) << page;
  }

  // One flight's capture cut short while another one's settings change: that one still finishes.
  const fs::path broken = campaign / "east/input/KV730_0002_761nm.tif";
  const std::string capture = testing::read_file(broken);
  std::ofstream(broken, std::ios::binary | std::ios::trunc) << capture.substr(0, 200);
  campaign.write_manifest(manifest("    standard_reflectance: {750: 0.35}\n"));
  before = campaign.log_times();
  run = campaign.run();
  EXPECT_NE(run.status, 0) << run.output;
  after = campaign.log_times();
  EXPECT_EQ(after["north"], before["north"]);
  EXPECT_NE(after["south"], before["south"]);
  EXPECT_FALSE(fs::exists(campaign.output("east")));
  EXPECT_NE(testing::read_file(campaign.log("east")).find("KV730_0002_761nm.tif"),
            std::string::npos)
      << testing::read_file(campaign.log("east"));
  table = irradiance_table(campaign);
  EXPECT_EQ(table.size(), 5u);
  expect_finished_flight(campaign, "north", table);
  expect_finished_flight(campaign, "south", table);
  page = testing::read_file(campaign / "campaign-summary.html");
  const auto east_row = page.find("<td>east</td><td>three</td><td>failed</td>");
  ASSERT_NE(east_row, std::string::npos) << page;
  EXPECT_NE(page.find("KV730_0002_761nm.tif", east_row), std::string::npos) << page;

  // Repaired, only the failed flight runs again.
  std::ofstream(broken, std::ios::binary | std::ios::trunc) << capture;
  before = campaign.log_times();
  run = campaign.run();
  ASSERT_EQ(run.status, 0) << run.output;
  after = campaign.log_times();
  EXPECT_EQ(after["north"], before["north"]);
  EXPECT_EQ(after["south"], before["south"]);
  EXPECT_NE(after["east"], before["east"]);
  table = irradiance_table(campaign);
  EXPECT_EQ(table.size(), 7u);
  expect_finished_flight(campaign, "east", table);
}

struct Bounds {
  double west, east, south, north;
};

Bounds bounds_of(GDALDataset& raster) {
  double t[6];
  EXPECT_EQ(raster.GetGeoTransform(t), CE_None);
  EXPECT_EQ(t[2], 0.0);  // north up
  EXPECT_EQ(t[4], 0.0);
  return {t[0], t[0] + t[1] * raster.GetRasterXSize(), t[3] + t[5] * raster.GetRasterYSize(), t[3]};
}

// The value of band 1 of `raster` at a map point (its own coordinate system), or nullopt outside.
std::optional<float> value_at(GDALDataset& raster, double x, double y) {
  double t[6];
  raster.GetGeoTransform(t);
  const int column = static_cast<int>(std::floor((x - t[0]) / t[1]));
  const int row = static_cast<int>(std::floor((y - t[3]) / t[5]));
  if (column < 0 || row < 0 || column >= raster.GetRasterXSize() || row >= raster.GetRasterYSize())
    return std::nullopt;
  float value = 0;
  if (raster.GetRasterBand(1)->RasterIO(GF_Read, column, row, 1, 1, &value, 1, 1, GDT_Float32, 0,
                                        0) != CE_None)
    return std::nullopt;
  return value;
}

// A relative path as a link on a page carries it: UTF-8 bytes percent-encoded.
std::string url_path(const std::string& path) {
  std::string encoded;
  for (const unsigned char c : path)
    encoded += std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_'
                   ? std::string(1, static_cast<char>(c))
                   : fmt::format("%{:02X}", c);
  return encoded;
}

// The virtual raster over `mosaics` (each flight's mosaic of one product), read by GDAL: the same
// coordinate system and bands, their files as its sources, named relative to it, and every
// flight's data seen through it at the flight's own places.
void expect_joins(const fs::path& vrt, const std::vector<fs::path>& mosaics) {
  SCOPED_TRACE(vrt.string());
  const std::string text = testing::read_file(vrt);
  EXPECT_EQ(text.find("relativeToVRT=\"0\""), std::string::npos) << text;
  GDALAllRegister();
  GDALDatasetUniquePtr joined(GDALDataset::Open(vrt.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  ASSERT_TRUE(joined);
  const Bounds all = bounds_of(*joined);
  std::vector<std::string> sources;
  char** files = joined->GetFileList();
  for (char** f = files; f && *f; ++f) sources.push_back(fs::weakly_canonical(*f).string());
  CSLDestroy(files);
  for (const fs::path& mosaic : mosaics) {
    SCOPED_TRACE(mosaic.string());
    EXPECT_NE(std::find(sources.begin(), sources.end(), fs::weakly_canonical(mosaic).string()),
              sources.end());
    const auto relative = fs::relative(mosaic, vrt.parent_path()).generic_string();
    EXPECT_NE(text.find(">" + relative + "<"), std::string::npos) << relative << "\n" << text;
    GDALDatasetUniquePtr flight(
        GDALDataset::Open(mosaic.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(flight);
    EXPECT_TRUE(joined->GetSpatialRef()->IsSame(flight->GetSpatialRef()));
    ASSERT_EQ(joined->GetRasterCount(), flight->GetRasterCount());
    for (int b = 1; b <= flight->GetRasterCount(); ++b)
      EXPECT_STREQ(joined->GetRasterBand(b)->GetDescription(),
                   flight->GetRasterBand(b)->GetDescription());
    const Bounds own = bounds_of(*flight);
    EXPECT_LE(all.west, own.west);
    EXPECT_GE(all.east, own.east);
    EXPECT_LE(all.south, own.south);
    EXPECT_GE(all.north, own.north);
    // The middle of the flight's mosaic has its data, and the joined raster shows it there.
    const double x = (own.west + own.east) / 2, y = (own.south + own.north) / 2;
    int has_no_data = 0;
    const double no_data = flight->GetRasterBand(1)->GetNoDataValue(&has_no_data);
    const auto is_data = [&](std::optional<float> v) {
      return v && !std::isnan(*v) && (!has_no_data || *v != no_data);
    };
    EXPECT_TRUE(is_data(value_at(*flight, x, y)));
    EXPECT_TRUE(is_data(value_at(*joined, x, y)));
  }
}

// The campaign joins each mosaic product of its mapped flights in one virtual raster, as long as
// their mosaics share a coordinate system; a flight mapped in another UTM zone leaves it out, with
// the reason on the page, and the raster of the flights before is gone rather than incomplete.
TEST(CampaignCommand, JoinsEachMosaicOfTheMappedFlightsInOneVirtualRaster) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  // South lies a kilometre south of north, clear of it; east is in UTM zone 51, the others in 50.
  Campaign campaign({{"south", "--origin 30.491 114.3"}, {"east", "--origin 30.5 120.2"}});
  const std::string mapped = "    options: {maps: true}\n";
  campaign.write_manifest(manifest({{"north", mapped}, {"south", mapped}}));
  auto run = campaign.run();
  ASSERT_EQ(run.status, 0) << run.output;

  std::vector<std::string> products;
  for (const auto& entry : fs::directory_iterator(campaign.output("north") / "地图"))
    if (entry.path().extension() == ".tif") products.push_back(entry.path().filename().string());
  ASSERT_FALSE(products.empty());
  std::string page = testing::read_file(campaign / "campaign-summary.html");
  for (const std::string& product : products) {
    const fs::path vrt = campaign / "地图" / (fs::path(product).stem().string() + ".vrt");
    expect_joins(vrt, {campaign.output("north") / "地图" / product,
                       campaign.output("south") / "地图" / product});
    EXPECT_NE(page.find("href=\"" + url_path("地图/" + vrt.filename().string()) + "\">" +
                        vrt.filename().string() + "</a>"),
              std::string::npos)
        << page;
  }
  EXPECT_FALSE(fs::exists(campaign.output("east") / "地图"));

  campaign.write_manifest(manifest({{"north", mapped}, {"south", mapped}, {"east", mapped}}));
  run = campaign.run();
  ASSERT_EQ(run.status, 0) << run.output;
  page = testing::read_file(campaign / "campaign-summary.html");
  for (const std::string& product : products) {
    SCOPED_TRACE(product);
    EXPECT_TRUE(fs::exists(campaign.output("east") / "地图" / product));
    EXPECT_FALSE(fs::exists(campaign / "地图" / (fs::path(product).stem().string() + ".vrt")));
    const auto line = page.find(product + ": no virtual raster");
    ASSERT_NE(line, std::string::npos) << page;
    const std::string reason = page.substr(line, page.find("</li>", line) - line);
    EXPECT_NE(reason.find("different coordinate systems"), std::string::npos) << reason;
    EXPECT_NE(reason.find("UTM zone 50N: north, south"), std::string::npos) << reason;
    EXPECT_NE(reason.find("UTM zone 51N: east"), std::string::npos) << reason;
  }
}

TEST(CampaignCommand, RefusesAManifestNamingEveryFlightAndField) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  testing::TempDir dir;
  fs::create_directories(dir / "input");
  std::ofstream(dir / "flat.bin") << "x";
  // Things that stand where a file or a folder should: each would be read without end, block the
  // run or fail it late.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::ofstream(dir / "campaign.yaml") << "defaults: {input: input, flat_field: flat.bin}\n"
                                          "flights:\n"
                                          "  ok: {}\n"
                                          "  modes: {mode: five}\n"
                                          "  lost: {flat_field: gone.bin}\n"
                                          "  sif: {options: {sif: true}}\n"
                                          "  bright: {standard_reflectance: {750: 1.5}}\n"
                                          "  typo: {grey_panle: x.tif}\n"
                                          "  nopanel: {options: {reflectance: true}}\n"
                                          "  zero: {standard_reflectance: {750: 0}}\n"
                                          "  below: {standard_reflectance: {761: -0.1}}\n"
                                          "  nan: {standard_reflectance: {778: .nan}}\n"
                                          "  inf: {standard_reflectance: {750: .inf}}\n"
                                          "  device: {flat_field: /dev/zero}\n"
                                          "  folder: {flat_field: input}\n"
                                          "  fifo: {grey_panel: fifo}\n"
                                          "  socket: {panel_regions: socket}\n"
                                          "  listed: {panel: [/dev/null]}\n"
                                          "  filed: {input: flat.bin}\n"
                                          "  0621: {}\n"        // line 20
                                          "  2024-06-21: {}\n"  // line 21
                                          "  yes: {}\n"         // line 22
                                          "  \"0622\": {}\n"    // quoted: a name
                                          "  sun: {options: {sun_corrected_reflectance: true, "
                                          "irradiance: true}}\n"
                                          "  terrain: {dem: gone.tif}\n"
                                          "  hills: {dem: input}\n"
                                          "  mapped: {options: {maps: yes please}}\n";
  const auto run = run_radcal("campaign " + quoted(dir / "campaign.yaml"));
  ::close(listening);
  EXPECT_NE(run.status, 0);
  const std::string expected[] = {
      (dir / "campaign.yaml").string() + ": the campaign is refused",
      "flight \"modes\", field \"mode\": 'five' is not one of three, all",
      "flight \"lost\", field \"flat_field\": " + (dir / "gone.bin").string() + ": no such file",
      "flight \"sif\", field \"options\": sif needs irradiance",
      "flight \"sun\", field \"options\": sun_corrected_reflectance needs reflectance and "
      "irradiance",
      "flight \"mapped\", field \"options\": maps must be true or false, not 'yes please'",
      "flight \"bright\", field \"standard_reflectance\": 750: 1.5 is not a reflectance",
      "flight \"typo\", field \"grey_panle\": unknown field",
      "flight \"nopanel\", field \"panel\": missing",
      "flight \"nopanel\", field \"panel_regions\": missing",
      "flight \"zero\", field \"standard_reflectance\": 750: 0 is not a reflectance",
      "flight \"below\", field \"standard_reflectance\": 761: -0.1 is not a reflectance",
      "flight \"nan\", field \"standard_reflectance\": 778: nan is not a reflectance",
      "flight \"inf\", field \"standard_reflectance\": 750: inf is not a reflectance",
      "flight \"device\", field \"flat_field\": /dev/zero: is a device, not a regular file",
      "flight \"folder\", field \"flat_field\": " + (dir / "input").string() +
          ": is a folder, not a file",
      "flight \"fifo\", field \"grey_panel\": " + (dir / "fifo").string() +
          ": is a FIFO (named pipe), not a regular file",
      "flight \"socket\", field \"panel_regions\": " + (dir / "socket").string() +
          ": is a socket, not a regular file",
      "flight \"listed\", field \"panel[0]\": /dev/null: is a device, not a regular file",
      "flight \"filed\", field \"input\": " + (dir / "flat.bin").string() +
          ": is a file, not a folder",
      "flight \"terrain\", field \"dem\": " + (dir / "gone.tif").string() + ": no such file",
      "flight \"hills\", field \"dem\": " + (dir / "input").string() + ": is a folder, not a file",
      "flight 0621 (line 20): the name was read as a number; write it in quotes: \"0621\"",
      "flight 2024-06-21 (line 21): the name was read as a date; write it in quotes",
      "flight yes (line 22): the name was read as a boolean",
  };
  for (const auto& message : expected)
    EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << run.output;
  for (const std::string quiet : {"flight \"ok\"", "flight \"0622\"", "flight 0622"})
    EXPECT_EQ(run.output.find(quiet), std::string::npos) << quiet << "\n" << run.output;
  EXPECT_FALSE(fs::exists(dir / "flights"));

  const auto missing = run_radcal("campaign " + quoted(dir / "none.yaml"));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find((dir / "none.yaml").string() + ": no such manifest file"),
            std::string::npos)
      << missing.output;
}

// What YAML would read otherwise than the manifest shows is refused before any field is checked or
// any file written: a key given twice (the later value would silently replace the earlier), and
// anchors and aliases (a few hundred bytes of them stand for a document too large to build).
TEST(CampaignCommand, RefusesRepeatedKeysAndAnchorsBeforeReadingTheFlights) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  testing::TempDir dir;
  fs::create_directories(dir / "input");
  std::ofstream(dir / "flat.bin") << "x";
  const struct {
    const char* what;
    const char* manifest;
    std::vector<std::string> expected;
  } cases[] = {
      {"a flight twice",
       "defaults: {input: input, flat_field: flat.bin}\n"
       "flights:\n"
       "  north: {mode: all}\n"
       "  south: {}\n"
       "  north: {mode: three}\n",
       {"key \"north\" twice, on lines 3 and 5"}},
      {"the defaults twice, and a field twice on one line",
       "defaults: {input: input}\n"
       "defaults: {flat_field: flat.bin}\n"
       "flights:\n"
       "  north: {input: input, flat_field: flat.bin, input: input}\n",
       {"key \"defaults\" twice, on lines 1 and 2",
        "key \"input\" twice, on line 4 (columns 11 and 47)"}},
      // Equal as numbers, so one key.
      {"a band in two spellings",
       "flights:\n"
       "  north:\n"
       "    input: input\n"
       "    flat_field: flat.bin\n"
       "    standard_reflectance: {750: 0.36, 750.0: 0.35}\n",
       {"key \"750\" (and \"750.0\") twice, on line 5"}},
      {"anchors and aliases, nested",
       "a: &a [x, x, x]\n"
       "b: &b [*a, *a, *a]\n"
       "flights: {north: {input: input, flat_field: flat.bin, panel: *b}}\n",
       {"line 1: anchor &a"}},
      {"an alias alone", "flights: *north\n", {"line 1: alias *north"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "campaign.yaml", std::ios::trunc) << c.manifest;
    const auto run = run_radcal("campaign " + quoted(dir / "campaign.yaml"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find((dir / "campaign.yaml").string() + ": "), std::string::npos)
        << run.output;
    for (const auto& message : c.expected)
      EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << run.output;
    EXPECT_FALSE(fs::exists(dir / "settings"));
    EXPECT_FALSE(fs::exists(dir / "logs"));
  }
}

// Links planted in the campaign's folders, at the names of the files it writes and at the fixed
// temporary names it once wrote them under, point at files elsewhere: the campaign replaces the
// links at its names and writes through none of them.
TEST(CampaignCommand, WritesThroughNoLinkPlantedAtItsFileNames) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  testing::TempDir dir;
  fs::create_directories(dir / "input");  // no captures: the flight's run fails at once
  std::ofstream(dir / "flat.bin") << "x";
  std::ofstream(dir / "campaign.yaml")
      << "flights:\n  hover: {input: input, flat_field: flat.bin}\n";
  const std::string old_temporaries[] = {"settings/hover.json.part", "campaign-summary.html.part",
                                         "campaign-irradiance.csv.part"};
  const std::string written[] = {"settings/hover.json", "campaign-summary.html",
                                 "campaign-irradiance.csv", "logs/hover.log",
                                 "logs/hover.outcome.json"};
  std::vector<std::string> planted(std::begin(old_temporaries), std::end(old_temporaries));
  planted.insert(planted.end(), std::begin(written), std::end(written));
  fs::create_directories(dir / "elsewhere");
  std::map<std::string, fs::path> targets;
  for (const auto& name : planted) {
    fs::path target = dir / "elsewhere" / name;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "kept\n";
    fs::create_directories((dir / name).parent_path());
    fs::create_symlink(target, dir / name);
    targets[name] = target;
  }

  const auto run = run_radcal("campaign " + quoted(dir / "campaign.yaml") + " --cores 1");
  EXPECT_NE(run.status, 0) << run.output;  // the flight failed, as it should
  for (const auto& [name, target] : targets) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::read_file(target), "kept\n");
  }
  for (const auto& name : written) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(dir / name));
    EXPECT_TRUE(fs::is_regular_file(dir / name));
  }
  EXPECT_NE(testing::read_file(dir / "campaign-summary.html").find("<td>hover</td>"),
            std::string::npos);
  EXPECT_NE(testing::read_file(dir / "settings/hover.json").find("\"flat_field\""),
            std::string::npos);
  EXPECT_NE(testing::read_file(dir / "logs/hover.outcome.json").find("\"failed\""),
            std::string::npos);
  for (const char* folder : {".", "settings", "logs"}) {
    for (const auto& entry : fs::directory_iterator(dir / folder))
      EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
          << entry.path();
  }
}

// Automatic panel finding is asked for with `auto`; a radcal without it refuses the flight.
TEST(CampaignCommand, AutomaticPanelFindingIsPassedOnOrRefused) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  testing::TempDir dir;
  fs::create_directories(dir / "input");
  fs::create_directories(dir / "panel");
  std::ofstream(dir / "panel" / "KV730_0001_750nm.tif") << "x";
  std::ofstream(dir / "flat.bin") << "x";
  std::ofstream(dir / "campaign.yaml")
      << "flights:\n"
         "  hover: {input: input, flat_field: flat.bin, panel: panel, panel_regions: auto,\n"
         "         options: {reflectance: true}}\n";
  const auto run = run_radcal("campaign " + quoted(dir / "campaign.yaml") + " --cores 1");
  EXPECT_NE(run.status, 0) << run.output;
  const std::string log = testing::read_file(dir / "logs" / "hover.log");
  if (run_radcal("run --help").output.find("--auto-panel") != std::string::npos) {
    EXPECT_NE(log.find(" --auto-panel"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find("cannot find the panel itself"), std::string::npos) << log;
    EXPECT_NE(
        testing::read_file(dir / "campaign-summary.html").find("cannot find the panel itself"),
        std::string::npos);
  }
}

// The running processes of a campaign in `folder`, by their command lines: the engine works in
// the folder, and its jobs and their flight runs inherit that working folder.
std::vector<std::string> processes_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);  // fails for a zombie
    if (ec || cwd != fs::weakly_canonical(folder)) continue;
    std::string command = testing::read_file(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.push_back(pid + ": " + command);
  }
  return found;
}

bool flight_run_started(const fs::path& folder) {
  for (const auto& command : processes_in(folder))
    if (command.find(" run --input ") != std::string::npos) return true;
  return false;
}

// Stopped while a flight runs, the command stops the engine and the flight's run with it, leaves
// no process of the campaign behind and no lock on its folder: the next campaign runs the flight.
TEST(CampaignCommand, SigtermStopsTheEngineAndItsFlightRunsAndFreesTheFolder) {
  if (!engine_installed()) GTEST_SKIP() << "snakemake is not installed";
  testing::TempDir dir;
  const auto made = run_radcal(
      fmt::format("simulate --out {} --captures 1 --mode three --panel-groups 1 --lines 1",
                  quoted(dir / "north")));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto write_manifest = [&](const std::string& input) {
    std::ofstream(dir / "campaign.yaml") << fmt::format(
        "flights:\n  north:\n    input: {}\n    flat_field: north/flatfield.bin\n"
        "    panel: north/panel\n    panel_regions: north/panel-regions.json\n"
        "    options: {{reflectance: true}}\n",
        input);
  };
  write_manifest("north/input");

  const fs::path output = dir / "campaign.out";
  const pid_t campaign = ::fork();
  if (campaign == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::execl(RADCAL_EXE, RADCAL_EXE, "campaign", (dir / "campaign.yaml").c_str(), "--cores", "1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(campaign, 0);
  // The command's status, or -1 when it has not ended by `limit`.
  const auto wait_for_campaign = [&](std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(campaign, &status, WNOHANG) == campaign) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(campaign, SIGKILL);
    ::waitpid(campaign, &status, 0);
    return -1;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!flight_run_started(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    ASSERT_EQ(::waitpid(campaign, &status, WNOHANG), 0) << testing::read_file(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(flight_run_started(dir.path())) << testing::read_file(output);

  ASSERT_EQ(::kill(campaign, SIGTERM), 0);
  const int status = wait_for_campaign(std::chrono::minutes(3));
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << testing::read_file(output);
  EXPECT_EQ(WEXITSTATUS(status), 143) << testing::read_file(output);
  const auto left = processes_in(dir.path());
  EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, "\n"));
  EXPECT_NE(testing::read_file(dir / "logs" / "north.log").find("stopped by SIGTERM"),
            std::string::npos)
      << testing::read_file(dir / "logs" / "north.log");
  EXPECT_NE(testing::read_file(dir / "campaign-summary.html")
                .find("<td>north</td><td>three</td><td>stopped</td>"),
            std::string::npos)
      << testing::read_file(dir / "campaign-summary.html");

  // The next campaign takes the folder and runs the flight again; pointed at a folder without
  // captures, that run fails at once.
  fs::create_directories(dir / "empty");
  write_manifest("empty");
  const auto next = run_radcal("campaign " + quoted(dir / "campaign.yaml") + " --cores 1");
  EXPECT_EQ(next.output.find("locked"), std::string::npos) << next.output;
  const std::string log = testing::read_file(dir / "logs" / "north.log");
  EXPECT_NE(log.find("--input empty"), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped by"), std::string::npos) << log;
  EXPECT_NE(testing::read_file(dir / "campaign-summary.html")
                .find("<td>north</td><td>three</td><td>failed</td>"),
            std::string::npos)
      << testing::read_file(dir / "campaign-summary.html");
}

}  // namespace
}  // namespace radcal
