#pragma once

#include <filesystem>
#include <vector>

#include "capture/capture_group.hpp"

namespace radcal {

// Writes "gps.txt" into `folder`: one line per exposure with its SIF image name (the name the SIF
// stage gives it) and the longitude, latitude and altitude of its first file.
void write_POS_txt(const std::vector<CaptureGroup>& captures, const std::filesystem::path& folder);

}  // namespace radcal
