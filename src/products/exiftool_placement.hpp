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
// copy built into it when missing (an existing file is kept, even if it differs). An installed
// program that cannot write beside itself uses PREFIX/share/radcal/exiftool_config.
//
// ExifTool runs its configuration as Perl code, so a configuration (or a packaged ExifTool)
// that another user could have written is never used. Where the program's folder cannot hold a
// trusted configuration, the built-in copy is written afresh into a folder of this user's alone
// under the temporary directory ("radcal-UID", created private and checked before every use; a
// new private folder when someone else holds that name).
ExifToolLocations place_exiftool(const fs::path& program_dir);

// Throws Error naming the file unless only this user (or the system administrator) could have
// written it: a regular file, not a link, owned by this user or root and not writable by group
// or others, in a folder that meets the same rule.
void check_trusted_file(const fs::path& file);

// The folder of the running executable.
fs::path program_directory();

}  // namespace radcal
