// The tags georeferencing reads from an exposure's first file, read once with the group: the
// height above the take-off ground and the attitude, refused naming the file and the tag when
// missing or not a number; the hemisphere of the GPS position.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capture/capture_group.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "sim/capture_writer.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// Replaces the first `from` in the XMP packet by `to`.
void edit_packet(CaptureFile& capture, const std::string& from, const std::string& to) {
  // Copying the packet into a string lets find and replace work on it; only the first match of
  // `from` is replaced, and if `from` is absent the assertion fails and returns from this helper
  // with the packet unchanged.
  std::string text(capture.xmp_packet->begin(), capture.xmp_packet->end());
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  capture.xmp_packet = Bytes(text.begin(), text.end());
}

TEST(ExposureTags, AMissingOrUnreadableGeometryTagIsRefusedNamingFileAndTag) {
  // Each case spoils one geometry tag in the first file and gives the message id and tag text that
  // the refusal must carry.
  struct Case {
    const char* what;
    std::function<void(CaptureFile&)> spoil;
    MessageId id;
    const char* tag;
  };
  const Case cases[] = {
      {"no relative altitude",
       [](CaptureFile& c) { edit_packet(c, "<Camera:RelativeAltitude>", "<Camera:Altitude>"); },
       MessageId::xmp_tag_not_found, "<Camera:RelativeAltitude>"},
      {"a relative altitude in words",
       [](CaptureFile& c) { edit_packet(c, ">120.0</Camera:RelativeAltitude>", ">high</X>"); },
       MessageId::xmp_value_not_decimal, "<Camera:RelativeAltitude>"},
      {"a pitch that is no number",
       [](CaptureFile& c) { edit_packet(c, ">-1.25</DLS:Pitch>", ">n/a</DLS:Pitch>"); },
       MessageId::xmp_value_not_decimal, "<DLS:Pitch>"},
      {"no roll", [](CaptureFile& c) { edit_packet(c, "<DLS:Roll>", "<DLS:Rol>"); },
       MessageId::xmp_tag_not_found, "<DLS:Roll>"},
      {"an empty yaw", [](CaptureFile& c) { edit_packet(c, ">92.5</DLS:Yaw>", "></DLS:Yaw>"); },
       MessageId::xmp_value_not_decimal, "<DLS:Yaw>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // The whole exposure is written first, then only its first file is rewritten with the spoiled
    // packet, because the tags are read from that file alone.
    const auto files = write_example_exposure(dir.path(), "KV730_0001", Mode::kThreeBand);
    CaptureFile first = example_capture("750nm");
    c.spoil(first);
    write_capture_file(files.front(), first);
    try {
      read_capture_groups(dir.path(), Mode::kThreeBand);
      // This is a non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      // A null message here is fatal and ends the whole test, not just this case.
      ASSERT_NE(e.message(), nullptr) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << e.what();
      EXPECT_EQ(e.file(), files.front());
      // The detail starts with the tag in angle brackets, for example "<DLS:Pitch>".
      EXPECT_TRUE(e.message()->detail.starts_with(c.tag)) << e.message()->detail;
    }
  }
}

TEST(ExposureTags, HeightAndHemispheresAreRead) {
  testing::TempDir dir;
  // The same altitude goes into the written exposure and into the rewritten first file; 87.25 is
  // exact in binary, so the double comparison below can be exact.
  const auto files = write_example_exposure(dir.path(), "KV730_0001", Mode::kThreeBand,
                                            {{"RELATIVE_ALTITUDE_M", "87.25"}});
  CaptureFile first = example_capture("750nm", {{"RELATIVE_ALTITUDE_M", "87.25"}});
  // The S and W references become signs of -1, while the stored coordinates stay positive
  // magnitudes.
  first.gps->latitude_ref = "S";
  first.gps->longitude_ref = "W";
  write_capture_file(files.front(), first);
  const ExposureTags t = read_capture_groups(dir.path(), Mode::kThreeBand).front().tags;
  EXPECT_EQ(t.relative_altitude, 87.25);
  EXPECT_EQ(t.lat_sign, -1);
  EXPECT_EQ(t.lon_sign, -1);
  EXPECT_GT(t.lat, 0);  // the magnitude as written; the sign apart
  // With the sign applied the latitude is about -30.5034278.
  EXPECT_NEAR(t.lat * t.lat_sign, -(30.5 + 12.34 / 3600), 1e-9);
  EXPECT_NEAR(t.lon * t.lon_sign, -(114.3 + 45.67 / 3600), 1e-9);
}

}  // namespace
}  // namespace radcal
