// Runs the built radcal program on capture files and reads its TIFF back.

#include <gdal_priv.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using ::testing::HasSubstr;

// Holds the shell's decoded exit status and what the program wrote to standard error; its standard
// output is thrown away.
struct ProgramRun {
  int status;
  std::string err;
};

// Standard error goes to stderr.txt in the test folder, which each call overwrites, so `err` holds
// only this run's messages. std::system returns a wait status: a normal exit gives its code, and
// any other end, such as a signal, gives -1.
ProgramRun run_radcal(const testing::TempDir& dir, const std::string& arguments) {
  const auto err_file = dir / "stderr.txt";
  std::ostringstream command;
  command << '"' << RADCAL_EXE << "\" " << arguments << " 2>\"" << err_file.string()
          << "\" >/dev/null";
  const int raw = std::system(command.str().c_str());
  std::ifstream in(err_file);
  std::stringstream err;
  err << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err.str()};
}

struct Band {
  std::string description;
  cv::Mat values;
};

// Returns an empty vector when GDAL cannot open the file, so a caller's band-count assertion fails
// instead of crashing. Float32 bands come back as CV_32F and every other type as CV_64F, with each
// band's description kept, so tests can check plane names and storage type.
std::vector<Band> read_tiff(const std::filesystem::path& path) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.string().c_str(), GDAL_OF_RASTER));
  if (!dataset) return {};
  std::vector<Band> bands;
  for (int b = 1; b <= dataset->GetRasterCount(); ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    const int type = band->GetRasterDataType() == GDT_Float32 ? CV_32F : CV_64F;
    cv::Mat values(dataset->GetRasterYSize(), dataset->GetRasterXSize(), type);
    // GDAL bands are numbered from 1; pixel and line spacing of 0 ask for tightly packed rows that
    // match the cv::Mat layout.
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, values.cols, values.rows, values.data, values.cols,
                             values.rows, band->GetRasterDataType(), 0, 0),
              CE_None);
    bands.push_back({band->GetDescription(), values});
  }
  return bands;
}

// Wraps the path in double quotes so it stays one argument on the shell command line.
std::string quoted(const std::filesystem::path& path) {
  std::string text(1, '"');
  text.append(path.string());
  text.push_back('"');
  return text;
}

// The mosaic file must come back as four planes named L1, L2, L3 and G, each equal to what the
// library's TR460_cal_L gives for the same file.
TEST(RadianceCommand, WritesTheFourPlanesOfAMosaicFile) {
  testing::TempDir dir;
  CaptureFile capture = example_capture("NIR02");
  // Random counts between 200 and 5000 make a wrong or swapped plane show up as a difference.
  cv::randu(capture.counts, 200, 5000);
  write_capture_file(dir / "KV730_0001_NIR02.tif", capture);

  const ProgramRun run = run_radcal(
      dir, "radiance " + quoted(dir / "KV730_0001_NIR02.tif") + " --out " + quoted(dir / "L.tif"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Band> bands = read_tiff(dir / "L.tif");
  ASSERT_EQ(bands.size(), 4u);
  const MosaicRadiance expected =
      TR460_cal_L(dir / "KV730_0001_NIR02.tif", read_TR460_xmp(dir / "KV730_0001_NIR02.tif"));
  const cv::Mat* planes[] = {&expected.L1, &expected.L2, &expected.L3, &expected.G};
  const char* names[] = {"L1", "L2", "L3", "G"};
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(bands[b].description, names[b]);
    ASSERT_EQ(bands[b].values.type(), CV_64F);
    // NORM_INF of 0 means every pixel matches exactly, not just within a tolerance.
    EXPECT_EQ(cv::norm(bands[b].values, *planes[b], cv::NORM_INF), 0.0) << names[b];
  }
}

TEST(RadianceCommand, SingleBandFileWithAndWithoutFlatFieldAndARecordFromAnotherFile) {
  testing::TempDir dir;
  write_capture_file(dir / "KV730_0001_761nm.tif", example_capture("761nm"));
  // The second file has its own exposure time, but its record is read from the first file through
  // --record-from, so the expected radiance uses that first file's record.
  CaptureFile capture = example_capture("761nm", {{"EXPOSURE_TIME_S", "0.004"}});
  cv::randu(capture.counts, 200, 5000);
  write_capture_file(dir / "KV730_0002_761nm.tif", capture);
  {
    std::ofstream flat(dir / "flat.bin", std::ios::binary);
    // Raw float32 values written in host byte order, with every pixel set to 0.9.
    const std::vector<float> ones(601 * 800, 0.9f);  // little-endian hosts only, as the test runs
    flat.write(reinterpret_cast<const char*>(ones.data()), ones.size() * sizeof(float));
  }
  const SingleBandRecord record = read_KV730_xmp(dir / "KV730_0001_761nm.tif", Sensor::k761nm);
  struct Case {
    const char* name;
    std::string flat_option;
    int type;
    std::optional<cv::Mat> flat_field;
  };
  // With a flat field the output is CV_32F and the expected value uses the flat field read back
  // from the file; without one it is CV_64F and is computed with no flat field.
  const Case cases[] = {
      {"flat field", " --flat-field " + quoted(dir / "flat.bin"), CV_32F,
       read_bin(dir / "flat.bin")},
      {"vignetting", "", CV_64F, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same L.tif, which the next case overwrites.
    const ProgramRun run =
        run_radcal(dir, "radiance " + quoted(dir / "KV730_0002_761nm.tif") + " --record-from " +
                            quoted(dir / "KV730_0001_761nm.tif") + c.flat_option + " --out " +
                            quoted(dir / "L.tif"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Band> bands = read_tiff(dir / "L.tif");
    ASSERT_EQ(bands.size(), 1u);
    ASSERT_EQ(bands[0].values.type(), c.type);
    const cv::Mat expected = KV730_cal_L(dir / "KV730_0002_761nm.tif", c.flat_field, record);
    EXPECT_EQ(cv::norm(bands[0].values, expected, cv::NORM_INF), 0.0);
  }
}

TEST(RadianceCommand, RefusalsLeaveNoOutput) {
  testing::TempDir dir;
  write_capture_file(dir / "KV730_0001_750nm.tif", example_capture("750nm"));
  write_capture_file(dir / "KV730_0001_778nm.tif", example_capture("778nm"));
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  };
  // Each refusal must exit with 1 and name the cause: the mismatched record file, the 761nm-only
  // rule, or the output path whose folder is missing.
  const Case cases[] = {
      {"record of another band",
       quoted(dir / "KV730_0001_750nm.tif") + " --record-from " +
           quoted(dir / "KV730_0001_778nm.tif") + " --out " + quoted(dir / "L.tif"),
       "KV730_0001_778nm.tif"},
      {"flat field on a 750nm file",
       quoted(dir / "KV730_0001_750nm.tif") + " --flat-field " +
           quoted(dir / "KV730_0001_778nm.tif") + " --out " + quoted(dir / "L.tif"),
       "761nm files only"},
      {"missing output folder",
       quoted(dir / "KV730_0001_750nm.tif") + " --out " + quoted(dir / "missing" / "L.tif"),
       "L.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_radcal(dir, "radiance " + c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // A refused run leaves neither the output file nor a partial file in the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "L.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "L.tif.partial"));
  }
}

}  // namespace
}  // namespace radcal
