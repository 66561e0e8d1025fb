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
  const auto groups = capture_groups(listing, mode);
  const std::vector<ProductNames> names = product_names(groups);
  std::vector<std::string> lines;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const TagTable table = getInfo(groups[g].front());
    lines.push_back(
        fmt::format("{0}{1}{0}{2:.6f}{0}{3:.6f}{0}{4:.6f}{0}0.000000{0}0.000000{0}0.000000\n", kGap,
                    names[g].position_entry, decimal_degrees(table, "GPSLongitude"),
                    decimal_degrees(table, "GPSLatitude"), altitude(table)));
  }
  std::string text;
  for (const auto& line : lines) text += line;
  write_whole_file(folder / "gps.txt", text);
}

}  // namespace radcal
