#pragma once
// What the pickers check before they accept an input.

#include <filesystem>

namespace radcal {

// The input folder holds whole exposures of five files by the all-band listing, at least one.
bool input_folder_acceptable(const std::filesystem::path& folder);
// The file gives a 600 x 800 flat-field matrix.
bool flat_field_acceptable(const std::filesystem::path& file);
// The file decodes as an image of 600 rows x 800 columns, any channel count or bit depth.
bool grey_panel_acceptable(const std::filesystem::path& file);

}  // namespace radcal
