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

// The capture groups of the mode's listing of `folder`, every one checked, as every stage of a run
// takes them, so that a fault is told in the same words whichever stage meets it first. Throws
// Error naming the folder when it holds no capture file of the mode; naming the missing file
// itself (its path, its group and band) when an exposure lacks a band, or the folder that stands
// in that file's place (a folder named like a capture is never listed); else as
// check_capture_group.
std::vector<std::vector<fs::path>> checked_capture_groups(const fs::path& folder, Mode mode);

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

// The names under which the products of one capture group are written.
struct ProductNames {
  std::string stack;           // radiance and reflectance band stack
  std::string sif_image;       // SIF image
  std::string position_entry;  // its line of gps.txt
};

// The product names of every capture group of a run, decided together before any is written, so
// that no product replaces another: each name is the short one above (band_stack_name,
// sif_image_name of that stack, position_entry_name) where no other group of the run shares it.
// Groups that share one get names of their own: the stack the first file's name without its band
// tag and ".tif", then "Multi.tif"; the SIF image and the gps.txt entry the stack's name without
// "Multi.tif" (and a trailing "_"), then "_SIF.tif". Throws Error naming a product and both groups
// when two still share a name.
std::vector<ProductNames> product_names(const std::vector<std::vector<fs::path>>& groups);

// Creates the folder and its missing parents when nothing exists at the path; else does nothing.
// Throws Error naming the folder when it cannot be created. Call it qualified: with a path
// argument, std::filesystem::create_directory is found too.
void create_directory(const fs::path& path);

// A folder a run will write products into, checked before any work: Error naming the path when
// something other than a folder stands there (a file, a link to none) or the folder cannot be
// written to. Nothing there passes: create_directory makes it.
void check_product_folder(const fs::path& path);

}  // namespace radcal
