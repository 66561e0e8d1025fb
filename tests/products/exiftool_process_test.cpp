#include "products/exiftool_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <thread>

#include "common/error.hpp"
#include "common/stop_request.hpp"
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
  const std::vector<std::string> refused = {"-Make=a\nb",
                                            "-Make=a\rb",
                                            std::string("-Make=a\0b", 9),
                                            "# comment",
                                            " leading",
                                            "\tleading",
                                            ""};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(argument_refusal(bad));
    EXPECT_THROW(exiftool.execute({bad, small_tiff(dir).string()}), Error);
  }
  EXPECT_FALSE(argument_refusal("-Make= leading blank in the value"));
  // A refused argument is caught before anything is sent: the process stays usable.
  EXPECT_TRUE(exiftool.running());
  EXPECT_EQ(exiftool.execute({"-ver"}).status, 0);
}

// Processes of the group `group` that still run (zombies waiting for a parent do not count).
std::vector<int> living_members(int group) {
  std::vector<int> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks, so read after its ')'.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') members.push_back(std::stoi(entry.path().filename()));
  }
  return members;
}

// Members of `group` still living a short while after it was sent SIGKILL: the kernel ends them
// when they are next scheduled, which on a loaded machine is not at once.
std::vector<int> members_left_after_kill(int group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto members = living_members(group);
  while (!members.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    members = living_members(group);
  }
  return members;
}

// A stand-in for ExifTool that never answers and starts a child of its own.
fs::path silent_program(const testing::TempDir& dir) {
  const auto path = dir / "silent-exiftool";
  std::ofstream(path) << "#!/bin/sh\nsleep 600 &\nwait\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ExifToolProcess, CommandWithoutAnswerEndsTheProcessAndItsChildrenAtTheTimeLimit) {
  testing::TempDir dir;
  ExifToolProcess exiftool(silent_program(dir), std::nullopt, {}, std::chrono::milliseconds(300));
  const int group = exiftool.group();
  ASSERT_GT(group, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(exiftool.execute({"-ver"}), ExifToolTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(exiftool.running());
  EXPECT_EQ(members_left_after_kill(group), std::vector<int>{});
}

TEST(ExifToolProcess, StopRequestEndsAWaitingCommandAtOnce) {
  testing::TempDir dir;
  ExifToolProcess exiftool(silent_program(dir), std::nullopt);
  const int group = exiftool.group();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    request_stop(SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(exiftool.execute({"-ver"}), StopRequested);
  stopper.join();
  clear_stop_request();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(members_left_after_kill(group), std::vector<int>{});
}

TEST(ExifToolProcess, RunsInAGroupOfItsOwnAndEndsWithItsOwner) {
  const int group = [] {
    ExifToolProcess exiftool("exiftool", std::nullopt);
    // Its own group: the terminal's Ctrl-C goes to the program, which ends ExifTool in order.
    EXPECT_NE(::getpgid(exiftool.pid()), ::getpgrp());
    EXPECT_EQ(::getpgid(exiftool.pid()), exiftool.group());
    // Led by the watchdog, which ends the group should the program be killed outright.
    EXPECT_EQ(::getpgid(exiftool.group()), exiftool.group());
    EXPECT_NE(exiftool.group(), exiftool.pid());
    return exiftool.group();
  }();
  EXPECT_EQ(members_left_after_kill(group), std::vector<int>{});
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
