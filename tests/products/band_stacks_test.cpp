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
  cal_Image(flight.inputs, progress);

  const std::string log = read_all(flight.inputs.radiance_folder / "error.log");
  EXPECT_NE(log.find("]  KV730_0002_750nm配准精度过低!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("KV730_0001_750nm"), std::string::npos) << log;
  EXPECT_EQ(progress.labels, (std::vector<std::string>{"50%", "100%"}));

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

TEST(CalImage, RefusesAGroupItCannotStandOnBeforeAnyStack) {
  const struct {
    const char* name;
    void (*change)(const fs::path& input);
    std::string message;  // after the input folder
  } cases[] = {
      // Two 750 nm files in one group would run one band model on two threads.
      {"a band twice, one missing",
       [](const fs::path& input) {
         fs::rename(input / "KV730_0002_778nm.tif", input / "KV730_0002_750nm_750nm.tif");
       },
       ": capture group KV730_0002 has no 778nm file"},
      {"a band image of the wrong size",
       [](const fs::path& input) {
         const fs::path file = input / "KV730_0001_778nm.tif";
         CaptureFile capture = example_capture("778nm");
         capture.xmp_packet = getInfo(file).bytes("XMLPacket");
         capture.counts = cv::Mat(1280, 1000, CV_16UC1, cv::Scalar(9000));
         write_capture_file(file, capture);
       },
       "/KV730_0001_778nm.tif: the image is 1280 x 1000 (rows x columns); a 778nm image is "
       "1280 x 1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightWithFeaturelessBand flight;
    c.change(flight.inputs.input_folder);
    testing::RecordingProgress progress;
    try {
      cal_Image(flight.inputs, progress);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find(flight.inputs.input_folder.string() + c.message), 0u)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0001_Multi.tif"));
    EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0002_Multi.tif"));
  }
}

}  // namespace
}  // namespace radcal
