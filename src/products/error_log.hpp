#pragma once

#include <filesystem>
#include <string>

namespace radcal {

// Appends "[YYYY-MM-DD HH:MM:SS]  text" (local time) to the log, creating it when missing; lines
// accumulate over runs. Throws Error naming the log when something other than a file of its own
// stands at its name (a link, a folder, a FIFO, a device, a file with a second name).
void write_to_log(const std::string& text, const std::filesystem::path& log_file);

// Throws the error write_to_log would, before a run does any work; a missing log is fine.
void check_log_file(const std::filesystem::path& log_file);

}  // namespace radcal
