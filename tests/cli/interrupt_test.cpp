// The built program stopped in the middle of the stack stage, as an operator or the system would
// stop it: every product under a final name is whole and readable, and no ExifTool process of the
// run is left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdal_priv.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program_run.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::quoted;
using testing::run_radcal;

const char* const kRadiance = "辐亮度配准图像";
const char* const kReflectance = "反射率配准图像";

struct ProcessInfo {
  int pid = 0;
  int ppid = 0;
  int group = 0;
  char state = 0;
  std::string command;
};

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    ProcessInfo p;
    p.pid = std::atoi(entry.path().filename().c_str());
    const auto open = stat.find('('), close = stat.rfind(')');
    p.command = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> p.state >> p.ppid >> p.group;
    all.push_back(p);
  }
  return all;
}

bool alive(int pid) {
  for (const auto& p : processes())
    if (p.pid == pid) return p.state != 'Z';
  return false;
}

// A run of the program whose output goes to a file; started with fork and exec so that the test
// can signal it.
struct RadcalChild {
  pid_t pid = -1;
  fs::path log;

  RadcalChild(const std::vector<std::string>& args, fs::path log_file) : log(std::move(log_file)) {
    std::vector<std::string> text{RADCAL_EXE};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~RadcalChild() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The raw wait status, or -1 when the program has not ended in time.
  int wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string output() const {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::vector<int> exiftool_processes() const {
    std::vector<int> found;
    for (const auto& p : processes())
      if (p.ppid == pid && p.state != 'Z') found.push_back(p.pid);
    return found;
  }
};

bool holds_temporary(const fs::path& folder) {
  if (!fs::exists(folder)) return false;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".")) return true;
  return false;
}

std::vector<fs::path> stacks_in(const fs::path& folder) {
  std::vector<fs::path> stacks;
  if (!fs::exists(folder)) return stacks;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with("Multi.tif")) stacks.push_back(entry.path());
  }
  return stacks;
}

// Whole: every band of the stack reads, and it carries both calls' tags.
void expect_whole(const fs::path& stack) {
  SCOPED_TRACE(stack.string());
  GDALAllRegister();
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(stack.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetRasterCount(), 3);
  std::vector<double> pixels(600 * 800);
  for (int b = 1; b <= 3; ++b) {
    ASSERT_EQ(dataset->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, 800, 600, pixels.data(), 800, 600,
                                                  GDT_Float64, 0, 0),
              CE_None);
  }
  const auto tags = run_radcal("info --json " + quoted(stack));
  EXPECT_NE(tags.output.find("KV730-MULTI"), std::string::npos);
  std::ifstream in(stack, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(bytes.find("DLS:Yaw"), std::string::npos);
}

// One small three-band flight for every case.
class InterruptedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    const auto sim = run_radcal("simulate --out " + quoted(flight()) +
                                " --mode three --captures 3 --lines 1 --panel-groups 1");
    ASSERT_EQ(sim.status, 0) << sim.output;
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path flight() { return dir_->path() / "flight"; }

  static std::vector<std::string> run_arguments(const fs::path& out) {
    std::vector<std::string> args = {"run",
                                     "--input",
                                     (flight() / "input").string(),
                                     "--flat-field",
                                     (flight() / "flatfield.bin").string(),
                                     "--output",
                                     out.string(),
                                     "--mode",
                                     "three",
                                     "--reflectance",
                                     "--panel-regions",
                                     (flight() / "panel-regions.json").string(),
                                     "--panel"};
    for (const auto& entry : fs::directory_iterator(flight() / "panel"))
      args.push_back(entry.path().string());
    return args;
  }

  // Starts a run and returns once it is writing or tagging its first reflectance stack.
  static void run_into_stack_stage(RadcalChild& child, const fs::path& out) {
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    while (!holds_temporary(out / kReflectance) && Clock::now() < deadline) {
      ASSERT_EQ(::waitpid(child.pid, nullptr, WNOHANG), 0) << child.output();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holds_temporary(out / kReflectance)) << child.output();
  }

  static inline testing::TempDir* dir_ = nullptr;
};

TEST_F(InterruptedRun, SignalToStopDiscardsTheProductInProgressAndEndsExifTool) {
  const struct {
    int signal_number;
    int exit_status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    const fs::path out = dir_->path() / ("stopped-" + std::to_string(c.signal_number));
    RadcalChild child(run_arguments(out), dir_->path() / "run.log");
    run_into_stack_stage(child, out);
    const auto exiftools = child.exiftool_processes();
    EXPECT_EQ(exiftools.size(), 2u);
    ASSERT_EQ(::kill(child.pid, c.signal_number), 0);
    const int status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status)) << status << child.output();
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << child.output();
    EXPECT_NE(child.output().find("stopped by"), std::string::npos) << child.output();

    for (const int pid : exiftools) EXPECT_FALSE(alive(pid)) << pid;
    for (const char* folder : {kRadiance, kReflectance}) {
      EXPECT_FALSE(holds_temporary(out / folder)) << folder;
      for (const auto& stack : stacks_in(out / folder)) expect_whole(stack);
    }
    EXPECT_FALSE(stacks_in(out / kRadiance).empty());
  }
}

TEST_F(InterruptedRun, KilledRunLeavesWholeProductsAndTheNextRunClearsItsTemporaries) {
  const fs::path out = dir_->path() / "killed";
  {
    RadcalChild child(run_arguments(out), dir_->path() / "killed.log");
    run_into_stack_stage(child, out);
    const auto exiftools = child.exiftool_processes();
    EXPECT_EQ(exiftools.size(), 2u);
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    const int status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFSIGNALED(status));
    // ExifTool dies with the program.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    auto any_alive = [&] {
      for (const int pid : exiftools)
        if (alive(pid)) return true;
      return false;
    };
    while (any_alive() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(any_alive());
    for (const char* folder : {kRadiance, kReflectance})
      for (const auto& stack : stacks_in(out / folder)) expect_whole(stack);
  }

  RadcalChild again(run_arguments(out), dir_->path() / "again.log");
  const int status = again.wait(std::chrono::minutes(5));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << again.output();
  for (const char* folder : {kRadiance, kReflectance}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(holds_temporary(out / folder));
    const auto stacks = stacks_in(out / folder);
    EXPECT_EQ(stacks.size(), 3u);
    for (const auto& stack : stacks) expect_whole(stack);
  }
}

// An ExifTool that never answers is ended at the time limit and the run stops naming the stack,
// leaving no stack behind and no process running.
TEST_F(InterruptedRun, ExifToolWithoutAnswerStopsTheRunAtTheTimeLimit) {
  const fs::path fake = dir_->path() / "fake-bin";
  const fs::path started = dir_->path() / "fake-exiftool-pids";
  fs::create_directories(fake);
  // Each stand-in notes its process id (its process group) and waits on a child of its own.
  std::ofstream(fake / "exiftool")
      << "#!/bin/sh\necho $$ >> '" << started.string() << "'\nsleep 600 &\nwait\n";
  fs::permissions(fake / "exiftool", fs::perms::owner_all);

  const fs::path out = dir_->path() / "hanging";
  auto args = run_arguments(out);
  args.insert(args.begin() + 1, {"--exiftool-time-limit", "1"});
  const std::string system_path = std::getenv("PATH");
  ::setenv("PATH", (fake.string() + ":" + system_path).c_str(), 1);
  RadcalChild child(args, dir_->path() / "hanging.log");
  ::setenv("PATH", system_path.c_str(), 1);
  const int status = child.wait(std::chrono::minutes(3));
  ASSERT_TRUE(WIFEXITED(status)) << child.output();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string output = child.output();
  EXPECT_NE(output.find("KV730_0001_Multi.tif"), std::string::npos) << output;
  EXPECT_NE(output.find("ExifTool在1 s内没有响应"), std::string::npos) << output;
  EXPECT_TRUE(stacks_in(out / kRadiance).empty());
  EXPECT_FALSE(holds_temporary(out / kRadiance));

  std::ifstream pids(started);
  std::vector<int> groups;
  for (int pid; pids >> pid;) groups.push_back(pid);
  EXPECT_EQ(groups.size(), 2u);
  for (const auto& p : processes()) {
    for (const int group : groups) {
      EXPECT_FALSE(p.group == group && p.state != 'Z') << p.command << " " << p.pid;
    }
  }
}

}  // namespace
}  // namespace radcal
