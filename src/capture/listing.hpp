#pragma once
// Finding the image files of a flight by name, cutting a listing into capture groups, and the
// names derived from a file name.

#include <filesystem>
#include <string>
#include <vector>

#include "capture/band_layout.hpp"

namespace radcal {

namespace fs = std::filesystem;

using Listing = std::vector<fs::path>;

// The five images of every exposure: names "KV730..." whose last character before the suffix is
// 'm', '1' or '2'. Folders are never listed; ascending name order.
Listing getFileName_KV730(const fs::path& folder, const std::string& suffix = ".tif");
// The single-band images only: as above with 'm', and no capital 'N' anywhere in the name.
Listing getFileName_no_TR460(const fs::path& folder, const std::string& suffix = ".tif");
// Band stacks written by the system: last character before the suffix 'i' ("...Multi.tif").
Listing getFileName_KV730_Multi(const fs::path& folder, const std::string& suffix = ".tif");
// The listing a stage uses for its mode: the three-band or the all-band listing.
Listing listing_for_mode(const fs::path& folder, Mode mode);

// Consecutive runs of the mode's sensor count of entries; a short last run is kept as it is.
std::vector<std::vector<fs::path>> capture_groups(const Listing& listing, Mode mode);

// Which captures a group holds, for its messages: a flight exposure or a panel capture.
enum class GroupKind { capture, panel };

// A group must hold each band of the mode exactly once, at its offset: the stages pick a file's
// model and its stack planes by its band tag, and take offset 1 as the reference. Throws Error
// naming the group by its capture prefix and the file or folder: a band missing ("capture group
// KV730_0002 has no 778nm file"), doubled, unknown, or out of place.
void check_capture_group(const std::vector<fs::path>& group, Mode mode, GroupKind kind);

// The five characters before ".tif": "750nm", "761nm", "778nm", "NIR01", "NIR02".
std::string band_tag(const fs::path& file);
// The first 10 characters of the file name: "KV730_0001".
std::string capture_prefix(const fs::path& file);
// First 11 characters + "Multi.tif"; first 23 when the 12th character is "(".
std::string band_stack_name(const fs::path& first_file);
// First 11 characters + "SIF.tif": the entry of gps.txt.
std::string position_entry_name(const fs::path& first_file);
// Capture prefix of a stack + "_SIF.tif".
std::string sif_image_name(const fs::path& stack);
// The file name without its last 10 characters: column 0 of the irradiance workbook.
std::string workbook_row_name(const fs::path& file);

// Creates the folder and its missing parents when nothing exists at the path; else does nothing.
// Throws Error naming the folder when it cannot be created. Call it qualified: with a path
// argument, std::filesystem::create_directory is found too.
void create_directory(const fs::path& path);

}  // namespace radcal
