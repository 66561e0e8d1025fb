#pragma once
// Every subcommand lives in its own file and registers itself here, so that adding one never
// touches main.cpp.

#include <CLI/CLI.hpp>
#include <functional>

namespace radcal::cli {

using CommandSetup = std::function<void(CLI::App& app)>;

// Subcommands appear in --help in ascending `order`.
struct CommandRegistration {
  CommandRegistration(int order, CommandSetup setup);
};

void setup_commands(CLI::App& app);

// Thrown by a command to end the program with a given exit status after its own message.
struct ExitStatus {
  int code;
};

}  // namespace radcal::cli
