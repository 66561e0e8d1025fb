#include "products/band_stacks.hpp"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <fstream>
#include <sstream>

#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "common/error.hpp"
#include "products/stack_file.hpp"
#include "sim/capture_writer.hpp"
#include "sim/simulator.hpp"
#include "support/recording_progress.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// A small three-band flight whose second 750 nm image shows nothing but a flat grey.
struct FlightWithFeaturelessBand {
  testing::TempDir dir;
  StackStageInputs inputs;

  FlightWithFeaturelessBand() {
    sim::SimulateOptions options;
    options.out = dir / "flight";
    options.captures = 2;
    options.mode = kThreeBand;
    options.lines = 1;
    NullProgress quiet;
    sim::simulate_flight(options, quiet);

    const fs::path flat = options.out / "input" / "KV730_0002_750nm.tif";
    const TagTable tags = getInfo(flat);
    CaptureFile capture = example_capture("750nm");
    capture.xmp_packet = tags.bytes("XMLPacket");
    capture.counts = cv::Mat(1280, 1080, CV_16UC1, cv::Scalar(20000));
    write_capture_file(flat, capture);

    inputs.input_folder = options.out / "input";
    inputs.radiance_folder = dir / "out" / "radiance";
    inputs.reflectance_folder = dir / "out" / "reflectance";
    inputs.NU_input_path = options.out / "flatfield.bin";
    inputs.channel_num = kThreeBand;
    inputs.panel_radiance = {0.2, 0.05, 0.2};
    inputs.standard_reflectance = {0.5, 0.5, 0.5, 1, 1, 1, 1, 1};
    inputs.output_folder = dir / "out";
    inputs.exiftool = place_exiftool(dir.path());
  }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CalImage, FeaturelessBandIsLoggedAndAlignedWithTheLastGoodHomography) {
  FlightWithFeaturelessBand flight;
  testing::RecordingProgress progress;
  const StackStageResult result = cal_Image(flight.inputs, progress);

  const std::string log = read_all(flight.inputs.radiance_folder / "error.log");
  const std::size_t fixed = log.find("]  KV730_0002_750nm配准精度过低!\n");
  EXPECT_NE(fixed, std::string::npos) << log;
  EXPECT_EQ(log.find("KV730_0001_750nm"), std::string::npos) << log;
  // The line naming outcome and counts follows the fixed one; a flat image has no descriptors,
  // so the band keeps group 1's estimate.
  const std::string detail = " 750nm 配准回退: no descriptors (reference descriptors ";
  const std::size_t named = log.find("]  KV730_0002" + detail);
  EXPECT_GT(named, fixed) << log;
  EXPECT_NE(log.find("other descriptors 0, good matches 0, inliers 0); 改用 KV730_0001\n", named),
            std::string::npos)
      << log;
  EXPECT_NE(progress.status.find("-> KV730_0002" + detail), std::string::npos) << progress.status;
  EXPECT_EQ(progress.labels, (std::vector<std::string>{"50%", "100%"}));

  ASSERT_EQ(result.groups.size(), 2u);
  ASSERT_EQ(result.groups[1].bands.size(), 2u);
  const BandRegistration& first = result.groups[0].bands[0];
  const BandRegistration& flat = result.groups[1].bands[0];
  EXPECT_EQ(first.report.outcome, RegistrationOutcome::estimated);
  EXPECT_EQ(first.fallback, "");
  EXPECT_EQ(flat.band, "750nm");
  EXPECT_EQ(flat.report.outcome, RegistrationOutcome::no_descriptors);
  EXPECT_EQ(flat.fallback, "KV730_0001");
  EXPECT_EQ(flat.homography, first.homography);
  EXPECT_EQ(result.groups[1].bands[1].report.outcome, RegistrationOutcome::estimated);
  // Stacks in the order written, error.log when its first line went in, gps.txt last.
  const fs::path& rad = flight.inputs.radiance_folder;
  const fs::path& ref = *flight.inputs.reflectance_folder;
  EXPECT_EQ(result.products,
            (std::vector<fs::path>{rad / "KV730_0001_Multi.tif", ref / "KV730_0001_Multi.tif",
                                   rad / "error.log", rad / "KV730_0002_Multi.tif",
                                   ref / "KV730_0002_Multi.tif",
                                   flight.inputs.output_folder / "gps.txt"}));

  const auto radiance = read_stack_counts(flight.inputs.radiance_folder / "KV730_0002_Multi.tif");
  ASSERT_EQ(radiance.size(), 3u);
  // The flat 750 nm image still lands on the frame through group 1's homography.
  EXPECT_GT(cv::countNonZero(radiance[0]), 400000);
  EXPECT_TRUE(fs::exists(flight.inputs.output_folder / "gps.txt"));

  GDALAllRegister();
  std::unique_ptr<GDALDataset> reflectance(GDALDataset::Open(
      (*flight.inputs.reflectance_folder / "KV730_0002_Multi.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(reflectance);
  EXPECT_EQ(reflectance->GetRasterCount(), 3);
  EXPECT_EQ(reflectance->GetRasterBand(1)->GetRasterDataType(), GDT_Float64);
}

TEST(CalImage, IncompleteCaptureGroupIsRefusedBeforeAnyStack) {
  FlightWithFeaturelessBand flight;
  fs::remove(flight.inputs.input_folder / "KV730_0002_778nm.tif");
  testing::RecordingProgress progress;
  EXPECT_THROW(cal_Image(flight.inputs, progress), Error);
  EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0001_Multi.tif"));
}

}  // namespace
}  // namespace radcal
