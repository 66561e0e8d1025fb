#include "panel/panel_radiance.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string>

#include "capture/listing.hpp"
#include "common/error.hpp"
#include "registration/default_homographies.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/known_radiance.hpp"
#include "support/temp_dir.hpp"
#include "support/unread_groups.hpp"

namespace radcal {
namespace {

using testing::KnownRadiances;

// The 761 nm panel image: a ramp, so that the region's rows and columns each change the mean.
std::uint16_t ramp_count(int row, int col) {
  return static_cast<std::uint16_t>(1000 + 7 * row + 3 * col);
}

// Mean radiance of the ramp over rows [r0, r1) and columns [c0, c1), computed as the sensor model
// does: (count - 256) / 10000 in float32.
double ramp_mean(int r0, int r1, int c0, int c1) {
  double sum = 0;
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) sum += (static_cast<float>(ramp_count(r, c)) - 256.0f) / 10000.0f;
  }
  return sum / ((r1 - r0) * (c1 - c0));
}

// Where the worked region lies on tile 1: rows 100 to 110, columns 900 to 920 of the composite
// canvas, dragged from (900, 100) to (920, 110).
constexpr PanelRect kWorkedRegion{920, 110, 900, 100};
// Every other tile: a rectangle in the middle of the frame, where each band's data lies.
PanelRect centre_region(int tile) {
  return {800 * tile + 450, 350, 800 * tile + 350, 250};
}

// The panel stage with given homographies.
PanelRadiance panel_radiance(const std::vector<fs::path>& gray_path, const PanelRegions& gray_area,
                             const PanelHomographies& homography_gray, const fs::path& flat_field,
                             const std::optional<fs::path>& grey, Mode mode) {
  NullProgress quiet;
  return cal_gray_L({read_panel_groups(gray_path, mode), gray_area, homography_gray, flat_field,
                     grey, mode},
                    quiet)
      .radiance;
}

struct PanelSelection {
  testing::TempDir dir;
  fs::path flat_field = dir / "flatfield.bin";
  std::vector<fs::path> gray_path;
  PanelRegions gray_area;
  PanelHomographies homography_gray;
  Mode mode = Mode::kThreeBand;

  PanelSelection() { testing::write_flat_field(flat_field); }

  void add_group(Mode group_mode, const KnownRadiances& L) {
    mode = group_mode;
    const int channel_num = mode == Mode::kAllBand ? 5 : 3;
    const std::string prefix = "KV730_000" + std::to_string(gray_area.size() + 1);
    const auto files = testing::write_known_group(dir.path(), prefix, channel_num, L);
    CaptureFile ramp = testing::single_band_capture("761nm", 0);
    for (int r = 0; r < ramp.counts.rows; ++r)
      for (int c = 0; c < ramp.counts.cols; ++c)
        ramp.counts.at<std::uint16_t>(r, c) = ramp_count(r, c);
    write_capture_file(files[1], ramp);
    gray_path.insert(gray_path.end(), files.begin(), files.end());

    auto& regions = gray_area.emplace_back();
    auto& homographies = homography_gray.emplace_back();
    for (int m = 0; m < channel_num; ++m) {
      regions.push_back(m == 1 ? kWorkedRegion : centre_region(m));
      const cv::Matx33d h = m == 0 ? kDefaultA : kDefaultC;
      homographies.push_back(m == 1 ? std::nullopt : std::optional(from_matx(h)));
    }
  }
  PanelRadiance run(const std::optional<fs::path>& grey = std::nullopt) const {
    return panel_radiance(gray_path, gray_area, homography_gray, flat_field, grey, mode);
  }
};

const KnownRadiances kFirst{0.2, 0, 0.35, 0.11, 0.23, 0.31, 0.43, 0.59, 0.47};
const KnownRadiances kSecond{0.4, 0, 0.15, 0.12, 0.24, 0.32, 0.44, 0.6, 0.48};

TEST(CalGrayL, EightValuesInAcquisitionOrderAndTheirMeanOverTwoGroups) {
  PanelSelection selection;
  selection.add_group(Mode::kAllBand, kFirst);
  selection.add_group(Mode::kAllBand, kSecond);
  const PanelRadiance result = selection.run();

  // Rows 100 to 109 and columns 100 to 119 of the 761 nm radiance.
  const double region761 = ramp_mean(100, 110, 100, 120);
  const std::vector<double> first{0.2, region761, 0.35, 0.11, 0.23, 0.31, 0.43, 0.59};
  const std::vector<double> second{0.4, region761, 0.15, 0.12, 0.24, 0.32, 0.44, 0.6};
  const std::vector<double> mean{0.3, region761, 0.25, 0.115, 0.235, 0.315, 0.435, 0.595};
  ASSERT_EQ(result.gray_L_all.size(), 2u);
  ASSERT_EQ(result.gray_L_all[0].size(), 8u);
  ASSERT_EQ(result.gray_L_all[1].size(), 8u);
  ASSERT_EQ(result.gray_L.size(), 8u);
  const char* bands[] = {"750", "761", "778", "450", "720", "555", "660", "840"};
  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(bands[b]);
    EXPECT_NEAR(result.gray_L_all[0][b], first[b], 1e-6 * first[b]);
    EXPECT_NEAR(result.gray_L_all[1][b], second[b], 1e-6 * second[b]);
    EXPECT_NEAR(result.gray_L[b], mean[b], 1e-6 * mean[b]);
  }
}

// The panel stage takes the 3 x 3 median of the grey-panel radiance first and divides by the
// centre-block mean of the filtered image. The grey panel is 0.5 with four isolated bright pixels
// of 5 in the 6 x 6 block at (400, 300), and 0.25 over a patch around the worked region: the
// median removes the bright pixels, the block mean is 0.5 and the normalisation over the region
// 0.5, which doubles the 761 nm value. Dividing first would give a block mean of 1 and a
// normalisation of 0.25 there.
TEST(CalGrayL, GreyPanelNormalisationTakesTheMedianFirst) {
  PanelSelection selection;
  selection.add_group(Mode::kThreeBand, kFirst);
  CaptureFile grey = testing::single_band_capture("761nm", 0.5);
  grey.counts(cv::Rect(80, 80, 60, 40)).setTo(testing::known_count(0.25));
  for (const cv::Point bright :
       {cv::Point(398, 298), cv::Point(401, 298), cv::Point(398, 301), cv::Point(401, 301)}) {
    grey.counts.at<std::uint16_t>(bright) = testing::known_count(5.0);
  }
  const fs::path grey_path = selection.dir / "grey_761nm.tif";
  write_capture_file(grey_path, grey);

  const double region761 = ramp_mean(100, 110, 100, 120);
  EXPECT_NEAR(selection.run().gray_L[1], region761, 1e-6 * region761);
  EXPECT_NEAR(selection.run(grey_path).gray_L[1], 2 * region761, 2e-6 * region761);
}

TEST(CalGrayL, RefusesIncompletePicks) {
  PanelSelection complete;
  complete.add_group(Mode::kThreeBand, kFirst);
  complete.add_group(Mode::kThreeBand, kSecond);
  ASSERT_NO_THROW(complete.run());
  const fs::path not_a_band = complete.dir / "KV730_0002_Multi.tif";
  fs::copy_file(complete.gray_path[4], not_a_band);

  struct Picks {
    std::vector<fs::path> gray_path;
    PanelRegions gray_area;
    PanelHomographies homography_gray;
  };
  struct Case {
    const char* name;
    std::function<void(Picks&)> spoil;
  };
  // Fewer entries than panel groups or bands, and more, each refused on its own.
  const Case cases[] = {
      {"an image short of whole panel groups",
       [](Picks& p) {
         p.gray_path.pop_back();
         p.gray_area.pop_back();
         p.homography_gray.pop_back();
       }},
      {"regions of one group only", [](Picks& p) { p.gray_area.pop_back(); }},
      {"regions of three groups", [](Picks& p) { p.gray_area.push_back(p.gray_area[0]); }},
      {"homographies of one group only", [](Picks& p) { p.homography_gray.pop_back(); }},
      {"homographies of three groups",
       [](Picks& p) { p.homography_gray.push_back(p.homography_gray[0]); }},
      {"a group with two regions", [](Picks& p) { p.gray_area[1].pop_back(); }},
      {"a group with four regions", [](Picks& p) { p.gray_area[1].push_back(centre_region(3)); }},
      {"a group with two homographies", [](Picks& p) { p.homography_gray[0].pop_back(); }},
      {"a group with four homographies",
       [](Picks& p) { p.homography_gray[0].push_back(p.homography_gray[0][0]); }},
      {"a bare click",
       [](Picks& p) {
         p.gray_area[1][2] = PanelRect{1700, 300, 1700, 300};
       }},
      {"a tile without a rectangle",
       [](Picks& p) {
         p.gray_area[0][0] = PanelRect{0, 0, 0, 0};
       }},
      {"a rectangle off its tile",
       [](Picks& p) {
         p.gray_area[0][2] = PanelRect{500, 300, 400, 200};
       }},
      {"no homography for 778 nm", [](Picks& p) { p.homography_gray[1][2].reset(); }},
      {"a file that is no band image", [&](Picks& p) { p.gray_path[4] = not_a_band; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picks picks{complete.gray_path, complete.gray_area, complete.homography_gray};
    c.spoil(picks);
    EXPECT_THROW(panel_radiance(picks.gray_path, picks.gray_area, picks.homography_gray,
                                complete.flat_field, std::nullopt, Mode::kThreeBand),
                 Error);
  }
}

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return english_text(e);
  }
  return "no error";
}

// One three-band panel group picked on rows 200 to 299, columns 200 to 299 of every tile, with
// homographies that take that region from inside the band images.
struct Picks {
  std::vector<fs::path> gray_path{"/p/KV730_0009_750nm.tif", "/p/KV730_0009_761nm.tif",
                                  "/p/KV730_0009_778nm.tif"};
  PanelRegions gray_area{{{300, 300, 200, 200}, {1100, 300, 1000, 200}, {1900, 300, 1800, 200}}};
  PanelHomographies homography_gray{{from_matx(kDefaultA), std::nullopt, from_matx(kDefaultC)}};
};

TEST(CheckPanelPicks, RefusesPicksThatWouldAverageTheWrongPixels) {
  const struct {
    const char* name;
    void (*change)(Picks&);
    std::string message;  // empty: accepted
  } cases[] = {
      {"sound picks", [](Picks&) {}, ""},
      // Summing with the tile offset would overflow.
      {"number off the canvas", [](Picks& p) { p.gray_area[0][2][0] = INT_MIN; },
       "/p/KV730_0009_778nm.tif: the panel region of panel group 1, band 778nm leaves the band's "
       "tile (region / the tile's columns, rows: [-2147483648, 300, 1800, 200] / 1600-2400, "
       "0-600)"},
      {"row below the canvas", [](Picks& p) { p.gray_area[0][1][1] = 601; },
       "band 761nm leaves the band's tile"},
      // On the canvas but partly on the next tile: cut at the tile's edge, x 750 to 900 would
      // average 750 to 800 only, a third of the region.
      {"region across two tiles",
       [](Picks& p) {
         p.gray_area[0][0] = {900, 300, 750, 200};
       },
       "/p/KV730_0009_750nm.tif: the panel region of panel group 1, band 750nm leaves the band's "
       "tile (region / the tile's columns, rows: [900, 300, 750, 200] / 0-800, 0-600)"},
      {"no pixels",
       [](Picks& p) {
         p.gray_area[0][2] = {0, 0, 0, 0};
       },
       "the panel region of panel group 1, band 778nm holds no pixels"},
      {"zero homography", [](Picks& p) { p.homography_gray[0][0] = Homography{}; },
       "/p/KV730_0009_750nm.tif: the panel homography of panel group 1, band 750nm is singular"},
      // Default A leaves the frame's left edge without data.
      {"region where the band has no data",
       [](Picks& p) {
         p.gray_area[0][0] = {20, 300, 0, 200};
       },
       "/p/KV730_0009_750nm.tif: the panel homography of panel group 1, band 750nm takes part of "
       "its region from outside the band image, where it has no data (region rows, columns / band "
       "image rows x columns: 200-299, 0-19 / 1280 x 1080)"},
      {"homography beside the panel",
       [](Picks& p) { p.homography_gray[0][2] = Homography{1, 0, 5000, 0, 1, 0, 0, 0, 1}; },
       "band 778nm takes part of its region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picks p;
    c.change(p);
    const std::string message = error_of([&] {
      check_panel_picks(testing::unread_groups(p.gray_path, Mode::kThreeBand), p.gray_area,
                        p.homography_gray, Mode::kThreeBand);
    });
    if (c.message.empty()) {
      EXPECT_EQ(message, "no error");
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(CalGrayL, RefusesABandImageOfTheWrongSizeNamingBothSizes) {
  testing::TempDir dir;
  {
    std::ofstream flat(dir / "flat.bin", std::ios::binary);
    const std::vector<float> ones(601 * 800, 1.0f);
    flat.write(reinterpret_cast<const char*>(ones.data()),
               static_cast<std::streamsize>(ones.size() * sizeof(float)));
  }
  Picks p;
  for (std::size_t k = 0; k < 3; ++k) {
    p.gray_path[k] = dir / p.gray_path[k].filename();
    const std::string tag = k == 0 ? "750nm" : k == 1 ? "761nm" : "778nm";
    CaptureFile capture = example_capture(tag);
    if (k == 2) capture.counts = cv::Mat(1280, 1000, CV_16UC1, cv::Scalar(1000));
    write_capture_file(p.gray_path[k], capture);
  }
  EXPECT_EQ(error_of([&] {
              panel_radiance(p.gray_path, p.gray_area, p.homography_gray, dir / "flat.bin",
                             std::nullopt, Mode::kThreeBand);
            }),
            p.gray_path[2].string() +
                ": the image has the wrong size (rows x columns, found / expected: 1280 x 1000 / "
                "1280 x 1080)");
}

}  // namespace
}  // namespace radcal
