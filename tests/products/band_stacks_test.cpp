#include "products/band_stacks.hpp"

#include "capture/capture_group.hpp"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "formats/geotiff_stack.hpp"
#include "sim/capture_writer.hpp"
#include "sim/simulator.hpp"
#include "support/error_text.hpp"
#include "support/fake_exiftool.hpp"
#include "support/read_file.hpp"
#include "support/recording_progress.hpp"
#include "support/simulated_flight.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// A small three-band flight whose second 750 nm image shows nothing but a flat grey.
struct FlightWithFeaturelessBand {
  testing::TempDir dir;
  fs::path input;
  StackStageInputs inputs;

  // The stage on the flight as its folder holds it now.
  StackStageResult run(Progress& progress) {
    inputs.captures = read_capture_groups(input, inputs.mode);
    return cal_Image(inputs, progress);
  }

  FlightWithFeaturelessBand() {
    const sim::SimulateOptions options = testing::small_flight(dir / "flight", 2);
    testing::simulate(options);

    const fs::path flat = options.out / "input" / "KV730_0002_750nm.tif";
    const TagTable tags = getInfo(flat);
    CaptureFile capture = example_capture("750nm");
    capture.xmp_packet = tags.bytes("XMLPacket");
    capture.counts = cv::Mat(1280, 1080, CV_16UC1, cv::Scalar(20000));
    write_capture_file(flat, capture);

    input = options.out / "input";
    inputs.radiance_folder = dir / "out" / "radiance";
    inputs.reflectance = ReflectanceInputs{
        dir / "out" / "reflectance", {0.2, 0.05, 0.2}, {0.5, 0.5, 0.5, 1, 1, 1, 1, 1}};
    inputs.flat_field = options.out / "flatfield.bin";
    inputs.mode = Mode::kThreeBand;
    inputs.output_folder = dir / "out";
    inputs.exiftool = place_exiftool(dir.path());
  }
};

TEST(CalImage, FeaturelessBandIsLoggedAndAlignedWithTheLastGoodHomography) {
  FlightWithFeaturelessBand flight;
  testing::RecordingProgress progress;
  const StackStageResult result = flight.run(progress);

  const std::string log = testing::read_file(flight.inputs.radiance_folder / "error.log");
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
  const fs::path& ref = flight.inputs.reflectance->folder;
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
      (flight.inputs.reflectance->folder / "KV730_0002_Multi.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(reflectance);
  EXPECT_EQ(reflectance->GetRasterCount(), 3);
  EXPECT_EQ(reflectance->GetRasterBand(1)->GetRasterDataType(), GDT_Float64);
}

// What a stage run left: every product's bytes by its name below the output folder (error.log
// without its time stamps), the status lines, the progress, and the registration records.
struct StageOutput {
  std::map<std::string, std::string> files;
  std::string status;
  std::vector<double> values;
  std::vector<std::string> labels;
  std::vector<std::string> records;

  static StageOutput of(const StackStageInputs& inputs, const StackStageResult& result,
                        const testing::RecordingProgress& progress) {
    StageOutput out;
    for (const auto& entry : fs::recursive_directory_iterator(inputs.output_folder)) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = testing::read_file(entry.path());
      if (entry.path().filename() == "error.log") {
        bytes = std::regex_replace(bytes, std::regex(R"(\[[0-9: -]+\])"), "[time]");
      }
      out.files[fs::relative(entry.path(), inputs.output_folder).string()] = bytes;
    }
    out.status = progress.status;
    out.values = progress.values;
    out.labels = progress.labels;
    for (const auto& group : result.groups) {
      for (const auto& band : group.bands) {
        std::ostringstream record;
        record << group.prefix << ' ' << band.band << ' ' << sensor_offset(band.sensor) << ' '
               << outcome_name(band.report.outcome) << ' ' << band.report.counts.inliers << ' '
               << cv::Mat(band.homography) << ' ' << band.fallback;
        out.records.push_back(record.str());
      }
    }
    return out;
  }
};

// With OpenCV on two threads the stage computes the next capture group while it writes one; with
// one thread it does one thing after another. Both leave the same bytes, lines and records: an
// all-band flight whose second NIR01 image is flat (a fallback, so error.log and the fallback
// list are in play) and whose three groups reuse the buffers of the first.
TEST(CalImage, OverlappedRunWritesWhatARunOnOneThreadWrites) {
  testing::TempDir dir;
  const sim::SimulateOptions options = testing::small_flight(dir / "flight", 3, Mode::kAllBand);
  testing::simulate(options);
  const fs::path flat = options.out / "input" / "KV730_0002_NIR01.tif";
  CaptureFile capture = example_capture("NIR01");
  capture.xmp_packet = getInfo(flat).bytes("XMLPacket");
  capture.counts = cv::Mat(1280, 1080, CV_16UC1, cv::Scalar(20000));
  write_capture_file(flat, capture);

  const int threads = cv::getNumThreads();
  std::map<int, StageOutput> runs;
  for (const int n : {2, 1}) {
    SCOPED_TRACE(n);
    StackStageInputs inputs;
    const fs::path out = dir / ("out-" + std::to_string(n));
    inputs.captures = read_capture_groups(options.out / "input", Mode::kAllBand);
    inputs.radiance_folder = out / "radiance";
    inputs.reflectance = ReflectanceInputs{out / "reflectance",
                                           {0.2, 0.05, 0.2, 0.1, 0.15, 0.12, 0.14, 0.3},
                                           {0.5, 0.4, 0.45, 0.3, 0.35, 0.5, 0.55, 0.6}};
    inputs.flat_field = options.out / "flatfield.bin";
    inputs.grey_panel = options.out / "greypanel_761nm.tif";
    inputs.mode = Mode::kAllBand;
    inputs.output_folder = out;
    inputs.exiftool = place_exiftool(dir.path());
    cv::setNumThreads(n);
    testing::RecordingProgress progress;
    const StackStageResult result = cal_Image(inputs, progress);
    cv::setNumThreads(threads);
    runs[n] = StageOutput::of(inputs, result, progress);
  }

  const StageOutput& overlapped = runs[2];
  const StageOutput& one_thread = runs[1];
  // Three stacks of each kind, gps.txt and error.log.
  EXPECT_EQ(one_thread.files.size(), 8u);
  ASSERT_TRUE(one_thread.files.count("radiance/error.log"));
  EXPECT_NE(one_thread.files.at("radiance/error.log").find("KV730_0002 NIR01 配准回退"),
            std::string::npos);
  EXPECT_EQ(one_thread.labels, (std::vector<std::string>{"33%", "66%", "100%"}));
  ASSERT_EQ(overlapped.files.size(), one_thread.files.size());
  for (const auto& [name, bytes] : one_thread.files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(overlapped.files.count(name));
    EXPECT_TRUE(overlapped.files.at(name) == bytes) << "the file differs";
  }
  EXPECT_EQ(overlapped.status, one_thread.status);
  EXPECT_EQ(overlapped.values, one_thread.values);
  EXPECT_EQ(overlapped.labels, one_thread.labels);
  EXPECT_EQ(overlapped.records, one_thread.records);
}

TEST(CalImage, IncompleteCaptureGroupIsRefusedBeforeAnyStack) {
  FlightWithFeaturelessBand flight;
  fs::remove(flight.input / "KV730_0002_778nm.tif");
  testing::RecordingProgress progress;
  EXPECT_THROW(flight.run(progress), Error);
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
       "/KV730_0002_778nm.tif: not found: capture group KV730_0002 has no 778nm file"},
      {"a band image of the wrong size",
       [](const fs::path& input) {
         const fs::path file = input / "KV730_0001_778nm.tif";
         CaptureFile capture = example_capture("778nm");
         capture.xmp_packet = getInfo(file).bytes("XMLPacket");
         capture.counts = cv::Mat(1280, 1000, CV_16UC1, cv::Scalar(9000));
         write_capture_file(file, capture);
       },
       "/KV730_0001_778nm.tif: the image has the wrong size (rows x columns, found / expected: "
       "1280 x 1000 / 1280 x 1080)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightWithFeaturelessBand flight;
    c.change(flight.input);
    testing::RecordingProgress progress;
    try {
      flight.run(progress);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(english_text(e).find(flight.input.string() + c.message), 0u) << english_text(e);
    }
    EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0001_Multi.tif"));
    EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0002_Multi.tif"));
  }
}

// The run's calibration comes from the first capture group; a later 761 nm file whose list
// differs gets a status line and an error.log line naming it and the values, and the run goes
// on with its own values.
TEST(CalImage, ACalibrationListUnlikeTheRunsIsToldAndTheRunGoesOn) {
  FlightWithFeaturelessBand flight;
  const fs::path file = flight.input / "KV730_0002_761nm.tif";
  const TagTable tags = getInfo(file);
  const Bytes packet = tags.bytes("XMLPacket");
  std::string text(packet.begin(), packet.end());
  const std::string open = "<Velmora:RadiometricCalibration_NM>";
  const std::size_t from = text.find(open) + open.size();
  const std::size_t to = text.find("</Velmora:RadiometricCalibration_NM>", from);
  ASSERT_NE(to, std::string::npos);
  const std::string run_list = text.substr(from, to - from);
  const std::string run_a0 = run_list.substr(0, run_list.find(','));
  text.replace(from, to - from, "2.5" + run_list.substr(run_list.find(',')));
  CaptureFile capture = example_capture("761nm");
  capture.xmp_packet = Bytes(text.begin(), text.end());
  capture.counts = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
  write_capture_file(file, capture);

  testing::RecordingProgress progress;
  flight.run(progress);
  const std::string line =
      message_text(Message(MessageId::calibration_differs, file,
                           "a0 2.5 / " + shortest_decimal(decimal_value(run_a0)), "761nm"));
  EXPECT_NE(progress.status.find("-> " + line + "\n"), std::string::npos) << progress.status;
  EXPECT_NE(
      testing::read_file(flight.inputs.radiance_folder / "error.log").find("]  " + line + "\n"),
      std::string::npos);
  EXPECT_TRUE(fs::exists(flight.inputs.radiance_folder / "KV730_0002_Multi.tif"));
  // Group 1's files are the run's own: nothing is said of them.
  EXPECT_EQ(progress.status.find("KV730_0001_761nm.tif"), std::string::npos);
}

// Every file of `folder` under a final name: no temporary of a product and nothing ExifTool left.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (is_pending_name(name) || name.ends_with("_exiftool_tmp")) found.push_back(name);
  }
  return found;
}

// A stack under its final name must be whole: every band readable, and tagged unless it is
// named as untagged.
void expect_whole_stack(const fs::path& path, int bands, bool tagged = true) {
  SCOPED_TRACE(path.string());
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetRasterCount(), bands);
  std::vector<double> row(800);
  for (int b = 1; b <= bands; ++b) {
    for (int y = 0; y < 600; ++y) {
      ASSERT_EQ(dataset->GetRasterBand(b)->RasterIO(GF_Read, 0, y, 800, 1, row.data(), 800, 1,
                                                    GDT_Float64, 0, 0),
                CE_None);
    }
  }
  if (tagged) {
    EXPECT_EQ(getInfo(path).text("Model"), "KV730-MULTI");
  }
}

// Writes go to a file system that fills up after `bytes` (a mounted tmpfs), or fail beyond
// `bytes` per file (the file size limit, where mounting is not permitted).
class SmallDisk {
 public:
  static std::unique_ptr<SmallDisk> mount_tmpfs(const fs::path& at, std::size_t bytes) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
    auto disk = std::make_unique<SmallDisk>();
    disk->mounted_ = at;
    return disk;
  }
  static std::unique_ptr<SmallDisk> limit_file_size(std::size_t bytes) {
    auto disk = std::make_unique<SmallDisk>();
    ::getrlimit(RLIMIT_FSIZE, &disk->saved_limit_);
    rlimit limit = disk->saved_limit_;
    limit.rlim_cur = bytes;
    // Beyond the limit a write fails with EFBIG instead of ending the program.
    disk->saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    disk->limited_ = true;
    return disk;
  }
  ~SmallDisk() {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
      ::signal(SIGXFSZ, saved_handler_);
    }
  }

 private:
  fs::path mounted_;
  bool limited_ = false;
  rlimit saved_limit_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// A full disk in the middle of a run stops it with an error naming the product it could not
// write; every product under a final name is whole, the others absent, and no temporary remains.
// The three-band stacks take 2.9 MB (radiance) and 11.5 MB (reflectance), and ExifTool needs a
// second copy of a stack while it rewrites it.
TEST(CalImage, FullDiskLeavesEveryProductWholeOrAbsent) {
  const struct {
    const char* what;
    bool tmpfs;
    std::size_t bytes;
    bool radiance_kept;  // the first radiance stack fits with ExifTool's copy
  } cases[] = {
      {"file size limit 6 MB", false, 6u << 20, true},
      {"tmpfs of 8 MB", true, 8u << 20, true},
      {"tmpfs of 4 MB: no room for ExifTool's copy", true, 4u << 20, false},
  };
  FlightWithFeaturelessBand flight;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = flight.dir / ("out-" + std::to_string(++n));
    flight.inputs.output_folder = out;
    flight.inputs.radiance_folder = out / "radiance";
    flight.inputs.reflectance->folder = out / "reflectance";
    std::unique_ptr<SmallDisk> disk =
        c.tmpfs ? SmallDisk::mount_tmpfs(flight.inputs.output_folder, c.bytes)
                : SmallDisk::limit_file_size(c.bytes);
    if (!disk) {
      std::cout << "[ SKIPPED  ] " << c.what << ": mounting a tmpfs is not permitted here\n";
      continue;
    }
    testing::RecordingProgress progress;
    std::optional<Error> failure;
    try {
      flight.run(progress);
    } catch (const Error& e) {
      failure = e;
    }
    ASSERT_TRUE(failure);
    const fs::path first = "KV730_0001_Multi.tif";
    const fs::path expected_fault = c.radiance_kept ? flight.inputs.reflectance->folder / first
                                                    : flight.inputs.radiance_folder / first;
    EXPECT_EQ(failure->file(), expected_fault) << failure->what();

    EXPECT_EQ(fs::exists(flight.inputs.radiance_folder / first), c.radiance_kept);
    if (c.radiance_kept) expect_whole_stack(flight.inputs.radiance_folder / first, 3);
    EXPECT_FALSE(fs::exists(flight.inputs.reflectance->folder / first));
    EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / "KV730_0002_Multi.tif"));
    EXPECT_EQ(leftovers(flight.inputs.radiance_folder), std::vector<std::string>{});
    EXPECT_EQ(leftovers(flight.inputs.reflectance->folder), std::vector<std::string>{});
  }
}

// A stack's temporary is never listed as a stack, and temporaries of a run killed outright are
// cleared by the next run into the same folders.
TEST(CalImage, TemporariesOfAKilledRunAreNeitherListedNorKept) {
  FlightWithFeaturelessBand flight;
  const pid_t dead = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  fs::create_directories(flight.inputs.radiance_folder);
  const std::string abandoned = ".KV730_0001_Multi.partial-" + std::to_string(dead) + "-a1b2c3.tif";
  std::ofstream(flight.inputs.radiance_folder / abandoned) << "half a stack";
  std::ofstream(flight.inputs.radiance_folder / (abandoned + "_exiftool_tmp")) << "half a copy";
  // What an earlier version left when ExifTool died while rewriting a stack in place.
  std::ofstream(flight.inputs.radiance_folder / "KV730_0002_Multi.tif_exiftool_tmp") << "x";
  EXPECT_EQ(getFileName_KV730_Multi(flight.inputs.radiance_folder), Listing{});

  testing::RecordingProgress progress;
  flight.run(progress);
  EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / abandoned));
  EXPECT_FALSE(fs::exists(flight.inputs.radiance_folder / (abandoned + "_exiftool_tmp")));
  expect_whole_stack(flight.inputs.radiance_folder / "KV730_0002_Multi.tif", 3);
  EXPECT_EQ(getFileName_KV730_Multi(flight.inputs.radiance_folder),
            (Listing{flight.inputs.radiance_folder / "KV730_0001_Multi.tif",
                     flight.inputs.radiance_folder / "KV730_0002_Multi.tif"}));
}

// An ExifTool killed on every call for the second capture group's stacks, and started again each
// time: the stage goes on, every stack takes its final name whole, and the two left untagged are
// named, with how ExifTool ended, in error.log, in the status lines and in the result.
TEST(CalImage, StacksExifToolCannotTagAreKeptWholeAndNamed) {
  FlightWithFeaturelessBand flight;
  const fs::path fake = testing::write_fake_exiftool(
      flight.dir / "bin", {testing::ExifToolFault::killed, 0, "KV730_0002_Multi"});
  flight.inputs.exiftool.exiftool_path = fake;
  testing::RecordingProgress progress;
  const StackStageResult result = flight.run(progress);

  const fs::path& rad = flight.inputs.radiance_folder;
  const fs::path& ref = flight.inputs.reflectance->folder;
  EXPECT_EQ(result.products,
            (std::vector<fs::path>{rad / "KV730_0001_Multi.tif", ref / "KV730_0001_Multi.tif",
                                   rad / "error.log", rad / "KV730_0002_Multi.tif",
                                   ref / "KV730_0002_Multi.tif",
                                   flight.inputs.output_folder / "gps.txt"}));
  const std::string reason =
      message_text(Message(MessageId::exiftool_ended, fake, "killed by signal 9 (SIGKILL)"));
  const std::string log = testing::read_file(rad / "error.log");
  const fs::path untagged[] = {rad / "KV730_0002_Multi.tif", ref / "KV730_0002_Multi.tif"};
  ASSERT_EQ(result.untagged.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(untagged[i].string());
    EXPECT_EQ(result.untagged[i].product, untagged[i]);
    EXPECT_EQ(result.untagged[i].reason, reason);
    const std::string line =
        message_text(Message(MessageId::stack_left_untagged, untagged[i], reason));
    EXPECT_NE(log.find("]  " + line + "\n"), std::string::npos) << log;
    EXPECT_NE(progress.status.find("-> " + line + "\n"), std::string::npos) << progress.status;
    expect_whole_stack(untagged[i], 3, false);
  }
  expect_whole_stack(rad / "KV730_0001_Multi.tif", 3);
  expect_whole_stack(ref / "KV730_0001_Multi.tif", 3);
  EXPECT_EQ(leftovers(rad), std::vector<std::string>{});
  EXPECT_EQ(leftovers(ref), std::vector<std::string>{});
}

}  // namespace
}  // namespace radcal
