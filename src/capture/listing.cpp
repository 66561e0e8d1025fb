#include "capture/listing.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/utf8_text.hpp"

namespace radcal {

namespace {

constexpr std::string_view kModel = "KV730";
// The ending of every band stack's name.
constexpr std::string_view kMultiSuffix = "Multi.tif";

// A folder path given with a trailing separator has an empty file name; name the folder itself.
fs::path named_folder(const fs::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

bool ends_with(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with_model(const std::string& name) {
  return name.starts_with(kModel);
}

// The 5th character from the end: the last one before ".tif".
bool fifth_from_end_is(const std::string& name, std::string_view allowed) {
  return name.size() >= 5 && allowed.find(name[name.size() - 5]) != std::string_view::npos;
}

template <typename Test>
Listing list_folder(const fs::path& folder, Test&& takes_name) {
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    throw Error(Message(MessageId::folder_missing, named_folder(folder)));
  }
  if (ec) {
    throw Error(Message(MessageId::folder_not_listed, named_folder(folder), ec.message()));
  }
  if (!fs::is_directory(status)) {
    throw Error(Message(MessageId::folder_not_a_folder, named_folder(folder)));
  }
  std::vector<std::string> names;
  try {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code type_ec;
      if (entry.is_directory(type_ec)) continue;
      std::string name = entry.path().filename().string();
      if (takes_name(name)) names.push_back(std::move(name));
    }
  } catch (const fs::filesystem_error& e) {
    throw Error(Message(MessageId::folder_not_listed, named_folder(folder), e.code().message()));
  }
  // Byte order of the names: digits before capitals, so one exposure comes out 750nm, 761nm,
  // 778nm, NIR01, NIR02.
  std::sort(names.begin(), names.end());
  Listing listing;
  listing.reserve(names.size());
  for (const auto& name : names) listing.push_back(folder / name);
  return listing;
}

std::string file_name(const fs::path& file) {
  return file.filename().string();
}

void require_length(const fs::path& file, const std::string& name, std::size_t length) {
  if (name.size() < length) {
    throw Error(Message(MessageId::file_name_too_short, file, std::to_string(length)));
  }
}

// The band tag and ".tif" of a name.
constexpr std::size_t kTagAndSuffix = 9;

// What the files of one exposure share: the name before the band tag ("KV730_0003_").
std::string exposure_stem(const fs::path& file) {
  const std::string name = file_name(file);
  require_length(file, name, kTagAndSuffix);
  return name.substr(0, name.size() - kTagAndSuffix);
}

std::string without_trailing_underscore(std::string text) {
  if (!text.empty() && text.back() == '_') text.pop_back();
  return text;
}

// Throws the error that names a file the listing lacks: for each exposure of the listing, every
// band of the mode must be there under the exposure's own name. Returns when none is missing.
void name_missing_file(const fs::path& folder, const Listing& listing, Mode mode) {
  std::vector<std::string> stems;
  std::map<std::string, std::vector<std::string>> tags_of;
  for (const fs::path& file : listing) {
    const std::string stem = exposure_stem(file);
    if (tags_of.count(stem) == 0) stems.push_back(stem);
    tags_of[stem].push_back(band_tag(file));
  }
  for (const std::string& stem : stems) {
    const auto& held = tags_of[stem];
    for (const std::string& tag : group_band_tags(mode)) {
      if (std::find(held.begin(), held.end(), tag) != held.end()) continue;
      const fs::path missing = folder / (stem + tag + ".tif");
      std::error_code ec;
      const bool is_folder = fs::is_directory(fs::symlink_status(missing, ec));
      throw Error(
          Message(is_folder ? MessageId::capture_file_is_folder : MessageId::capture_file_missing,
                  missing, without_trailing_underscore(stem), tag));
    }
  }
}

}  // namespace

Listing getFileName_KV730(const fs::path& folder, const std::string& suffix) {
  return list_folder(folder, [&](const std::string& name) {
    return ends_with(name, suffix) && starts_with_model(name) && fifth_from_end_is(name, "m12");
  });
}

Listing getFileName_no_TR460(const fs::path& folder, const std::string& suffix) {
  return list_folder(folder, [&](const std::string& name) {
    return ends_with(name, suffix) && name.find('N') == std::string::npos &&
           starts_with_model(name) && fifth_from_end_is(name, "m");
  });
}

Listing getFileName_KV730_Multi(const fs::path& folder, const std::string& suffix) {
  return list_folder(folder, [&](const std::string& name) {
    return ends_with(name, suffix) && starts_with_model(name) && fifth_from_end_is(name, "i");
  });
}

Listing listing_for_mode(const fs::path& folder, Mode mode) {
  return mode == Mode::kAllBand ? getFileName_KV730(folder) : getFileName_no_TR460(folder);
}

std::vector<std::vector<fs::path>> capture_groups(const Listing& listing, Mode mode) {
  std::vector<std::vector<fs::path>> groups;
  const auto group_size = static_cast<std::size_t>(sensor_count(mode));
  for (std::size_t start = 0; start < listing.size(); start += group_size) {
    const std::size_t end = std::min(listing.size(), start + group_size);
    groups.emplace_back(listing.begin() + static_cast<std::ptrdiff_t>(start),
                        listing.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return groups;
}

void check_capture_group(const std::vector<fs::path>& group, Mode mode, GroupKind kind) {
  const std::vector<std::string> tags = group_band_tags(mode);
  if (group.empty()) throw Error(Message(MessageId::capture_group_empty));
  const std::string name = capture_prefix(group.front());
  const bool panel = kind == GroupKind::panel;
  // Which files hold each band, in group order.
  std::vector<std::vector<const fs::path*>> holders(tags.size());
  for (const fs::path& file : group) {
    const std::string tag = band_tag(file);
    const auto at = std::find(tags.begin(), tags.end(), tag);
    if (at == tags.end()) {
      throw Error(Message(
          panel ? MessageId::panel_group_band_unknown : MessageId::capture_group_band_unknown, file,
          name, tag));
    }
    holders[static_cast<std::size_t>(at - tags.begin())].push_back(&file);
  }
  // A missing band first: a band doubled in its place is the later exposure moving up.
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (holders[k].empty()) {
      throw Error(Message(
          panel ? MessageId::panel_group_band_missing : MessageId::capture_group_band_missing,
          group.front().parent_path(), name, tags[k]));
    }
  }
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (holders[k].size() > 1) {
      throw Error(Message(
          panel ? MessageId::panel_group_band_doubled : MessageId::capture_group_band_doubled,
          *holders[k][1], holders[k][0]->string(), tags[k]));
    }
  }
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (band_tag(group[k]) != tags[k]) {
      throw Error(Message(panel ? MessageId::panel_group_mixed : MessageId::capture_group_mixed,
                          group[k], std::to_string(k + 1), tags[k]));
    }
  }
}

std::vector<std::vector<fs::path>> checked_capture_groups(const fs::path& folder, Mode mode) {
  const Listing listing = listing_for_mode(folder, mode);
  if (listing.empty()) {
    throw Error(Message(MessageId::input_folder_no_captures, named_folder(folder)));
  }
  auto groups = capture_groups(listing, mode);
  try {
    for (const auto& group : groups) check_capture_group(group, mode, GroupKind::capture);
  } catch (const Error&) {
    // A missing file shifts every later group by one place: name the file itself, not the group
    // it left short or mixed.
    name_missing_file(named_folder(folder), listing, mode);
    throw;
  }
  return groups;
}

std::string band_tag(const fs::path& file) {
  const std::string name = file_name(file);
  require_length(file, name, 9);
  return name.substr(name.size() - 9, 5);
}

std::string capture_prefix(const fs::path& file) {
  const std::string name = file_name(file);
  require_length(file, name, 10);
  return name.substr(0, 10);
}

std::string band_stack_name(const fs::path& first_file) {
  const std::string name = file_name(first_file);
  require_length(first_file, name, 11);
  if (name.size() >= 12 && name[11] == '(') {
    require_length(first_file, name, 23);
    return name.substr(0, 23) + std::string(kMultiSuffix);
  }
  return name.substr(0, 11) + std::string(kMultiSuffix);
}

std::string position_entry_name(const fs::path& first_file) {
  const std::string name = file_name(first_file);
  require_length(first_file, name, 11);
  return name.substr(0, 11) + "SIF.tif";
}

std::string sif_image_name(const fs::path& stack) {
  return capture_prefix(stack) + "_SIF.tif";
}

std::string workbook_row_name(const fs::path& file) {
  // Characters, not bytes: a name with CJK characters must not be cut inside one.
  const std::string name = file_name(file);
  require_length(file, name, 10);
  return without_last_characters(name, 10);
}

std::vector<ProductNames> product_names(const std::vector<std::vector<fs::path>>& groups) {
  std::vector<ProductNames> names(groups.size());
  // Each kind of name in turn: the short one where the run holds it once, else the group's own.
  const auto decide = [&](std::string ProductNames::*field, auto short_name, auto own_name) {
    std::map<std::string, int> uses;
    for (std::size_t g = 0; g < groups.size(); ++g) ++uses[names[g].*field = short_name(g)];
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (uses[names[g].*field] > 1) names[g].*field = own_name(g);
    std::map<std::string, std::size_t> holder;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto [at, fresh] = holder.emplace(names[g].*field, g);
      if (!fresh) {
        throw Error(Message(MessageId::product_names_collide, groups[g].front(),
                            names[g].*field + ", " + groups[at->second].front().string()));
      }
    }
  };
  const auto first = [&](std::size_t g) -> const fs::path& { return groups[g].front(); };
  decide(
      &ProductNames::stack, [&](std::size_t g) { return band_stack_name(first(g)); },
      [&](std::size_t g) { return exposure_stem(first(g)) + "Multi.tif"; });
  decide(
      &ProductNames::sif_image, [&](std::size_t g) { return sif_image_name(names[g].stack); },
      [&](std::size_t g) {
        const std::string& stack = names[g].stack;
        return without_trailing_underscore(stack.substr(0, stack.size() - kMultiSuffix.size())) +
               "_SIF.tif";
      });
  decide(
      &ProductNames::position_entry, [&](std::size_t g) { return position_entry_name(first(g)); },
      [&](std::size_t g) { return names[g].sif_image; });
  return names;
}

void create_directory(const fs::path& path) {
  std::error_code ec;
  // Anything at the path, even a file or a dangling link, is left alone.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) return;
  fs::create_directories(path, ec);
  if (ec) {
    // "Not a directory" alone does not say which part of the path is in the way.
    for (fs::path part = path; !part.empty(); part = part.parent_path()) {
      std::error_code status_ec;
      const auto status = fs::status(part, status_ec);
      if (status_ec || status.type() == fs::file_type::not_found) {
        if (part == part.parent_path()) break;
        continue;
      }
      if (!fs::is_directory(status)) {
        throw Error(Message(MessageId::folder_blocked_by_file, named_folder(path), part.string()));
      }
      break;
    }
    throw Error(Message(MessageId::folder_not_created, named_folder(path), ec.message()));
  }
}

void check_product_folder(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  const bool nothing = status.type() == fs::file_type::not_found;
  // A link whose target is missing is something in the way: the folder cannot be made there.
  const bool dangling = nothing && fs::is_symlink(fs::symlink_status(path, ec));
  if (nothing && !dangling) return;
  if (!fs::is_directory(status)) {
    throw Error(Message(MessageId::product_folder_not_folder, named_folder(path)));
  }
  if (::access(path.c_str(), W_OK | X_OK) != 0) {
    throw Error(Message(MessageId::product_folder_not_writable, named_folder(path)));
  }
}

}  // namespace radcal
