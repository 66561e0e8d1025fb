/*
 * Runs the flight simulator into temporary folders and checks what it leaves behind: the file
 * names and image sizes the processing chain reads, the flat-field binary against the rig's own
 * sensitivity, the layouts of the panel-region and truth JSON, byte-for-byte repeatability under a
 * fixed seed, and the cases it refuses. Each test makes a fresh TempDir, builds its options from
 * small_flight, calls simulate_flight with a NullProgress and reads the results back through
 * names_in, bytes_of and json_of.
 */
#include "sim/simulator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "sim/rig.hpp"
#include "support/temp_dir.hpp"

namespace radcal::sim {
namespace {

namespace fs = std::filesystem;
using radcal::testing::TempDir;

// A small, quick flight: coarse ground, few exposures.
SimulateOptions small_flight(const fs::path& out) {
  SimulateOptions o;
  o.out = out;
  // With five files per exposure, three captures and two panel groups give the 15 capture files
  // and 10 panel files checked below.
  o.captures = 3;
  o.lines = 1;
  o.panel_groups = 2;
  o.ground_cell_scale = 4.0;
  return o;
}

// The set sorts the names, so results are compared with vectors in lexicographic order. For
// capture names that order is 750nm, 761nm, 778nm, NIR01, NIR02, because digits sort before
// capitals.
std::vector<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return {names.begin(), names.end()};
}

std::string bytes_of(const fs::path& path) {
  // Reads the whole file as raw bytes. The result serves both as JSON text and for byte-for-byte
  // comparisons of images.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json json_of(const fs::path& path) {
  return nlohmann::json::parse(bytes_of(path));
}

TEST(Simulate, AllBandFlightHasEveryFileTheChainReads) {
  TempDir dir;
  NullProgress progress;
  const auto summary = simulate_flight(small_flight(dir.path()), progress);
  EXPECT_EQ(summary.capture_files, 15);
  EXPECT_EQ(summary.panel_files, 10);

  std::vector<std::string> expected;
  for (int n = 1; n <= 3; ++n)
    for (const char* tag : {"750nm", "761nm", "778nm", "NIR01", "NIR02"})
      expected.push_back("KV730_000" + std::to_string(n) + "_" + tag + ".tif");
  EXPECT_EQ(names_in(dir / "input"), expected);
  // The first ten sorted names belong to exposures 0001 and 0002, so the two panel groups must
  // carry those same names.
  expected.resize(10);
  EXPECT_EQ(names_in(dir / "panel"), expected);
  for (const auto& name : names_in(dir / "input")) {
    const cv::Mat counts = cv::imread((dir / "input" / name).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(counts.type(), CV_16UC1) << name;
    // The 761 nm reference sensor writes images 800 wide by 600 high; every other file is 1080
    // wide by 1280 high.
    EXPECT_EQ(counts.size(),
              name.find("761nm") != std::string::npos ? cv::Size(800, 600) : cv::Size(1080, 1280))
        << name;
  }

  // The flat-field file: 601 x 800 float32, rows 1..600 the 761 nm sensor's true sensitivity.
  const std::string flat = bytes_of(dir / "flatfield.bin");
  ASSERT_EQ(flat.size(), 601u * 800u * 4u);
  // The default flight must build the same rig that make_rig gives with distortion on and seed 1,
  // because its flat field is compared bit for bit.
  const Rig rig = make_rig({.distortion = true, .seed = 1});
  for (int r : {0, 299, 599})
    for (int c : {0, 400, 799}) {
      float value;
      // Sensor row r sits at float index (r + 1) * 800 + c. For r = 299 and c = 400 that is
      // 240400, a byte offset of 961600.
      std::memcpy(&value, flat.data() + ((r + 1) * 800 + c) * 4, 4);
      EXPECT_EQ(value, rig.flatfield.at<float>(r, c));
    }
  EXPECT_EQ(cv::imread((dir / "greypanel_761nm.tif").string(), cv::IMREAD_UNCHANGED).size(),
            cv::Size(800, 600));

  // Panel regions: the same rectangle on every tile, release point (lower right) first.
  const auto regions = json_of(dir / "panel-regions.json");
  EXPECT_EQ(regions["mode"], 5);
  ASSERT_EQ(regions["regions"].size(), 2u);
  for (const auto& group : regions["regions"]) {
    ASSERT_EQ(group.size(), 5u);
    const int rx = group[0][0], ry = group[0][1], px = group[0][2], py = group[0][3];
    // Each rectangle must be more than 20 pixels wide and tall and must lie inside the 800 by 600
    // reference frame.
    EXPECT_GT(rx - px, 20);
    EXPECT_GT(ry - py, 20);
    EXPECT_GE(px, 0);
    EXPECT_GE(py, 0);
    EXPECT_LE(rx, 800);
    EXPECT_LE(ry, 600);
    // Tile m is tile 0 shifted 800 * m pixels to the right. With px = 100, the fifth tile starts
    // at 3300.
    for (int m = 0; m < 5; ++m)
      EXPECT_EQ(group[m], nlohmann::json({rx + 800 * m, ry, px + 800 * m, py}));
  }

  const auto truth = json_of(dir / "truth" / "truth.json");
  ASSERT_EQ(truth["exposures"].size(), 3u);
  for (const auto& e : truth["exposures"]) {
    // Four homographies per exposure, one per file besides the 761 nm one, and eight irradiance
    // bands, with 761 nm expected at about a quarter of 750 nm.
    EXPECT_EQ(e["homographies"].size(), 4u);
    EXPECT_EQ(e["irradiance"].size(), 8u);
    EXPECT_NEAR(e["irradiance"]["761"].get<double>() / e["irradiance"]["750"].get<double>(), 0.25,
                0.02);
    EXPECT_TRUE(fs::exists(dir / e["reflectance_map"].get<std::string>()));
    EXPECT_TRUE(fs::exists(dir / e["sif_map"].get<std::string>()));
  }
  std::vector<cv::Mat> pages;
  ASSERT_TRUE(cv::imreadmulti((dir / "truth" / "KV730_0001_reflectance.tif").string(), pages,
                              cv::IMREAD_UNCHANGED));
  // The reflectance truth holds one float32 page per band, eight in all.
  EXPECT_EQ(pages.size(), 8u);
  EXPECT_EQ(pages[0].type(), CV_32FC1);
  EXPECT_EQ(truth["panel"]["groups"].size(), 2u);
  EXPECT_EQ(truth["panel"]["standard_reflectances"].size(), 8u);
}

TEST(Simulate, ThreeBandLongNames) {
  TempDir dir;
  NullProgress progress;
  SimulateOptions options = small_flight(dir.path());
  options.mode = Mode::kThreeBand;
  options.long_names = true;
  options.panel_groups = 1;
  simulate_flight(options, progress);
  // Three-band mode keeps only the three single-band sensors, and long names put the date in
  // parentheses after the capture number.
  EXPECT_EQ(names_in(dir / "input"),
            (std::vector<std::string>{
                "KV730_0001_(2024-06-21)_750nm.tif", "KV730_0001_(2024-06-21)_761nm.tif",
                "KV730_0001_(2024-06-21)_778nm.tif", "KV730_0002_(2024-06-21)_750nm.tif",
                "KV730_0002_(2024-06-21)_761nm.tif", "KV730_0002_(2024-06-21)_778nm.tif",
                "KV730_0003_(2024-06-21)_750nm.tif", "KV730_0003_(2024-06-21)_761nm.tif",
                "KV730_0003_(2024-06-21)_778nm.tif"}));
  // One panel group of three files. The regions carry mode 3 with three tiles, and the truth holds
  // three irradiances and two homographies.
  EXPECT_EQ(names_in(dir / "panel").size(), 3u);
  const auto regions = json_of(dir / "panel-regions.json");
  EXPECT_EQ(regions["mode"], 3);
  EXPECT_EQ(regions["regions"][0].size(), 3u);
  const auto truth = json_of(dir / "truth" / "truth.json");
  EXPECT_EQ(truth["exposures"][0]["irradiance"].size(), 3u);
  EXPECT_EQ(truth["exposures"][0]["homographies"].size(), 2u);
}

TEST(Simulate, SameSeedSameBytesOtherSeedOtherFlight) {
  TempDir dir;
  NullProgress progress;
  auto options = [&](const char* run, std::uint64_t seed) {
    SimulateOptions o = small_flight(dir / run);
    // The comma-separated assignments narrow each run to three bands, two captures and one panel
    // group, so the runs differ only in their seed.
    o.mode = Mode::kThreeBand, o.captures = 2, o.panel_groups = 1, o.seed = seed;
    return o;
  };
  simulate_flight(options("a", 1), progress);
  simulate_flight(options("b", 1), progress);
  simulate_flight(options("c", 2), progress);
  // Runs a and b share seed 1, so every capture, every panel file and each listed side product
  // must match byte for byte. Run c uses seed 2 and must differ at least in one 761 nm capture.
  for (const char* folder : {"input", "panel"})
    for (const auto& name : names_in(dir / "a" / folder))
      EXPECT_EQ(bytes_of(dir / "a" / folder / name), bytes_of(dir / "b" / folder / name)) << name;
  for (const char* file : {"flatfield.bin", "greypanel_761nm.tif", "panel-regions.json",
                           "truth/truth.json", "truth/KV730_0002_reflectance.tif"})
    EXPECT_EQ(bytes_of(dir / "a" / file), bytes_of(dir / "b" / file)) << file;
  EXPECT_NE(bytes_of(dir / "a" / "input" / "KV730_0001_761nm.tif"),
            bytes_of(dir / "c" / "input" / "KV730_0001_761nm.tif"));
}

TEST(Simulate, RefusesWhatItCannotDo) {
  TempDir dir;
  NullProgress progress;
  SimulateOptions too_few = small_flight(dir / "few");
  too_few.lines = 3;  // 3 lines and 2 turns of 2 exposures need at least 7
  EXPECT_THROW(simulate_flight(too_few, progress), Error);

  // Captures of an earlier flight would be grouped with the new ones.
  fs::create_directories(dir / "used" / "input");
  // One stray capture in the input folder is enough to make the output folder refused.
  std::ofstream(dir / "used" / "input" / "KV730_0009_750nm.tif") << "old";
  try {
    simulate_flight(small_flight(dir / "used"), progress);
    // This line is reached only when no exception escapes the call.
    FAIL() << "simulated into a folder that holds captures";
  } catch (const Error& e) {
    // The error names the input folder. The count below shows that the stale file is still the
    // only one there.
    EXPECT_EQ(e.file(), dir / "used" / "input");
  }
  EXPECT_EQ(names_in(dir / "used" / "input").size(), 1u);
}

}  // namespace
}  // namespace radcal::sim
