#pragma once
// The temporary directory, as the environment names it, checked before it is used.

#include <filesystem>

namespace radcal {

// The folder the first of TMPDIR, TMP, TEMP and TEMPDIR that is set names, else /tmp. Throws
// Error naming the variable, its value and what is wrong when that folder does not exist, is not
// a folder or cannot be written to.
std::filesystem::path temporary_directory();

}  // namespace radcal
