#include "products/exiftool_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "common/error.hpp"
#include "products/exiftool_placement.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

fs::path small_tiff(const testing::TempDir& dir) {
  const auto path = dir / "stack.tif";
  cv::imwrite(path.string(), cv::Mat(4, 6, CV_16UC1, cv::Scalar(1000)));
  return path;
}

TEST(ExifToolProcess, RunsCommandsInOneProcessAndReportsEachStatus) {
  testing::TempDir dir;
  const auto tiff = small_tiff(dir);
  ExifToolProcess exiftool("exiftool", std::nullopt, {"-n"});

  EXPECT_EQ(
      exiftool.execute({"-Make=Velmora", "-Orientation=1", "-overwrite_original", tiff.string()})
          .status,
      0);
  const auto read = exiftool.execute({"-s3", "-Make", "-Orientation", tiff.string()});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "Velmora\n1\n");

  const auto missing = exiftool.execute({"-Make=X", (dir / "missing.tif").string()});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.errors.find("missing.tif"), std::string::npos);
  // The process is still usable after a failed command.
  EXPECT_EQ(exiftool.execute({"-s3", "-Make", tiff.string()}).output, "Velmora\n");
}

TEST(ExifToolProcess, RefusesArgumentsThatWouldSplitOrVanishInTheArgumentStream) {
  testing::TempDir dir;
  ExifToolProcess exiftool("exiftool", std::nullopt);
  for (const std::string bad : {"-Make=a\nb", "-Make=a\rb", "# comment", " leading", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(exiftool.execute({bad, small_tiff(dir).string()}), Error);
  }
}

TEST(ExifToolProcess, ProgramThatCannotStartIsAnError) {
  EXPECT_THROW(ExifToolProcess("/nonexistent/exiftool", std::nullopt), Error);
}

TEST(ExifToolProcess, ConfigurationDefinesTheSixDlsTags) {
  testing::TempDir dir;
  const auto tiff = small_tiff(dir);
  const auto where = place_exiftool(dir.path());
  ASSERT_TRUE(fs::exists(where.config_path));
  ExifToolProcess exiftool("exiftool", where.config_path);
  const auto write =
      exiftool.execute({"-XMP-DLS:Yaw=12.0", "-XMP-DLS:Pitch=-0.5", "-XMP-DLS:Roll=0.75",
                        "-XMP-DLS:RelativeAltitude=120.0", "-XMP-DLS:Serial=KV7300123456",
                        "-XMP-DLS:STD=bas", "-overwrite_original", tiff.string()});
  ASSERT_EQ(write.status, 0) << write.errors;
  const auto read = exiftool.execute({"-s3", "-XMP-DLS:Yaw", "-XMP-DLS:Pitch", "-XMP-DLS:Roll",
                                      "-XMP-DLS:RelativeAltitude", "-XMP-DLS:Serial",
                                      "-XMP-DLS:STD", tiff.string()});
  EXPECT_EQ(read.output, "12.0\n-0.5\n0.75\n120.0\nKV7300123456\nbas\n");

  // Without the configuration the group is unknown and the call fails.
  ExifToolProcess plain("exiftool", std::nullopt);
  EXPECT_NE(plain.execute({"-XMP-DLS:Yaw=1", "-overwrite_original", tiff.string()}).status, 0);
}

TEST(ExifToolPlacement, RestoresAMissingConfigurationAndKeepsAnExistingOne) {
  testing::TempDir dir;
  const auto first = place_exiftool(dir.path());
  EXPECT_EQ(first.config_path, dir / "exiftool_config");
  EXPECT_EQ(first.exiftool_path, "exiftool");
  { std::ofstream(first.config_path) << "1;\n"; }
  place_exiftool(dir.path());
  std::ifstream in(first.config_path);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "1;\n");
}

}  // namespace
}  // namespace radcal
