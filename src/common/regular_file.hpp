#pragma once
// Input files must be regular files: a FIFO or a device in place of a capture would block a read
// or give bytes that are no image, and "not found" would send the operator looking for the wrong
// fault.

#include <filesystem>

namespace radcal {

// Throws Error naming the whole path: "file not found", or what stands there instead of a file
// (a folder, a FIFO, a socket, a device).
void require_regular_file(const std::filesystem::path& path);

}  // namespace radcal
