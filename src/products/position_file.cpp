#include "products/position_file.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "capture/metadata.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"

namespace radcal {

void write_POS_txt(const Listing& listing, Mode mode, const std::filesystem::path& folder) {
  constexpr const char* kGap = "       ";  // seven spaces before every field
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < listing.size(); i += static_cast<std::size_t>(sensor_count(mode))) {
    const TagTable table = getInfo(listing[i]);
    lines.push_back(
        fmt::format("{0}{1}{0}{2:.6f}{0}{3:.6f}{0}{4:.6f}{0}0.000000{0}0.000000{0}0.000000\n", kGap,
                    position_entry_name(listing[i]), decimal_degrees(table, "GPSLongitude"),
                    decimal_degrees(table, "GPSLatitude"), altitude(table)));
  }
  std::string text;
  for (const auto& line : lines) text += line;
  write_whole_file(folder / "gps.txt", text);
}

}  // namespace radcal
