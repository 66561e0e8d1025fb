// What lands in each plane of a band stack: the band, its 16-bit count and its reflectance, for
// capture groups whose bands each show one known radiance (every expected value below is worked out
// by hand from those radiances).

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <memory>
#include <stdexcept>

#include "capture/capture_group.hpp"
#include "capture/listing.hpp"
#include "formats/geotiff_stack.hpp"
#include "products/band_stacks.hpp"
#include "support/known_radiance.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::KnownRadiances;

// The frame centre: every band's default homography brings band data there.
constexpr int kRow = 300, kCol = 400;

struct KnownFlight {
  testing::TempDir dir;
  StackStageInputs inputs;

  KnownFlight(Mode mode, const KnownRadiances& L) {
    const int channel_num = mode == Mode::kAllBand ? 5 : 3;
    const fs::path input = dir / "input";
    fs::create_directories(input);
    testing::write_known_group(input, "KV730_0001", channel_num, L);
    testing::write_flat_field(dir / "flatfield.bin");
    inputs.captures = read_capture_groups(input, mode);
    inputs.radiance_folder = dir / "out" / "radiance";
    inputs.flat_field = dir / "flatfield.bin";
    inputs.mode = mode;
    inputs.output_folder = dir / "out";
    inputs.exiftool = place_exiftool(dir.path());
  }
  std::vector<cv::Mat> counts() const {
    return read_stack_counts(inputs.radiance_folder / "KV730_0001_Multi.tif");
  }
};

double reflectance_at(const fs::path& stack, int band, int row, int col) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> file(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER));
  if (!file) throw std::runtime_error("cannot open " + stack.string());
  double value = 0;
  if (file->GetRasterBand(band + 1)->RasterIO(GF_Read, col, row, 1, 1, &value, 1, 1, GDT_Float64, 0,
                                              0) != CE_None) {
    throw std::runtime_error("cannot read " + stack.string());
  }
  return value;
}

// Acquisition order 750, 761, 778, 450, 720, 555, 660, 840 (then NIR01's unused 840 nm): every band
// different, one above 1, one below 0 and one at exactly half of the count range.
const KnownRadiances kRadiance{1.7, 0.5, -0.0156, 0.11, 0.23, 0.31, 0.43, 0.59, 0.47};

TEST(StackPlanes, AllBandPlanesCountsAndReflectances) {
  KnownFlight flight(Mode::kAllBand, kRadiance);
  flight.inputs.reflectance = ReflectanceInputs{flight.dir / "out" / "reflectance",
                                                {4.0, 0.8, 0.5, 0.2, 0.4, 0.5, 0.6, 0.9},
                                                {0.5, 0.3, 0.5, 0.4, 0.45, 0.42, 0.48, 0.55}};
  NullProgress progress;
  cal_Image(flight.inputs, progress);

  struct Plane {
    const char* band;
    std::uint16_t count;  // radiance clipped to [0, 1], times 65535, truncated
    double reflectance;   // clipped radiance / panel radiance x standard reflectance
  };
  const Plane planes[] = {
      {"450 nm (NIR01 first)", 7208, 0.11 / 0.2 * 0.4},    // 7208.85
      {"555 nm (NIR02 first)", 20315, 0.31 / 0.5 * 0.42},  // 20315.85
      {"660 nm (NIR02 second)", 28180, 0.43 / 0.6 * 0.48},
      {"720 nm (NIR01 second)", 15073, 0.23 / 0.4 * 0.45},
      {"750 nm, radiance 1.7", 65535, 1.0 / 4.0 * 0.5},  // from the clipped 1, not from 1.7
      {"761 nm, radiance 0.5", 32767, 0.5 / 0.8 * 0.3},  // 32767.5
      {"778 nm, negative radiance", 0, 0.0},
      {"840 nm (NIR02 third)", 38665, 0.59 / 0.9 * 0.55},
  };
  const auto counts = flight.counts();
  ASSERT_EQ(counts.size(), 8u);
  const fs::path reflectance = flight.inputs.reflectance->folder / "KV730_0001_Multi.tif";
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(::testing::Message() << "plane " << p << ": " << planes[p].band);
    EXPECT_EQ(counts[p].at<std::uint16_t>(kRow, kCol), planes[p].count);
    EXPECT_NEAR(reflectance_at(reflectance, p, kRow, kCol), planes[p].reflectance, 1e-6);
  }
}

// The stack stage divides the 761 nm radiance by the grey-panel image relative to its centre-block
// mean first, and takes the 3 x 3 median of the quotient after. Four isolated bright pixels in the
// 6 x 6 block (rows and columns 297 to 302 and 397 to 402 for the centre (400.5, 300.5)) make the
// order matter: the block mean before the median is (32 x 0.5 + 4 x 5) / 36 = 1, so the
// normalisation is 0.5 / 1 everywhere once the median has removed the bright pixels. Filtering
// first would give a block mean of 0.5 and a normalisation of 1.
TEST(StackPlanes, GreyPanelNormalisationDividesBeforeTheMedian) {
  KnownFlight flight(Mode::kThreeBand, {0.5, 0.23, 0.5, 0, 0, 0, 0, 0, 0});
  CaptureFile grey = testing::single_band_capture("761nm", 0.5);
  for (const cv::Point bright :
       {cv::Point(398, 298), cv::Point(401, 298), cv::Point(398, 301), cv::Point(401, 301)}) {
    grey.counts.at<std::uint16_t>(bright) = testing::known_count(5.0);
  }
  const fs::path grey_path = flight.dir / "grey_761nm.tif";
  write_capture_file(grey_path, grey);
  flight.inputs.grey_panel = grey_path;
  NullProgress progress;
  cal_Image(flight.inputs, progress);
  const auto counts = flight.counts();
  ASSERT_EQ(counts.size(), 3u);
  // 0.23 / 0.5 = 0.46, 30146.1 counts, at the bright pixels as elsewhere.
  for (const cv::Point at : {cv::Point(kCol, kRow), cv::Point(398, 298), cv::Point(10, 590)}) {
    EXPECT_EQ(counts[1].at<std::uint16_t>(at), 30146) << at;
  }
}

}  // namespace
}  // namespace radcal
