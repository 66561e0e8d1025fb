#include "panel/region_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

TEST(ReadPanelRegions, NumbersOffTheirTileAreRefusedNamingGroupAndTile) {
  testing::TempDir dir;
  const auto file = dir / "regions.json";
  const struct {
    std::string rect;     // tile 1 of group 1, three-band mode: columns 800 to 1600
    std::string message;  // empty: accepted
  } cases[] = {
      {"[1600, 600, 800, 0]", ""},  // the far edges are excluded from a region, so they count
      {"[0, 0, 0, 0]", ""},         // never drawn: the run says it holds no pixels
      // Read as 32 bits, 4294967758 would be 462.
      {"[4294967758, 300, 800, 200]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, "
       "4294967758, 800-1600)"},
      {"[1000, -2147483648, 800, 200]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, "
       "-2147483648, 0-600)"},
      // On the canvas, but in the next tile: cut at the tile's edge it would average the wrong
      // pixels.
      {"[1601, 300, 800, 200]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, 1601, "
       "800-1600)"},
      {"[1000, 300, 750, 200]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, 750, "
       "800-1600)"},
      {"[1000, 300, -1, 200]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, -1,"},
      {"[1000, 300, 800, 18446744073709551615]",
       "region of panel group 1 lies outside its tile (tile, value, allowed range: 1, "
       "18446744073709551615, 0-600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect);
    std::ofstream(file) << R"({"mode": 3, "regions": [[[300, 300, 200, 200], )" << c.rect
                        << R"(, [1900, 300, 1800, 200]]]})";
    try {
      const PanelRegionFile read = read_panel_regions(file, 3);
      EXPECT_EQ(c.message, "") << "accepted";
      EXPECT_EQ(nlohmann::json(read.regions.at(0).at(1)), nlohmann::json::parse(c.rect));
    } catch (const Error& e) {
      EXPECT_NE(c.message, "");
      EXPECT_NE(english_text(e).find(file.string() + ": " + c.message), std::string::npos)
          << english_text(e);
    }
  }
}

// A file far larger than the picks of its panel images could need is refused before it is read,
// whatever it holds; one of the size picking writes is read.
TEST(ReadPanelRegions, AFileLargerThanItsPanelImagesCouldNeedIsNotRead) {
  testing::TempDir dir;
  const auto file = dir / "regions.json";
  PanelRegionFile picks;
  picks.mode = Mode::kAllBand;
  picks.regions = {{{300, 300, 200, 200},
                    {1100, 300, 1000, 200},
                    {1900, 300, 1800, 200},
                    {2700, 300, 2600, 200},
                    {3500, 300, 3400, 200}}};
  // Every tile as picking leaves it: a homography and how it was found, none for 761 nm.
  const Homography h{0.644059269,     -0.00403116128, -50.7738798,
                     0.00314834145,   0.640274204,    28.2536183,
                     -1.75030922e-06, 3.47012679e-07, 1.0};
  const RegistrationReport report{RegistrationOutcome::too_few_good_matches,
                                  {123456, 123456, 12345, 1234}};
  picks.homographies = PanelHomographies{{h, std::nullopt, h, h, h}};
  picks.registration = PanelRegistrationReports{{report, std::nullopt, report, report, report}};
  write_panel_regions(file, picks);
  EXPECT_EQ(read_panel_regions(file, 5).regions, picks.regions);

  // The same picks padded to 100 MB: a sparse file, so the test writes almost nothing.
  std::filesystem::resize_file(file, 100'000'000);
  try {
    read_panel_regions(file, 5);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    ASSERT_TRUE(e.message());
    EXPECT_EQ(e.message()->id, MessageId::region_file_too_large);
    EXPECT_EQ(english_text(e), file.string() +
                                   ": is too large to be the panel-region file of the panel images "
                                   "chosen (bytes / at most: 100000000 / " +
                                   std::to_string(region_file_size_limit(5)) +
                                   "); it was not read");
  }
}

// The picks a run repeats carry how each homography was found, so a tile that fell back at
// picking is still reported by the run.
TEST(RegionFile, RegistrationOutcomesRoundTrip) {
  testing::TempDir dir;
  const std::filesystem::path path = dir / "regions.json";
  const RegistrationReport good{RegistrationOutcome::estimated, {5400, 6900, 3100, 3090}};
  const RegistrationReport fell_back{RegistrationOutcome::too_few_good_matches, {5400, 99, 1, 0}};
  PanelRegionFile file;
  file.mode = Mode::kThreeBand;
  file.regions = {{{100, 300, 50, 250}, {900, 300, 850, 250}, {1700, 300, 1650, 250}}};
  file.homographies = PanelHomographies{
      {Homography{1, 0, 2, 0, 1, 3, 0, 0, 1}, std::nullopt, Homography{2, 0, 0, 0, 2, 0, 0, 0, 1}}};
  file.registration = PanelRegistrationReports{{good, std::nullopt, fell_back}};
  write_panel_regions(path, file);

  const PanelRegionFile read = read_panel_regions(path, 3);
  ASSERT_TRUE(read.registration);
  ASSERT_EQ(read.registration->size(), 1u);
  const auto& tiles = read.registration->front();
  ASSERT_TRUE(tiles[0] && tiles[2]);
  EXPECT_FALSE(tiles[1]);
  EXPECT_EQ(tiles[0]->outcome, RegistrationOutcome::estimated);
  EXPECT_EQ(tiles[2]->outcome, RegistrationOutcome::too_few_good_matches);
  EXPECT_EQ(tiles[2]->counts.other_descriptors, 99);
  EXPECT_EQ(tiles[2]->counts.good_matches, 1);
  EXPECT_EQ(read.homographies, file.homographies);
}

// The file keeps a mode as its files per capture group: 3 or 5, nothing else.
TEST(RegionFile, ModeIsStoredAsFilesPerGroup) {
  testing::TempDir dir;
  const std::filesystem::path path = dir / "regions.json";
  PanelRegionFile file;
  file.mode = Mode::kAllBand;
  file.regions = {
      {{1, 2, 3, 4}, {801, 2, 803, 4}, {1601, 2, 1603, 4}, {2401, 2, 2403, 4}, {3201, 2, 3203, 4}}};
  write_panel_regions(path, file);
  std::string text;
  std::getline(std::ifstream(path), text, '\0');
  EXPECT_EQ(nlohmann::json::parse(text).at("mode"), 5);
  EXPECT_EQ(read_panel_regions(path, 5).mode, Mode::kAllBand);

  for (const char* mode : {"0", "4", "8", "\"all\""}) {
    SCOPED_TRACE(mode);
    std::ofstream(path) << R"({"mode": )" << mode << R"(, "regions": []})";
    try {
      read_panel_regions(path, 5);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(english_text(e), path.string() + ": needs \"mode\": 3 / 5");
    }
  }
}

TEST(RegionFile, RefusesARegistrationItCannotRead) {
  const struct {
    const char* name;
    const char* registration;
  } cases[] = {
      {"unknown outcome",
       R"([[{"outcome": "lucky", "reference_descriptors": 1, "other_descriptors": 1,
             "good_matches": 1, "inliers": 1}, null, null]])"},
      {"count missing", R"([[{"outcome": "estimated"}, null, null]])"},
      {"one entry short", R"([[null, null]])"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "regions.json";
    std::ofstream(path) << R"({"mode": 3, "regions": [[[1,2,3,4],[801,2,803,4],[1601,2,1603,4]]],
                               "registration": )"
                        << c.registration << "}";
    try {
      read_panel_regions(path, 3);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_TRUE(english_text(e).starts_with(path.string() + ": ")) << english_text(e);
    }
  }
}

// Each tile says whether its region was found or drawn; a file written before that was kept, with
// no "region_sources", is read as it always was.
TEST(RegionFile, RegionSourcesRoundTripAndMayBeAbsent) {
  testing::TempDir dir;
  const std::filesystem::path path = dir / "regions.json";
  PanelRegionFile file;
  file.mode = Mode::kThreeBand;
  file.regions = {{{100, 300, 50, 250}, {900, 300, 850, 250}, {1700, 300, 1650, 250}},
                  {{0, 0, 0, 0}, {900, 300, 850, 250}, {1700, 300, 1650, 250}}};
  file.sources = PanelRegionSources{{RegionSource::found, RegionSource::drawn, RegionSource::found},
                                    {std::nullopt, RegionSource::found, RegionSource::drawn}};
  write_panel_regions(path, file);
  std::string text;
  std::getline(std::ifstream(path), text, '\0');
  EXPECT_EQ(nlohmann::json::parse(text).at("region_sources"),
            nlohmann::json::parse(R"([["found", "drawn", "found"], [null, "found", "drawn"]])"));
  EXPECT_EQ(read_panel_regions(path, 6).sources, file.sources);

  std::ofstream(path) << R"({"mode": 3, "regions": [[[1,2,3,4],[801,2,803,4],[1601,2,1603,4]]]})";
  const PanelRegionFile old = read_panel_regions(path, 3);
  EXPECT_FALSE(old.sources);
  EXPECT_EQ(old.regions.size(), 1u);
}

TEST(RegionFile, RefusesRegionSourcesItCannotRead) {
  const struct {
    const char* sources;
    MessageId id;
  } cases[] = {
      {R"([["found", "guessed", "drawn"]])", MessageId::region_file_source_unknown},
      {R"([["found", 1, "drawn"]])", MessageId::region_file_source_unknown},
      {R"([["found", "drawn"]])", MessageId::region_file_group_source_count},
      {R"([{"0": "found"}])", MessageId::region_file_group_source_count},
      {R"([["found", "drawn", "found"], ["found", "drawn", "found"]])",
       MessageId::region_file_sources_not_per_group},
      {R"({"0": "found"})", MessageId::region_file_sources_not_per_group},
      // Tile 1 was never picked, so nothing found or drew it; tile 2 was, so something did.
      {R"([["found", "found", "drawn"]])", MessageId::region_file_source_without_region},
      {R"([["found", null, null]])", MessageId::region_file_source_without_region},
  };
  testing::TempDir dir;
  const std::filesystem::path path = dir / "regions.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources);
    std::ofstream(path) << R"({"mode": 3, "regions": [[[1,2,3,4],[0,0,0,0],[1601,2,1603,4]]],
                               "region_sources": )"
                        << c.sources << "}";
    try {
      read_panel_regions(path, 3);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << english_text(e);
      EXPECT_TRUE(english_text(e).starts_with(path.string() + ": ")) << english_text(e);
    }
  }
  // The same file with sources that fit it is read.
  std::ofstream(path) << R"({"mode": 3, "regions": [[[1,2,3,4],[0,0,0,0],[1601,2,1603,4]]],
                             "region_sources": [["drawn", null, "found"]]})";
  EXPECT_EQ(read_panel_regions(path, 3).sources,
            (PanelRegionSources{{RegionSource::drawn, std::nullopt, RegionSource::found}}));
}

}  // namespace
}  // namespace radcal
