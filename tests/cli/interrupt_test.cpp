// The built program stopped in the middle of the stack stage, as an operator or the system would
// stop it: every product under a final name is whole and readable, and no ExifTool process of the
// run is left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdal_priv.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program_run.hpp"
#include "common/messages.hpp"
#include "support/fake_exiftool.hpp"
#include "support/read_file.hpp"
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

  // The process groups of the program's children: each ExifTool with its watchdog.
  std::vector<int> exiftool_groups() const {
    std::vector<int> found;
    for (const auto& p : processes())
      if (p.ppid == pid && p.state != 'Z' &&
          std::find(found.begin(), found.end(), p.group) == found.end())
        found.push_back(p.group);
    return found;
  }
};

// The living members of the groups `groups`.
std::vector<ProcessInfo> living_members(const std::vector<int>& groups) {
  std::vector<ProcessInfo> found;
  for (const auto& p : processes())
    if (p.state != 'Z' && std::find(groups.begin(), groups.end(), p.group) != groups.end())
      found.push_back(p);
  return found;
}

// The living members of `groups` once they are gone, or after a few seconds: the kernel ends
// killed processes when they are next scheduled, which on a loaded machine is not at once.
std::vector<ProcessInfo> members_left(const std::vector<int>& groups) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  auto left = living_members(groups);
  while (!left.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = living_members(groups);
  }
  return left;
}

std::string commands_of(const std::vector<ProcessInfo>& members) {
  std::string text;
  for (const auto& p : members) text += p.command + " " + std::to_string(p.pid) + "; ";
  return text;
}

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

// Whole: every band of the stack reads, and (unless it is named as untagged) it carries both
// calls' tags.
void expect_whole(const fs::path& stack, bool tagged = true) {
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
  if (!tagged) return;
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
    const auto exiftools = child.exiftool_groups();
    EXPECT_EQ(exiftools.size(), 2u);
    ASSERT_EQ(::kill(child.pid, c.signal_number), 0);
    const int status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status)) << status << child.output();
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << child.output();
    EXPECT_NE(child.output().find("stopped by"), std::string::npos) << child.output();

    // Ended in order: nothing of either group is left once the program has exited.
    EXPECT_EQ(commands_of(living_members(exiftools)), "");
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
    const auto exiftools = child.exiftool_groups();
    EXPECT_EQ(exiftools.size(), 2u);
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    const int status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(WIFSIGNALED(status));
    // ExifTool dies with the program.
    EXPECT_EQ(commands_of(members_left(exiftools)), "");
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

// The program killed outright while the `exiftool` it runs is a wrapper script that starts the
// real ExifTool as a child of its own: the real one must not outlive the program either.
TEST_F(InterruptedRun, KilledRunTakesTheExifToolAWrapperStartedWithIt) {
  const fs::path wrapper = dir_->path() / "wrapper-bin";
  fs::create_directories(wrapper);
  std::ofstream(wrapper / "exiftool")
      << "#!/bin/sh\n'" << testing::real_exiftool().string() << "' \"$@\"\n";
  fs::permissions(wrapper / "exiftool", fs::perms::owner_all);

  const fs::path out = dir_->path() / "killed-wrapped";
  const std::string system_path = std::getenv("PATH");
  ::setenv("PATH", (wrapper.string() + ":" + system_path).c_str(), 1);
  RadcalChild child(run_arguments(out), dir_->path() / "killed-wrapped.log");
  ::setenv("PATH", system_path.c_str(), 1);
  run_into_stack_stage(child, out);
  const auto exiftools = child.exiftool_groups();
  EXPECT_EQ(exiftools.size(), 2u);
  // The fixture shows the fault: each group holds a process the program did not start itself.
  int grandchildren = 0;
  for (const auto& p : living_members(exiftools))
    if (p.ppid != child.pid) ++grandchildren;
  EXPECT_GE(grandchildren, 2) << commands_of(living_members(exiftools));

  ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
  const int status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(commands_of(members_left(exiftools)), "");
}

// An ExifTool killed in the middle of the run is started again and the stack tagged once more,
// and the run finishes: when it dies once, every stack is tagged; when it dies on every call for
// one capture group, that group's stacks are kept whole but untagged and named in error.log, the
// run record and the report, with how ExifTool ended.
TEST_F(InterruptedRun, ExifToolKilledInTheMiddleIsStartedAgainAndTheRunFinishes) {
  const struct {
    const char* name;
    testing::ExifToolFaultPlan plan;
    const char* restarted_on;  // the stack whose tagging ExifTool died in first
    bool group_2_untagged;
  } cases[] = {
      // The third command is the EXIF call for the first reflectance stack.
      {"killed once",
       {testing::ExifToolFault::killed, 3, ""},
       "反射率配准图像/KV730_0001_Multi.tif",
       false},
      {"killed on every call for one capture group",
       {testing::ExifToolFault::killed, 0, "KV730_0002_Multi"},
       "辐亮度配准图像/KV730_0002_Multi.tif",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fake =
        testing::write_fake_exiftool(dir_->path() / ("dying-bin-" + std::to_string(n)), c.plan);
    const fs::path out = dir_->path() / ("dying-" + std::to_string(n++));
    const std::string system_path = std::getenv("PATH");
    ::setenv("PATH", (fake.parent_path().string() + ":" + system_path).c_str(), 1);
    RadcalChild child(run_arguments(out), out.string() + ".log");
    ::setenv("PATH", system_path.c_str(), 1);
    const int status = child.wait(std::chrono::minutes(5));
    ASSERT_TRUE(WIFEXITED(status)) << child.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.output();

    const auto record = nlohmann::json::parse(testing::read_file(out / "run.json"));
    const std::string program = record["settings"]["exiftool"];
    const std::string reason =
        message_text(Message(MessageId::exiftool_ended, program, "killed by signal 9 (SIGKILL)"));
    nlohmann::json untagged = nlohmann::json::array();
    for (const char* folder : {kRadiance, kReflectance}) {
      SCOPED_TRACE(folder);
      EXPECT_FALSE(holds_temporary(out / folder));
      for (const char* capture : {"KV730_0001", "KV730_0002", "KV730_0003"}) {
        const fs::path stack = out / folder / (std::string(capture) + "_Multi.tif");
        ASSERT_TRUE(fs::exists(stack)) << child.output();
        const bool tagged = !(c.group_2_untagged && std::string(capture) == "KV730_0002");
        expect_whole(stack, tagged);
        if (!tagged) {
          untagged.push_back({{"product", fs::relative(stack, out).string()}, {"reason", reason}});
        }
      }
    }
    EXPECT_EQ(record["untagged"], untagged);
    const std::string log = testing::read_file(out / kRadiance / "error.log");
    EXPECT_NE(log.find("]  " + (out / c.restarted_on).string() + ": " + reason +
                       "; ExifTool started again to tag it once more\n"),
              std::string::npos)
        << log;
    const std::string report = testing::read_file(out / "质量报告.html");
    for (const auto& u : untagged) {
      const std::string line = message_text(
          Message(MessageId::stack_left_untagged, out / u["product"].get<std::string>(), reason));
      EXPECT_NE(log.find("]  " + line + "\n"), std::string::npos) << log;
      EXPECT_NE(child.output().find("-> " + line + "\n"), std::string::npos) << child.output();
      EXPECT_NE(report.find("<tr class=\"fallback\"><td>" + u["product"].get<std::string>() +
                            "</td><td>" + reason + "</td></tr>"),
                std::string::npos);
    }
  }
}

// An ExifTool that never answers is ended at the time limit, like one that died: started again
// for every stack and ended again, it leaves each stack whole and untagged, the run finishes, and
// no process of any of its groups is left behind.
TEST_F(InterruptedRun, ExifToolWithoutAnswerLeavesEveryStackUntaggedAndNothingRunning) {
  const fs::path fake = dir_->path() / "fake-bin";
  const fs::path started = dir_->path() / "fake-exiftool-groups";
  fs::create_directories(fake);
  // Each stand-in notes its process group and waits on a child of its own.
  std::ofstream(fake / "exiftool") << "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat >> '"
                                   << started.string() << "'\nsleep 600 &\nwait\n";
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
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.output();

  const auto record = nlohmann::json::parse(testing::read_file(out / "run.json"));
  const std::string reason = message_text(Message(
      MessageId::exiftool_timed_out, record["settings"]["exiftool"].get<std::string>(), "1 s"));
  ASSERT_EQ(record["untagged"].size(), 6u) << child.output();
  for (const auto& u : record["untagged"]) {
    SCOPED_TRACE(u.dump());
    EXPECT_EQ(u["reason"], reason);
    expect_whole(out / u["product"].get<std::string>(), false);
  }
  for (const char* folder : {kRadiance, kReflectance}) {
    EXPECT_EQ(stacks_in(out / folder).size(), 3u);
    EXPECT_FALSE(holds_temporary(out / folder));
  }

  std::ifstream lines(started);
  std::vector<int> groups;
  for (int group; lines >> group;) groups.push_back(group);
  // Two at the start, then a restart for each of the six stacks and a start for each stack after
  // the first (the one lost on the stack before).
  EXPECT_EQ(groups.size(), 2u + 6u + 5u);
  EXPECT_EQ(commands_of(living_members(groups)), "");
}

}  // namespace
}  // namespace radcal
