/*
 * Keeps each subcommand's setup in one list that static CommandRegistration objects fill at
 * startup; setup_commands sorts it by order and hands the app to each setup in turn.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace radcal::cli {

namespace {
// A function-local static exists before the first registration, whatever order the files' statics
// are initialized in.
std::vector<std::pair<int, CommandSetup>>& registry() {
  static std::vector<std::pair<int, CommandSetup>> commands;
  return commands;
}
}  // namespace

CommandRegistration::CommandRegistration(int order, CommandSetup setup) {
  registry().emplace_back(order, std::move(setup));
}

void setup_commands(CLI::App& app) {
  auto& commands = registry();
  // Stable, so setups with equal orders keep the order they registered in.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, setup] : commands) setup(app);
}

}  // namespace radcal::cli
