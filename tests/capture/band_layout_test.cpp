#include "capture/band_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace radcal {
namespace {

// The rig as its files and products describe it, written out here independently of the table.
TEST(BandLayout, BandsInAcquisitionOrderWithTheirSensorsAndStackPlanes) {
  const struct {
    int nm;
    const char* tag;  // of the sensor that gives the band to the products
    int three_band;   // stack plane, -1: none
    int all_band;
  } bands[] = {
      {750, "750nm", 0, 4},  {761, "761nm", 1, 5},  {778, "778nm", 2, 6},  {450, "NIR01", -1, 0},
      {720, "NIR01", -1, 3}, {555, "NIR02", -1, 1}, {660, "NIR02", -1, 2}, {840, "NIR02", -1, 7},
  };
  ASSERT_EQ(kBandCount, 8);
  for (int b = 0; b < kBandCount; ++b) {
    SCOPED_TRACE(bands[b].nm);
    EXPECT_EQ(wavelength_nm(b), bands[b].nm);
    EXPECT_EQ(band_name(b), std::to_string(bands[b].nm) + "nm");
    EXPECT_EQ(band_of_wavelength(bands[b].nm), b);
    EXPECT_EQ(kSensors[kBands[b].sensor].tag, bands[b].tag);
    EXPECT_EQ(stack_plane(b, Mode::kAllBand), bands[b].all_band);
    EXPECT_EQ(band_in_mode(b, Mode::kThreeBand), bands[b].three_band >= 0);
    if (bands[b].three_band >= 0) {
      EXPECT_EQ(stack_plane(b, Mode::kThreeBand), bands[b].three_band);
    }
  }
  EXPECT_EQ(band_of_wavelength(700), std::nullopt);
  EXPECT_THROW(stack_plane(3, Mode::kThreeBand), Error);
  EXPECT_THROW(stack_plane(8, Mode::kAllBand), Error);
}

// Each named sensor gives the files of its tag, and its slot is the place of that tag in the
// ascending name order of an exposure's files, which is how a listing cuts groups.
TEST(BandLayout, SensorsByNameTagAndSlot) {
  const struct {
    Sensor sensor;
    const char* tag;
    bool mosaic;
  } sensors[] = {
      {Sensor::k750nm, "750nm", false}, {Sensor::k761nm, "761nm", false},
      {Sensor::k778nm, "778nm", false}, {Sensor::kNir01, "NIR01", true},
      {Sensor::kNir02, "NIR02", true},
  };
  std::vector<std::string> name_order;
  for (const auto& s : sensors) name_order.emplace_back(s.tag);
  std::sort(name_order.begin(), name_order.end());
  for (const auto& s : sensors) {
    SCOPED_TRACE(s.tag);
    EXPECT_EQ(kSensors[s.sensor].tag, s.tag);
    EXPECT_EQ(is_mosaic(s.sensor), s.mosaic);
    const auto slot = std::find(name_order.begin(), name_order.end(), s.tag) - name_order.begin();
    EXPECT_EQ(sensor_offset(s.sensor), static_cast<std::size_t>(slot));
  }
  EXPECT_EQ(kSensors[kReferenceSensor].tag, "761nm");
}

TEST(BandLayout, ModesCountsTagsAndStoredNumbers) {
  EXPECT_EQ(band_count(Mode::kThreeBand), 3);
  EXPECT_EQ(band_count(Mode::kAllBand), 8);
  EXPECT_EQ(sensor_count(Mode::kThreeBand), 3);
  EXPECT_EQ(sensor_count(Mode::kAllBand), 5);
  EXPECT_EQ(group_band_tags(Mode::kAllBand),
            (std::vector<std::string>{"750nm", "761nm", "778nm", "NIR01", "NIR02"}));
  EXPECT_EQ(group_band_tags(Mode::kThreeBand),
            (std::vector<std::string>{"750nm", "761nm", "778nm"}));
  EXPECT_EQ(sensor_of_tag("NIR02"), Sensor::kNir02);
  EXPECT_EQ(sensor_of_tag("761nm"), kReferenceSensor);
  EXPECT_EQ(sensor_of_tag("Multi"), std::nullopt);
  EXPECT_FALSE(is_mosaic(Sensor::k778nm));
  EXPECT_TRUE(is_mosaic(Sensor::kNir01));

  // NIR01's third plane (840 nm) is no band: NIR02 gives 840 nm.
  EXPECT_EQ(sensor_bands(Sensor::kNir01, Mode::kAllBand), (std::vector<int>{3, 4}));
  EXPECT_EQ(sensor_bands(Sensor::kNir02, Mode::kAllBand), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(sensor_bands(Sensor::kNir02, Mode::kThreeBand), std::vector<int>{});
  EXPECT_EQ(stack_order(Mode::kAllBand), (std::vector<int>{3, 5, 6, 4, 0, 1, 2, 7}));
  EXPECT_EQ(stack_order(Mode::kThreeBand), (std::vector<int>{0, 1, 2}));

  EXPECT_EQ(wavelength_text(Mode::kAllBand),
            "central_wavelength:450nm,555nm,660nm,720nm,750nm,761nm,778nm,840nm");
  EXPECT_EQ(wavelength_text(Mode::kThreeBand), "central_wavelength:750nm,761nm,778nm");

  // Stored files keep a mode as its files per capture group; no other number is a mode.
  EXPECT_EQ(channel_num(Mode::kThreeBand), 3);
  EXPECT_EQ(channel_num(Mode::kAllBand), 5);
  EXPECT_EQ(mode_of_channel_num(3), Mode::kThreeBand);
  EXPECT_EQ(mode_of_channel_num(5), Mode::kAllBand);
  for (int other : {0, 1, 4, 8}) EXPECT_EQ(mode_of_channel_num(other), std::nullopt) << other;
  EXPECT_EQ(mode_named("three"), Mode::kThreeBand);
  EXPECT_EQ(mode_named("all"), Mode::kAllBand);
  EXPECT_EQ(mode_named("five"), std::nullopt);
  EXPECT_EQ(mode_name(Mode::kAllBand), "all");
}

}  // namespace
}  // namespace radcal
