#pragma once

#include <filesystem>
#include <string>

namespace radcal {

// Appends "[YYYY-MM-DD HH:MM:SS]  text" (local time) to the log, creating it when missing; lines
// accumulate over runs.
void write_to_log(const std::string& text, const std::filesystem::path& log_file);

}  // namespace radcal
