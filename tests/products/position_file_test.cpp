/*
 * Checks gps.txt as write_POS_txt writes it from the capture groups read from a folder: one
 * fixed-width line per group, with the position taken from the group's first file and the line
 * naming the group's SIF image. A group whose first file has no GPS directory is refused before
 * gps.txt changes. The last test checks the time-stamped lines that write_to_log appends to
 * error.log.
 */
#include "products/position_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture_group.hpp"
#include "common/error.hpp"
#include "products/error_log.hpp"
#include "sim/capture_writer.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

TEST(PositionFile, OneLinePerGroupFromItsFirstFileInTheFixedLayout) {
  testing::TempDir dir;
  for (int g = 1; g <= 2; ++g) {
    for (const std::string tag : {"750nm", "761nm", "778nm"}) {
      CaptureFile capture = example_capture(tag);
      // Only group 2's 750 nm file is changed, so its values showing up in the second line prove
      // that the position comes from the first file, not the other bands.
      if (g == 2 && tag == "750nm") {
        capture.gps->latitude_ref = "S";  // the hemisphere is not applied
        capture.gps->latitude = {Rational{10, 1}, Rational{30, 1}, Rational{0, 1}};
        capture.gps->longitude = {Rational{114, 1}, Rational{0, 1}, Rational{36, 1}};
        capture.gps->altitude = Rational{12025, 100};
      }
      write_capture_file(dir / ("KV730_000" + std::to_string(g) + "_" + tag + ".tif"), capture);
    }
  }
  write_POS_txt(read_capture_groups(dir.path(), Mode::kThreeBand), dir.path());
  // Fields are seven blanks plus the value, with six decimals and three zero fields at the end.
  // For group 2, longitude 114 + 0/60 + 36/3600 = 114.010000. Latitude 10 + 30/60 = 10.500000,
  // which stays positive despite "S". Altitude 12025/100 = 120.250000.
  EXPECT_EQ(testing::read_file(dir / "gps.txt"),
            "       KV730_0001_SIF.tif       114.312686       30.503428       142.500000"
            "       0.000000       0.000000       0.000000\n"
            "       KV730_0002_SIF.tif       114.010000       10.500000       120.250000"
            "       0.000000       0.000000       0.000000\n");
}

// Two days whose numbering restarted: each exposure's line names its own SIF image, as the SIF
// stage names it, not "KV730_0001_SIF.tif" twice.
TEST(PositionFile, ExposuresSharingACapturePrefixNameTheirOwnSifImages) {
  testing::TempDir dir;
  // Both days use the same prefix and number KV730_0001, so only the day in parentheses tells the
  // two groups apart.
  for (const std::string day : {"(2024-06-21)", "(2024-06-22)"}) {
    for (const std::string tag : {"750nm", "761nm", "778nm"}) {
      write_capture_file(dir / ("KV730_0001_" + day + "_" + tag + ".tif"), example_capture(tag));
    }
  }
  write_POS_txt(read_capture_groups(dir.path(), Mode::kThreeBand), dir.path());
  const std::string text = testing::read_file(dir / "gps.txt");
  // Captures the image name from each line that has three decimal numbers followed by three zero
  // fields.
  const std::regex entry(
      R"( +(\S+) +[0-9.]+ +[0-9.]+ +[0-9.]+ +0\.000000 +0\.000000 +0\.000000\n)");
  std::vector<std::string> entries;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it)
    entries.push_back((*it)[1]);
  EXPECT_EQ(entries, (std::vector<std::string>{"KV730_0001_(2024-06-21)_SIF.tif",
                                               "KV730_0001_(2024-06-22)_SIF.tif"}))
      << text;
}

// The positions are read with the flight, before any product: a first file without its GPS
// directory is refused naming it, and an earlier gps.txt stays as it was.
TEST(PositionFile, AGroupWithoutItsPositionIsRefusedBeforeGpsTxtIsTouched) {
  testing::TempDir dir;
  // This earlier text must survive, showing the refusal comes before gps.txt is opened for
  // writing.
  std::ofstream(dir / "gps.txt") << "earlier\n";
  for (const std::string tag : {"750nm", "761nm", "778nm"}) {
    CaptureFile capture = example_capture(tag);
    // Only the first band lacks its GPS directory; the Error must name that file.
    if (tag == "750nm") capture.gps.reset();
    write_capture_file(dir / ("KV730_0001_" + tag + ".tif"), capture);
  }
  try {
    write_POS_txt(read_capture_groups(dir.path(), Mode::kThreeBand), dir.path());
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), dir / "KV730_0001_750nm.tif") << e.what();
  }
  EXPECT_EQ(testing::read_file(dir / "gps.txt"), "earlier\n");
}

TEST(ErrorLog, AppendsTimeStampedLinesAcrossCalls) {
  testing::TempDir dir;
  write_to_log("KV730_0001_750nm配准精度过低!", dir / "error.log");
  write_to_log("second", dir / "error.log");
  // Each line is the time in brackets, two blanks, then the message; the message may hold
  // non-ASCII text.
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]  (KV730_0001_750nm配准精度过低!|second)\n)");
  const std::string text = testing::read_file(dir / "error.log");
  // Splitting after the first line break and matching both halves shows the second call appended a
  // line instead of replacing the file.
  const auto first_end = text.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(text.substr(0, first_end), line)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(first_end), line)) << text;
}

}  // namespace
}  // namespace radcal
