// radcal campaign: every flight of a campaign manifest through the campaign workflow, on this
// machine. The workflow engine decides which flights need a run; this command starts it, and
// stops it with all its flight runs when the command is stopped.

#include <errno.h>
#include <fmt/core.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "common/stop_request.hpp"
#include "products/exiftool_placement.hpp"

extern char** environ;

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

constexpr const char* kWorkflowEngine = "snakemake";
// How long a stopped campaign may take to end in order: the flight runs discard the product in
// progress and end ExifTool, the engine removes the flights' incomplete folders and writes the
// summary. What is left then is killed.
constexpr auto kStopGrace = std::chrono::seconds(30);
constexpr auto kEnginePoll = std::chrono::milliseconds(500);
constexpr auto kGroupPoll = std::chrono::milliseconds(20);

struct CampaignOptions {
  std::string manifest;
  int cores = 0;  // 0: every core of the machine
};

// The workflow lies beside the program in the build tree (and in a plain copy of the program's
// folder), and under share/radcal when installed under a prefix.
fs::path find_workflow(const fs::path& program_dir) {
  const fs::path candidates[] = {
      program_dir / "workflow" / "Snakefile",
      program_dir.parent_path() / "share" / "radcal" / "workflow" / "Snakefile"};
  std::error_code ec;
  for (const auto& snakefile : candidates) {
    if (fs::is_regular_file(snakefile, ec)) return snakefile;
  }
  throw Error(fmt::format("the campaign workflow is missing: neither {} nor {} exists",
                          candidates[0].string(), candidates[1].string()));
}

fs::path program_path() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("radcal") : exe;
}

// The engine reads `name=value` values as YAML; a double-quoted JSON string stays the exact text
// whatever characters the path holds.
std::string config_entry(const std::string& name, const fs::path& value) {
  return name + "=" + nlohmann::json(value.string()).dump();
}

// Signals that block the calling thread for its lifetime, so that sigtimedwait takes them; the
// previous mask comes back on destruction.
class BlockedSignals {
 public:
  explicit BlockedSignals(std::initializer_list<int> signal_numbers) {
    ::sigemptyset(&set_);
    for (const int s : signal_numbers) ::sigaddset(&set_, s);
    ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

  const sigset_t& set() const { return set_; }
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

timespec as_timespec(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

bool group_alive(pid_t group) {
  return ::kill(-group, 0) == 0;
}

// Waits until no process of `group` is left, killing what remains at `deadline`.
void wait_for_group_end(pid_t group, Clock::time_point deadline) {
  bool killed = false;
  while (group_alive(group)) {
    if (!killed && Clock::now() >= deadline) {
      ::kill(-group, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(kGroupPoll);
  }
}

std::vector<char*> argument_vector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

struct EngineEnd {
  int status = 0;          // the engine's exit status, 128 + its signal's number when killed
  int stop_signal = 0;     // SIGINT or SIGTERM when the campaign was stopped, else 0
  bool killed = false;     // killed at the end of the grace period or at a second signal
  bool signalled = false;  // ended by a signal rather than on its own
};

// Runs the engine in a process group of its own, which its flight runs join. A SIGINT or SIGTERM
// to this command goes to the whole group, so the engine starts no more flights and every flight
// run stops in its own orderly way; what is left after kStopGrace (or at a second signal) is
// killed. Either way no process of the campaign outlives the command.
EngineEnd run_engine(const std::vector<std::string>& arguments) {
  BlockedSignals stops{SIGINT, SIGTERM, SIGCHLD};
  SpawnAttributes attributes;
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setsigmask(attributes.get(), &stops.previous());
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  auto argv = argument_vector(arguments);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (failed == ENOENT) {
    throw Error(fmt::format("{} is not installed (Debian package {}): it runs the campaign",
                            kWorkflowEngine, kWorkflowEngine));
  }
  if (failed != 0) {
    throw Error(fmt::format("cannot start {}: {}", kWorkflowEngine, std::strerror(failed)));
  }

  EngineEnd end;
  Clock::time_point deadline = Clock::time_point::max();
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      const int code = errno;
      ::kill(-pid, SIGKILL);
      throw Error(fmt::format("lost {}: {}", kWorkflowEngine, std::strerror(code)));
    }
    // SIGCHLD wakes the wait when the engine ends; the poll period only bounds a missed one.
    const auto now = Clock::now();
    const auto wait = end.stop_signal != 0 ? std::min<Clock::duration>(kEnginePoll, deadline - now)
                                           : Clock::duration(kEnginePoll);
    const timespec timeout = as_timespec(std::max<Clock::duration>(wait, Clock::duration::zero()));
    const int taken = ::sigtimedwait(&stops.set(), nullptr, &timeout);
    if (taken == SIGINT || taken == SIGTERM) {
      if (end.stop_signal == 0) {
        end.stop_signal = taken;
        deadline = Clock::now() + kStopGrace;
        ::kill(-pid, taken);
      } else {
        deadline = Clock::now();  // a second signal: no more waiting
      }
    }
    if (end.stop_signal != 0 && !end.killed && Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      end.killed = true;
    }
  }
  if (end.stop_signal != 0) {
    // Members the engine did not wait for (a flight run whose job ended first) end in turn.
    wait_for_group_end(pid, end.killed ? Clock::now() : deadline);
  }
  end.signalled = WIFSIGNALED(status);
  end.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (end.signalled ? WTERMSIG(status) : 0);
  return end;
}

int run_campaign(const CampaignOptions& o) {
  std::error_code ec;
  const fs::path manifest = fs::absolute(o.manifest, ec);
  if (ec || !fs::is_regular_file(manifest, ec)) {
    throw Error(manifest.string() + ": no such manifest file");
  }
  const fs::path snakefile = find_workflow(program_directory());
  const unsigned cores = o.cores > 0 ? static_cast<unsigned>(o.cores)
                                     : std::max(1u, std::thread::hardware_concurrency());
  // Run in the manifest's folder: the engine keeps its records there, beside the campaign.
  const auto engine = [&](std::vector<std::string> what) {
    std::vector<std::string> arguments = {kWorkflowEngine, "--snakefile", snakefile.string(),
                                          "--directory", manifest.parent_path().string()};
    arguments.insert(arguments.end(), what.begin(), what.end());
    arguments.insert(arguments.end(), {"--config", config_entry("manifest", manifest),
                                       config_entry("radcal", program_path())});
    return arguments;
  };
  const EngineEnd end =
      run_engine(engine({"--cores", std::to_string(cores), "--keep-going", "--rerun-incomplete"}));
  if (end.stop_signal == 0) return end.status;
  // Ended by a signal (killed, or stopped before it could take the signal in order), the engine
  // could not release its lock on the folder, and the next campaign would be refused for it.
  if (end.signalled) run_engine(engine({"--unlock"}));
  throw StopRequested(end.stop_signal);
}

const CommandRegistration registration{
    42, [](CLI::App& app) {
      auto* command = app.add_subcommand(
          "campaign",
          "Run every flight of a campaign manifest that is new or changed, then write the "
          "campaign summary (needs snakemake)");
      auto o = std::make_shared<CampaignOptions>();
      command->add_option("MANIFEST", o->manifest, "Campaign manifest (YAML)")->required();
      command
          ->add_option("--cores", o->cores,
                       "Cores to use at once, one per flight (default: all of this machine)")
          ->check(CLI::PositiveNumber);
      command->callback([o] {
        const int status = run_campaign(*o);
        if (status != 0) throw ExitStatus{status};
      });
    }};

}  // namespace

}  // namespace radcal::cli
