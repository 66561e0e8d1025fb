// What a run refuses, and how it names it: a capture whose header claims a size no sensor gives,
// a temporary folder that cannot be used, a capture file missing or a folder in its place, and
// something in the way of a product folder. Each message names the whole path of what is wrong;
// the checks on disk come before any work, in the same words whichever options are on.

#include "app/run_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "app/stages.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "fluorescence/sif.hpp"
#include "irradiance/dis.hpp"
#include "panel/panel_registration.hpp"
#include "products/band_stacks.hpp"
#include "products/exiftool_placement.hpp"
#include "radiometry/mosaic.hpp"
#include "radiometry/single_band.hpp"
#include "sim/capture_writer.hpp"
#include "support/error_text.hpp"
#include "support/recording_progress.hpp"
#include "support/silent_ui.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

// Capture files of whole three-band exposures, a few pixels each: before any work only their
// names and tags are read.
fs::path write_flight(const fs::path& dir) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  for (const char* prefix : {"KV730_0001", "KV730_0002", "KV730_0003"}) {
    for (const char* tag : {"750nm", "761nm", "778nm"}) {
      CaptureFile capture = example_capture(tag);
      capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));
      write_capture_file(in / (std::string(prefix) + "_" + tag + ".tif"), capture);
    }
  }
  return in;
}

Settings run_settings(const fs::path& dir) {
  Settings settings;
  settings.tif_input_path = write_flight(dir);
  settings.tif_output_path = dir / "out";
  fs::create_directories(dir / "out");
  settings.NU_input_path = dir / "flat.bin";
  settings.radiation_f = 0;
  settings.DIS_out = 0;
  settings.SIF_out = 0;
  return settings;
}

// Rewrites ImageWidth and ImageLength in the first directory of a little-endian TIFF, as a
// damaged or forged header would claim them.
void claim_size(const fs::path& file, std::uint32_t width, std::uint32_t length) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto read = [&](std::streamoff at, int bytes) {
    f.seekg(at);
    std::uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= static_cast<std::uint32_t>(f.get()) << (8 * k);
    return v;
  };
  const std::uint32_t ifd = read(4, 4);
  const std::uint32_t entries = read(ifd, 2);
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::streamoff at = ifd + 2 + 12 * static_cast<std::streamoff>(e);
    const std::uint32_t tag = read(at, 2);
    if (tag != 0x0100 && tag != 0x0101) continue;
    const std::uint32_t value = tag == 0x0100 ? width : length;
    const int bytes = read(at + 2, 2) == 3 ? 2 : 4;  // SHORT or LONG
    f.seekp(at + 8);
    for (int k = 0; k < bytes; ++k) f.put(static_cast<char>((value >> (8 * k)) & 0xFF));
  }
}

fs::path capture_claiming_65535(const fs::path& dir, const std::string& tag) {
  const fs::path file = dir / ("KV730_0001_" + tag + ".tif");
  CaptureFile capture = example_capture(tag);
  capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));
  write_capture_file(file, capture);
  claim_size(file, 65535, 65535);
  return file;
}

// Points one environment variable elsewhere for the life of the object.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// ExifTool placement from a program folder others may write to: its configuration goes to a
// private folder under the temporary directory, with TMPDIR pointing at `temp`.
void place_exiftool_with_temp(const fs::path& dir, const fs::path& temp) {
  const fs::path program = dir / "program";
  fs::create_directories(program);
  fs::permissions(program, fs::perms::all);
  const EnvironmentVariable tmpdir("TMPDIR", temp.string());
  place_exiftool(program);
}

TEST(RunChecks, EachRefusalNamesWhatIsWrongWithItsWholePath) {
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> provoke;
    std::optional<MessageId> id;  // none: accepted
    const char* file;             // relative to the test's folder
    std::string detail;           // checked when not empty
  } cases[] = {
      // A header claiming 65535 x 65535: refused before decoding, with both sizes.
      {"761 nm capture header, flat-field grid",
       [](const fs::path& dir) {
         const fs::path file = capture_claiming_65535(dir, "761nm");
         KV730_cal_L(file, cv::Mat(600, 800, CV_32F, cv::Scalar(0.9)),
                     read_KV730_xmp(file, Sensor::k761nm));
       },
       MessageId::image_wrong_size, "KV730_0001_761nm.tif", "65535 x 65535 / 600 x 800"},
      {"mosaic capture header",
       [](const fs::path& dir) {
         const fs::path file = capture_claiming_65535(dir, "NIR01");
         TR460_cal_L(file, read_TR460_xmp(file));
       },
       MessageId::image_wrong_size, "KV730_0001_NIR01.tif", "65535 x 65535 / 1280 x 1080"},
      {"panel capture header, no size expected",
       [](const fs::path& dir) { read_raw_panel_image(capture_claiming_65535(dir, "750nm")); },
       MessageId::image_header_too_large, "KV730_0001_750nm.tif", "65535 x 65535 / 1280 x 1080"},
      // The temporary folder, where the ExifTool configuration goes when the program's own
      // folder cannot hold it.
      {"TMPDIR missing",
       [](const fs::path& dir) { place_exiftool_with_temp(dir, dir / "no-such-folder"); },
       MessageId::temp_folder_missing, "no-such-folder", "TMPDIR"},
      {"TMPDIR a file",
       [](const fs::path& dir) {
         touch(dir / "a-file");
         place_exiftool_with_temp(dir, dir / "a-file");
       },
       MessageId::temp_folder_not_folder, "a-file", "TMPDIR"},
      {"TMPDIR not writable",
       [](const fs::path& dir) {
         fs::create_directory(dir / "read-only");
         fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
         place_exiftool_with_temp(dir, dir / "read-only");
       },
       MessageId::temp_folder_not_writable, "read-only", "TMPDIR"},
      // Capture files: the file that is not there, or what stands in its place.
      {"a capture file missing",
       [](const fs::path& dir) {
         const Settings s = run_settings(dir);
         fs::remove(dir / "in" / "KV730_0002_761nm.tif");
         read_run_flight(s);
       },
       MessageId::capture_file_missing, "in/KV730_0002_761nm.tif", "KV730_0002"},
      {"a folder named like a capture",
       [](const fs::path& dir) {
         const Settings s = run_settings(dir);
         fs::remove(dir / "in" / "KV730_0003_761nm.tif");
         fs::create_directory(dir / "in" / "KV730_0003_761nm.tif");
         read_run_flight(s);
       },
       MessageId::capture_file_is_folder, "in/KV730_0003_761nm.tif", "KV730_0003"},
      // Product folders: a file in the way of one the run writes, before any work.
      {"a file where the SIF folder goes",
       [](const fs::path& dir) {
         Settings s = run_settings(dir);
         s.DIS_out = s.SIF_out = 1;
         touch(dir / "out" / "SIF图像");
         read_run_flight(s);
       },
       MessageId::product_folder_not_folder, "out/SIF图像", ""},
      {"a file where the reflectance folder goes",
       [](const fs::path& dir) {
         Settings s = run_settings(dir);
         s.radiation_f = 1;
         touch(dir / "out" / "反射率配准图像");
         read_run_flight(s);
       },
       MessageId::product_folder_not_folder, "out/反射率配准图像", ""},
      {"a link to nothing where the radiance folder goes",
       [](const fs::path& dir) {
         const Settings s = run_settings(dir);
         fs::create_symlink(dir / "gone", dir / "out" / "辐亮度配准图像");
         read_run_flight(s);
       },
       MessageId::product_folder_not_folder, "out/辐亮度配准图像", ""},
      {"a file named like the SIF folder when no SIF image is asked for",
       [](const fs::path& dir) {
         const Settings s = run_settings(dir);
         touch(dir / "out" / "SIF图像");
         read_run_flight(s);
       },
       std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Permissions do not hold back the system administrator.
    if (c.id == MessageId::temp_folder_not_writable && ::geteuid() == 0) continue;
    testing::TempDir dir;
    try {
      c.provoke(dir.path());
      EXPECT_FALSE(c.id) << "accepted";
    } catch (const Error& e) {
      ASSERT_TRUE(c.id) << english_text(e);
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, *c.id) << english_text(e);
      EXPECT_EQ(e.message()->file, dir / c.file);
      if (!c.detail.empty()) {
        EXPECT_EQ(e.message()->detail, c.detail);
      }
      // The operator's text names the whole path.
      EXPECT_NE(std::string(e.what()).find((dir / c.file).string()), std::string::npos);
    }
  }
}

// A flight that cannot stand is refused once, before any stage, in one wording, whichever options
// are on: each fault against each option set gives the same catalogue entry and no product folder.
TEST(RunChecks, AFlightThatCannotStandIsRefusedAlikeWhicheverOptionsAreOn) {
  const struct {
    const char* name;
    void (*fault)(const fs::path& in);
    MessageId id;
    const char* file;  // under the input folder; empty: the input folder itself
  } faults[] = {
      {"a capture file missing",
       [](const fs::path& in) { fs::remove(in / "KV730_0002_761nm.tif"); },
       MessageId::capture_file_missing, "KV730_0002_761nm.tif"},
      {"a folder named like a capture",
       [](const fs::path& in) {
         fs::remove(in / "KV730_0003_761nm.tif");
         fs::create_directory(in / "KV730_0003_761nm.tif");
       },
       MessageId::capture_file_is_folder, "KV730_0003_761nm.tif"},
      {"no capture file",
       [](const fs::path& in) {
         for (const auto& entry : fs::directory_iterator(in)) fs::remove(entry.path());
       },
       MessageId::input_folder_no_captures, ""},
      {"a capture that is no image", [](const fs::path& in) { touch(in / "KV730_0002_778nm.tif"); },
       MessageId::tiff_unreadable, "KV730_0002_778nm.tif"},
      {"a first file without its GPS directory",
       [](const fs::path& in) {
         CaptureFile capture = example_capture("750nm");
         capture.counts = cv::Mat(4, 4, CV_16UC1, cv::Scalar(1000));
         capture.gps.reset();
         write_capture_file(in / "KV730_0003_750nm.tif", capture);
       },
       MessageId::gps_directory_missing, "KV730_0003_750nm.tif"},
  };
  const struct {
    const char* name;
    int reflectance, irradiance, sif;
  } options[] = {{"radiance only", 0, 0, 0},
                 {"reflectance", 1, 0, 0},
                 {"irradiance", 0, 1, 0},
                 {"irradiance and SIF", 1, 1, 1}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    testing::TempDir dir;
    Settings settings = run_settings(dir.path());
    // A panel selection the checks before the flight accept; its files are never reached.
    settings.gray_path = std::vector<fs::path>{dir / "p" / "KV730_0009_750nm.tif",
                                               dir / "p" / "KV730_0009_761nm.tif",
                                               dir / "p" / "KV730_0009_778nm.tif"};
    settings.gray_area.groups = PanelRegions{{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    f.fault(*settings.tif_input_path);
    std::optional<std::string> first;
    for (const auto& o : options) {
      SCOPED_TRACE(o.name);
      settings.radiation_f = o.reflectance;
      settings.DIS_out = o.irradiance;
      settings.SIF_out = o.sif;
      testing::SilentUi ui;
      testing::RecordingProgress progress;
      EXPECT_EQ(start_cal(settings, available_run_stages(), ui, progress), RunOutcome::Refused);
      ASSERT_EQ(ui.warnings.size(), 1u);
      if (!first) first = ui.warnings[0];
      EXPECT_EQ(ui.warnings[0], *first);
      EXPECT_FALSE(fs::exists(dir / "out" / "辐亮度配准图像"));
    }
    // The entry itself, read once more without the driver.
    try {
      read_run_flight(settings);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, f.id) << english_text(e);
      const fs::path in = *settings.tif_input_path;
      EXPECT_EQ(e.message()->file, *f.file ? in / f.file : in) << english_text(e);
      EXPECT_EQ(message_text(*e.message()), *first);
    }
  }
}

}  // namespace
}  // namespace radcal
