/*
 * Builds gps.txt in memory, one line per capture group, then writes it with one write_whole_file
 * call.
 */
#include "products/position_file.hpp"

#include <fmt/format.h>

#include <string>

#include "common/pending_file.hpp"

namespace radcal {

void write_POS_txt(const std::vector<CaptureGroup>& captures, const std::filesystem::path& folder) {
  constexpr const char* kGap = "       ";  // seven spaces before every field
  std::string text;
  for (const CaptureGroup& group : captures) {
    // Name, then longitude, latitude and altitude at six decimals, then three fixed zeros, each
    // field after kGap.
    text += fmt::format("{0}{1}{0}{2:.6f}{0}{3:.6f}{0}{4:.6f}{0}0.000000{0}0.000000{0}0.000000\n",
                        kGap, group.names.position_entry, group.tags.lon, group.tags.lat,
                        group.tags.altitude);
  }
  write_whole_file(folder / "gps.txt", text);
}

}  // namespace radcal
