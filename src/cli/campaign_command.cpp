// radcal campaign: every flight of a campaign manifest through the campaign workflow, on this
// machine. The workflow engine decides which flights need a run; this command only starts it.

#include <errno.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "products/exiftool_placement.hpp"

extern char** environ;

namespace radcal::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkflowEngine = "snakemake";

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

int run_engine(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (failed == ENOENT) {
    throw Error(fmt::format("{} is not installed (Debian package {}): it runs the campaign",
                            kWorkflowEngine, kWorkflowEngine));
  }
  if (failed != 0) {
    throw Error(fmt::format("cannot start {}: {}", kWorkflowEngine, std::strerror(failed)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw Error(fmt::format("lost {}: {}", kWorkflowEngine, std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
  return run_engine({kWorkflowEngine, "--snakefile", snakefile.string(), "--directory",
                     manifest.parent_path().string(), "--cores", std::to_string(cores),
                     "--keep-going", "--rerun-incomplete", "--config",
                     config_entry("manifest", manifest), config_entry("radcal", program_path())});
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
