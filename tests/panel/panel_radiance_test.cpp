#include "panel/panel_radiance.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

#include "common/error.hpp"
#include "registration/default_homographies.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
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
      {"750, 750, 778", [](Picks& p) { p.gray_path[1] = p.gray_path[0]; },
       "/p: panel capture group KV730_0009 has no 761nm file"},
      // Summing with the tile offset would overflow.
      {"number off the canvas", [](Picks& p) { p.gray_area[0][2][0] = INT_MIN; },
       "/p/KV730_0009_778nm.tif: the panel region of panel group 1, band 778nm [-2147483648, "
       "300, 1800, 200] leaves the canvas of 2400 x 600"},
      {"row below the canvas", [](Picks& p) { p.gray_area[0][1][1] = 601; }, "leaves the canvas"},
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
       "its region (rows 200 to 299, columns 0 to 19) from outside the 1280 x 1080 band image"},
      {"homography beside the panel",
       [](Picks& p) { p.homography_gray[0][2] = Homography{1, 0, 5000, 0, 1, 0, 0, 0, 1}; },
       "band 778nm takes part of its region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picks p;
    c.change(p);
    const std::string message =
        error_of([&] { check_panel_picks(p.gray_path, p.gray_area, p.homography_gray, 3); });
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
              cal_gray_L(p.gray_path, p.gray_area, p.homography_gray, dir / "flat.bin",
                         std::nullopt, 3);
            }),
            p.gray_path[2].string() +
                ": the image is 1280 x 1000 (rows x columns); a 778nm image is 1280 x 1080");
}

}  // namespace
}  // namespace radcal
