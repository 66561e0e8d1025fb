#include "panel/region_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

TEST(ReadPanelRegions, NumbersOffTheCanvasAreRefusedNamingGroupAndTile) {
  testing::TempDir dir;
  const auto file = dir / "regions.json";
  const struct {
    std::string rect;     // tile 1 of group 1, three-band mode: a canvas of 2400 x 600
    std::string message;  // empty: accepted
  } cases[] = {
      {"[2400, 600, 800, 0]", ""},  // the far edges are excluded from a region, so they count
      // Read as 32 bits, 4294967758 would be 462.
      {"[4294967758, 300, 800, 200]",
       "region of panel group 1, tile 1: column 4294967758 lies outside the canvas (columns 0 to "
       "2400)"},
      {"[1000, -2147483648, 800, 200]",
       "region of panel group 1, tile 1: row -2147483648 lies outside the canvas (rows 0 to 600)"},
      {"[2401, 300, 800, 200]",
       "region of panel group 1, tile 1: column 2401 lies outside the canvas"},
      {"[1000, 300, -1, 200]",
       "region of panel group 1, tile 1: column -1 lies outside the canvas"},
      {"[1000, 300, 800, 18446744073709551615]",
       "region of panel group 1, tile 1: row 18446744073709551615 lies outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect);
    std::ofstream(file) << R"({"mode": 3, "regions": [[[300, 300, 200, 200], )" << c.rect
                        << R"(, [1900, 300, 1800, 200]]]})";
    try {
      const PanelRegionFile read = read_panel_regions(file);
      EXPECT_EQ(c.message, "") << "accepted";
      EXPECT_EQ(read.regions.at(0).at(1), (PanelRect{2400, 600, 800, 0}));
    } catch (const Error& e) {
      EXPECT_NE(c.message, "");
      EXPECT_NE(std::string(e.what()).find(file.string() + ": " + c.message), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace radcal
