#pragma once

#include <filesystem>

#include "capture/listing.hpp"

namespace radcal {

// Writes "gps.txt" into `folder`: one line per capture group of the mode (the first file of every
// group of the listing) with its SIF image name (product_names: the name the SIF stage gives it),
// longitude, latitude and altitude.
// Every group is read before the file is opened, so a failure leaves an earlier gps.txt as it was.
void write_POS_txt(const Listing& listing, Mode mode, const std::filesystem::path& folder);

}  // namespace radcal
