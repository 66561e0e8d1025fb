/*
 * Reads and writes the JSON panel-region file that holds the picks of a panel selection.
 * read_panel_regions first caps the file size by the number of panel images, then checks the mode
 * and the regions. After that it parses the optional homographies, registration reports and region
 * sources, and each of these must nest one entry per group and per tile exactly like the regions.
 * The parse helpers check single entries and throw Error with the file, the tile index as detail
 * and the group numbered from 1. Sources come last because each is checked against its tile's
 * rectangle, which is already parsed. write_panel_regions emits the same keys and nesting.
 */
#include "panel/region_file.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "common/regular_file.hpp"
#include "panel/review_canvas.hpp"

namespace radcal {

using nlohmann::json;

namespace {

PanelRect parse_rect(const json& j, const std::filesystem::path& path, std::size_t g,
                     std::size_t t) {
  const auto fault = [&](MessageId id, std::string detail) {
    // Groups are numbered from 1 in messages while tiles keep their index from 0: group 0, tile 2
    // reports group 1 with detail "2".
    return Error(Message(id, path, std::move(detail), {}, static_cast<int>(g) + 1));
  };
  // Checked before any element is read, so j[i] below never indexes past the array.
  if (!j.is_array() || j.size() != 4) {
    throw fault(MessageId::region_file_rect_malformed, std::to_string(t));
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // Both signed and unsigned JSON integers pass; 12.0 or a string throws here.
    if (!j[i].is_number_integer()) {
      throw fault(MessageId::region_file_rect_not_whole, std::to_string(t));
    }
  }
  // A tile never drawn on keeps 0, 0, 0, 0; the run says that it holds no pixels.
  const bool never_drawn =
      std::all_of(j.begin(), j.end(), [](const json& v) { return v.get<std::int64_t>() == 0; });
  PanelRect rect{};
  // Each region lies in its own tile: columns 800 t to 800 t + 800, rows 0 to 600.
  const std::int64_t left = std::int64_t{kTileWidth} * static_cast<std::int64_t>(t);
  for (std::size_t i = 0; i < 4; ++i) {
    // Read wide, so that 4294967758 is not taken for 462.
    const bool is_column = i % 2 == 0;
    // A never-drawn rectangle may hold column 0 in any tile. Otherwise, for tile 1, columns must
    // lie in 800 to 1600 and rows in 0 to 600. So [900, 50, 1200, 300] passes, and a leading 700
    // throws with detail "1, 700, 800-1600".
    const std::int64_t low = is_column && !never_drawn ? left : 0;
    const std::int64_t high = is_column ? left + kTileWidth : kTileRows;
    // Unsigned values are compared as uint64, so a value above the int64 range is not read as a
    // negative number; low and high are never negative, so their casts keep them.
    const bool fits = j[i].is_number_unsigned()
                          ? j[i].get<std::uint64_t>() >= std::uint64_t(low) &&
                                j[i].get<std::uint64_t>() <= std::uint64_t(high)
                          : j[i].get<std::int64_t>() >= low && j[i].get<std::int64_t>() <= high;
    if (!fits) {
      throw fault(MessageId::region_file_rect_outside, std::to_string(t) + ", " + j[i].dump() +
                                                           ", " + std::to_string(low) + "-" +
                                                           std::to_string(high));
    }
    // The range check keeps the value between 0 and 800 t + 800, so it fits an int.
    rect[i] = static_cast<int>(j[i].get<std::int64_t>());
  }
  return rect;
}

std::optional<Homography> parse_homography(const json& j, const std::filesystem::path& path,
                                           std::size_t g, std::size_t t) {
  // The writer stores an absent homography as null, and null reads back as none.
  if (j.is_null()) return std::nullopt;
  const auto fault = [&](MessageId id) {
    return Error(Message(id, path, std::to_string(t), {}, static_cast<int>(g) + 1));
  };
  if (!j.is_array() || j.size() != 3) throw fault(MessageId::region_file_homography_malformed);
  Homography h{};
  for (std::size_t r = 0; r < 3; ++r) {
    if (!j[r].is_array() || j[r].size() != 3) {
      throw fault(MessageId::region_file_homography_malformed);
    }
    for (std::size_t c = 0; c < 3; ++c) {
      if (!j[r][c].is_number()) throw fault(MessageId::region_file_homography_not_number);
      // Stored row-major, so row r, column c goes to h[r * 3 + c]; any JSON number is accepted,
      // whole or not.
      h[r * 3 + c] = j[r][c].get<double>();
    }
  }
  return h;
}

std::optional<RegistrationReport> parse_report(const json& j, const std::filesystem::path& path,
                                               std::size_t g, std::size_t t) {
  if (j.is_null()) return std::nullopt;
  const auto fault = [&](MessageId id, std::string detail) {
    return Error(Message(id, path, std::move(detail), {}, static_cast<int>(g) + 1));
  };
  const auto count = [&](const char* name) {
    // Reached only after the outcome check, which requires an object, so contains is never asked
    // of a non-object.
    if (!j.contains(name) || !j[name].is_number_integer()) {
      throw fault(MessageId::region_file_count_missing, std::to_string(t) + ", \"" + name + "\"");
    }
    return j[name].get<int>();
  };
  // A non-object entry, a missing or non-string outcome and an unknown name all end in the same
  // error.
  const std::optional<RegistrationOutcome> outcome =
      j.is_object() && j.contains("outcome") && j["outcome"].is_string()
          ? outcome_from_name(j["outcome"].get<std::string>())
          : std::nullopt;
  if (!outcome) throw fault(MessageId::region_file_outcome_unknown, std::to_string(t));
  // A braced list evaluates the counts left to right, so the error names the first missing key in
  // this order.
  return RegistrationReport{*outcome,
                            {count("reference_descriptors"), count("other_descriptors"),
                             count("good_matches"), count("inliers")}};
}

std::optional<RegionSource> parse_source(const json& j, const PanelRect& region,
                                         const std::filesystem::path& path, std::size_t g,
                                         std::size_t t) {
  const auto fault = [&](MessageId id) {
    return Error(Message(id, path, std::to_string(t), {}, static_cast<int>(g) + 1));
  };
  std::optional<RegionSource> source;
  if (!j.is_null()) {
    source = j.is_string() ? region_source_from_name(j.get<std::string>()) : std::nullopt;
    if (!source) throw fault(MessageId::region_file_source_unknown);
  }
  // A source must be present exactly when the region counts as picked. A source on a never-picked
  // region throws, and so does a picked region without one.
  if (source.has_value() == never_picked(region)) {
    throw fault(MessageId::region_file_source_without_region);
  }
  return source;
}

// What any file takes beyond its tiles, and what one panel image's tile may take at most.
constexpr std::uintmax_t kRegionFileBaseBytes = 64 * 1024;
// Base and per-image allowance add up: 10 images allow 65536 + 163840 = 229376 bytes.
constexpr std::uintmax_t kRegionFileBytesPerImage = 16 * 1024;

}  // namespace

std::uintmax_t region_file_size_limit(std::size_t panel_images) {
  return kRegionFileBaseBytes + kRegionFileBytesPerImage * panel_images;
}

PanelRegionFile read_panel_regions(const std::filesystem::path& path, std::size_t panel_images) {
  require_regular_file(path);
  std::error_code size_error;
  // The size is checked before the file is opened, so an oversized file is refused without being
  // read; a failed size query is reported as a read failure.
  const std::uintmax_t bytes = std::filesystem::file_size(path, size_error);
  if (size_error) throw Error(Message(MessageId::file_read_failed, path));
  if (bytes > region_file_size_limit(panel_images)) {
    throw Error(Message(
        MessageId::region_file_too_large, path,
        std::to_string(bytes) + " / " + std::to_string(region_file_size_limit(panel_images))));
  }
  std::ifstream in(path);
  if (!in) throw Error(Message(MessageId::file_read_failed, path));
  json doc;
  try {
    doc = json::parse(in);
  } catch (const json::exception& e) {
    throw Error(Message(MessageId::region_file_not_json, path, e.what()));
  }
  PanelRegionFile file;
  // A missing key, a non-integer mode and a number that mode_of_channel_num does not map all give
  // the same error, whose detail lists the accepted numbers.
  const std::optional<Mode> mode =
      doc.is_object() && doc.contains("mode") && doc["mode"].is_number_integer()
          ? mode_of_channel_num(doc["mode"].get<int>())
          : std::nullopt;
  if (!mode) {
    throw Error(Message(MessageId::region_file_mode_missing, path,
                        std::to_string(channel_num(Mode::kThreeBand)) + " / " +
                            std::to_string(channel_num(Mode::kAllBand))));
  }
  file.mode = *mode;
  // Every group, and every group of each optional table, must have exactly this many tiles.
  const auto tiles = static_cast<std::size_t>(sensor_count(file.mode));
  if (!doc.contains("regions") || !doc["regions"].is_array()) {
    throw Error(Message(MessageId::region_file_regions_missing, path));
  }
  const json& regions = doc["regions"];
  // An empty regions array is accepted and yields no groups; each optional table must then be
  // empty too.
  for (std::size_t g = 0; g < regions.size(); ++g) {
    if (!regions[g].is_array() || regions[g].size() != tiles) {
      throw Error(Message(MessageId::region_file_group_rect_count, path, std::to_string(tiles), {},
                          static_cast<int>(g) + 1));
    }
    auto& group = file.regions.emplace_back();
    for (std::size_t t = 0; t < regions[g].size(); ++t)
      group.push_back(parse_rect(regions[g][t], path, g, t));
  }
  // An absent or null table leaves the field empty. A present one must have the same number of
  // groups as the regions.
  if (doc.contains("homographies") && !doc["homographies"].is_null()) {
    const json& hs = doc["homographies"];
    if (!hs.is_array() || hs.size() != regions.size()) {
      throw Error(Message(MessageId::region_file_homographies_not_per_group, path));
    }
    PanelHomographies homographies;
    for (std::size_t g = 0; g < hs.size(); ++g) {
      if (!hs[g].is_array() || hs[g].size() != tiles) {
        throw Error(Message(MessageId::region_file_group_homography_count, path,
                            std::to_string(tiles), {}, static_cast<int>(g) + 1));
      }
      auto& group = homographies.emplace_back();
      for (std::size_t t = 0; t < hs[g].size(); ++t)
        group.push_back(parse_homography(hs[g][t], path, g, t));
    }
    file.homographies = std::move(homographies);
  }
  if (doc.contains("registration") && !doc["registration"].is_null()) {
    const json& rs = doc["registration"];
    if (!rs.is_array() || rs.size() != regions.size()) {
      throw Error(Message(MessageId::region_file_registration_not_per_group, path));
    }
    PanelRegistrationReports reports;
    for (std::size_t g = 0; g < rs.size(); ++g) {
      if (!rs[g].is_array() || rs[g].size() != tiles) {
        throw Error(Message(MessageId::region_file_group_registration_count, path,
                            std::to_string(tiles), {}, static_cast<int>(g) + 1));
      }
      auto& group = reports.emplace_back();
      for (std::size_t t = 0; t < rs[g].size(); ++t)
        group.push_back(parse_report(rs[g][t], path, g, t));
    }
    file.registration = std::move(reports);
  }
  if (doc.contains("region_sources") && !doc["region_sources"].is_null()) {
    const json& ss = doc["region_sources"];
    if (!ss.is_array() || ss.size() != regions.size()) {
      throw Error(Message(MessageId::region_file_sources_not_per_group, path));
    }
    PanelRegionSources sources;
    for (std::size_t g = 0; g < ss.size(); ++g) {
      if (!ss[g].is_array() || ss[g].size() != tiles) {
        throw Error(Message(MessageId::region_file_group_source_count, path, std::to_string(tiles),
                            {}, static_cast<int>(g) + 1));
      }
      auto& group = sources.emplace_back();
      for (std::size_t t = 0; t < ss[g].size(); ++t)
        group.push_back(parse_source(ss[g][t], file.regions[g][t], path, g, t));
    }
    file.sources = std::move(sources);
  }
  return file;
}

void write_panel_regions(const std::filesystem::path& path, const PanelRegionFile& file) {
  json doc;
  // Written as its channel number, the form read_panel_regions maps back to a mode.
  doc["mode"] = channel_num(file.mode);
  doc["regions"] = json::array();
  for (const auto& group : file.regions) {
    json g = json::array();
    for (const auto& rect : group) g.push_back(rect);
    doc["regions"].push_back(g);
  }
  if (file.homographies) {
    doc["homographies"] = json::array();
    for (const auto& group : *file.homographies) {
      json g = json::array();
      for (const auto& h : group) {
        // An empty slot becomes null, which parse_homography reads back as no homography.
        if (!h) {
          g.push_back(nullptr);
          continue;
        }
        // Row-major, mirroring the h[r * 3 + c] layout that parse_homography fills.
        g.push_back(json::array({json::array({(*h)[0], (*h)[1], (*h)[2]}),
                                 json::array({(*h)[3], (*h)[4], (*h)[5]}),
                                 json::array({(*h)[6], (*h)[7], (*h)[8]})}));
      }
      doc["homographies"].push_back(g);
    }
  }
  if (file.registration) {
    doc["registration"] = json::array();
    for (const auto& group : *file.registration) {
      json g = json::array();
      for (const auto& r : group) {
        if (!r) {
          g.push_back(nullptr);
          continue;
        }
        // The same keys parse_report requires, with the outcome written by name.
        g.push_back({{"outcome", outcome_name(r->outcome)},
                     {"reference_descriptors", r->counts.reference_descriptors},
                     {"other_descriptors", r->counts.other_descriptors},
                     {"good_matches", r->counts.good_matches},
                     {"inliers", r->counts.inliers}});
      }
      doc["registration"].push_back(g);
    }
  }
  if (file.sources) {
    doc["region_sources"] = json::array();
    for (const auto& group : *file.sources) {
      json g = json::array();
      for (const auto& source : group) {
        g.push_back(source ? json(region_source_name(*source)) : json(nullptr));
      }
      doc["region_sources"].push_back(g);
    }
  }
  // Indented one space per level and ended with a newline.
  write_whole_file(path, doc.dump(1) + "\n");
}

}  // namespace radcal
