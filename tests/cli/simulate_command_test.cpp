/*
 * Runs `radcal simulate` as a program and checks what it writes or refuses. One test writes a
 * two-capture, three-band flight with a chosen --std value and inspects the files written. The
 * other passes bad options and expects a failing status with a message naming the option, and no
 * files written.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/program_run.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using CommandResult = testing::ProgramRun;

// Forwards to run_radcal; the result carries the exit status and the captured output.
CommandResult radcal(const std::string& arguments) {
  return testing::run_radcal(arguments);
}

TEST(SimulateCommand, WritesAThreeBandFlightWithTheChosenStdValue) {
  TempDir dir;
  const fs::path out = dir / "flight";
  const CommandResult run = radcal(fmt::format(
      "simulate --out \"{}\" --captures 2 --lines 1 --panel-groups 1 --mode three --std other "
      "--seed 7",
      out.string()));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(out.string()), std::string::npos) << run.output;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(out / "input")) {
    (void)entry;
    ++files;
  }
  // Every entry in the input folder is counted, and six is what two captures of three bands give.
  EXPECT_EQ(files, 6);
  EXPECT_TRUE(fs::exists(out / "panel" / "KV730_0001_778nm.tif"));
  // In three-band mode the panel folder holds the 778 nm file but no NIR01 file.
  EXPECT_FALSE(fs::exists(out / "panel" / "KV730_0001_NIR01.tif"));
  std::ifstream in(out / "input" / "KV730_0001_761nm.tif", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The whole file is read as bytes and searched for the XMP element that holds the --std value.
  EXPECT_NE(bytes.find("<Camera:STD>other</Camera:STD>"), std::string::npos);
}

TEST(SimulateCommand, RefusesBadOptionsWithAMessage) {
  TempDir dir;
  const CommandResult mode =
      radcal(fmt::format("simulate --out \"{}\" --mode four", dir.path().string()));
  EXPECT_NE(mode.status, 0);
  EXPECT_NE(mode.output.find("--mode"), std::string::npos) << mode.output;
  const CommandResult few =
      radcal(fmt::format("simulate --out \"{}\" --captures 2 --lines 2", (dir / "few").string()));
  // This refusal must exit with exactly 1; the others only need a nonzero status.
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.output.find("--captures 2 is too few for 2 lines"), std::string::npos)
      << few.output;
  const CommandResult std_text =
      radcal(fmt::format("simulate --out \"{}\" --std \"a<b\"", dir.path().string()));
  EXPECT_NE(std_text.status, 0);
  // Off the globe, or a latitude without its longitude.
  for (const char* origin : {"95 114.3", "30.5 -181", "30.5 nan", "30.5"}) {
    SCOPED_TRACE(origin);
    const CommandResult placed =
        radcal(fmt::format("simulate --out \"{}\" --origin {}", dir.path().string(), origin));
    EXPECT_NE(placed.status, 0);
    EXPECT_NE(placed.output.find("--origin"), std::string::npos) << placed.output;
  }
  // None of the refused runs wrote an input folder in the shared directory.
  EXPECT_FALSE(fs::exists(dir / "input"));
}

}  // namespace
}  // namespace radcal
