#pragma once

#include <filesystem>

namespace radcal {

namespace fs = std::filesystem;

struct ExifToolLocations {
  fs::path exiftool_path = "exiftool";  // resolved through PATH unless packaged beside us
  fs::path config_path = "exiftool_config";
};

// Done at the start of every run. ExifTool is the one beside the program when it is packaged
// there, else the system's; its configuration lies beside the program and is restored from the
// copy built into it when missing (an existing file is kept, even if it differs). Where the
// program's folder cannot be written, the configuration goes to a folder of its own under the
// temporary directory.
ExifToolLocations place_exiftool(const fs::path& program_dir);

// The folder of the running executable.
fs::path program_directory();

}  // namespace radcal
